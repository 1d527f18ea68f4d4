/*
 * Makes the random values of a sign-in and waits on a local socket for the browser to bring the
 * code back. on_incoming starts a read for each connection it accepts, on_read gathers bytes until
 * the header ends, and code_from_target judges the request line; finish then tears everything down
 * before it reports the outcome. A Connection is shared between the listener's list and its
 * pending read, so a cancelled read may end after the listener is gone. That is why on_read tests
 * `closed` before it touches the owner.
 */
#include "plugins/google_auth/loopback.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstring>
#include <memory>
#include <vector>

#include "plugins/webauthn/ceremony.h"

namespace qvn::plugins::google {

namespace {

std::string random_text(std::size_t bytes) {
  std::string raw(bytes, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes));
  return webauthn::base64url(raw);
}

// Reading stops once this much is held without a blank line. The last read may overshoot: 16383
// bytes plus a full 2048-byte buffer make 18431.
constexpr std::size_t kRequestLimit = 16 * 1024;

// A printf format whose one %s takes the result line; a literal percent sign added here must be
// doubled.
const char kPage[] =
    "<!doctype html><meta charset=utf-8><title>Quorvane</title>"
    "<p style=\"font-family:sans-serif\">%s You can close this window and go back to Quorvane.</p>";

// The first pair with the name wins. A missing name, a pair without '=' and a bad escape all give
// an empty text, so callers cannot tell them apart.
std::string query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      std::string value(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
      // Done before unescaping, so that "a%2Bb" still yields "a+b" while "a+b" yields "a b".
      for (char& c : value) c = c == '+' ? ' ' : c;
      char* decoded = g_uri_unescape_string(value.c_str(), nullptr);
      std::string out = decoded ? decoded : "";
      g_free(decoded);
      return out;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

}  // namespace

// The challenge hashes the verifier's text, not the random bytes behind it, because the endpoint
// repeats the hash on the text it is sent.
PkceValues make_pkce() {
  PkceValues v;
  v.verifier = random_text(32);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(v.verifier.data()), v.verifier.size(), digest);
  v.challenge =
      webauthn::base64url(std::string_view(reinterpret_cast<char*>(digest), sizeof digest));
  v.state = random_text(16);
  return v;
}

std::expected<std::string, std::string> code_from_target(std::string_view target,
                                                         std::string_view expected_state) {
  const auto q = target.find('?');
  const std::string_view query =
      q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  // The state is judged first, so neither the error nor the code of a foreign request is looked
  // at. The test for empty keeps a request without a state from matching an empty expected one.
  const std::string state = query_value(query, "state");
  if (state.empty() || state != expected_state) {
    return std::unexpected("the sign-in answer did not come from this sign-in");
  }
  if (const std::string error = query_value(query, "error"); !error.empty()) {
    return std::unexpected(error == "access_denied" ? "Google sign-in was cancelled."
                                                    : "Google sign-in failed: " + error);
  }
  std::string code = query_value(query, "code");
  if (code.empty()) return std::unexpected("the sign-in answer held no authorisation code");
  return code;
}

// One accepted connection. While it is not closed, its listener is alive: the listener closes
// every connection before it goes away.
struct LoopbackListener::Connection {
  LoopbackListener* owner = nullptr;
  GSocketConnection* socket = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  guint timer = 0;
  bool closed = false;
  std::string data;
  char buffer[2048];

  // A read under way ends (cancelled) at the next turn of the loop; the socket is closed then.
  void shut(bool read_pending) {
    if (closed) return;
    closed = true;
    if (timer) g_source_remove(timer);
    timer = 0;
    if (read_pending) {
      g_cancellable_cancel(cancellable);
    } else {
      g_io_stream_close(G_IO_STREAM(socket), nullptr, nullptr);
    }
  }
  // Closing a stream that is already closed does nothing in GIO, so this covers every way a
  // connection can end.
  ~Connection() {
    if (timer) g_source_remove(timer);
    g_io_stream_close(G_IO_STREAM(socket), nullptr, nullptr);
    g_object_unref(socket);
    g_object_unref(cancellable);
  }
};

LoopbackListener::~LoopbackListener() { close(); }

// May be called again: it first closes what is open. On failure the listener is idle again and
// `done` has not been stored, so the error returned is the only report.
std::expected<void, std::string> LoopbackListener::start(std::string expected_state, Done done,
                                                         unsigned request_timeout_ms) {
  close();
  service_ = g_socket_service_new();
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  // Port 0 lets the system choose; the effective address filled in below tells which port it took.
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  g_object_unref(loopback);
  GSocketAddress* effective = nullptr;
  GError* error = nullptr;
  const bool ok =
      g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_TCP, nullptr, &effective, &error);
  g_object_unref(address);
  if (!ok) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    close();
    return std::unexpected("cannot listen on the loopback address: " + text);
  }
  port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
  g_object_unref(effective);
  state_ = std::move(expected_state);
  done_ = std::move(done);
  request_timeout_ms_ = request_timeout_ms;
  // Connected after the fields on_incoming reads are set. The handler gets a bare `this`, which
  // stop_listening uses to disconnect it.
  g_signal_connect(service_, "incoming", G_CALLBACK(on_incoming), this);
  g_socket_service_start(service_);
  return {};
}

// Clears the callback first, so nothing below can report an outcome. The port number is kept, and
// redirect_uri still works afterwards.
void LoopbackListener::close() {
  done_ = nullptr;
  close_connections();
  stop_listening();
}

// Relies on each listed connection having a read under way: on_read either starts the next read or
// takes the connection off the list.
void LoopbackListener::close_connections() {
  // Each waits for its read: shut cancels it, and the read's end closes the socket.
  for (const auto& c : connections_) c->shut(true);
  connections_.clear();
}

void LoopbackListener::stop_listening() {
  if (!service_) return;
  g_signal_handlers_disconnect_by_data(service_, this);
  g_socket_service_stop(service_);
  // Stopping the service only ends the accepting; closing the listener is what gives up the port.
  g_socket_listener_close(G_SOCKET_LISTENER(service_));
  g_object_unref(service_);
  service_ = nullptr;
}

// The callback is moved to a local and called last, because it may destroy this listener: a failed
// redirect makes the plugin drop the Flow that owns it. Nothing may touch a member after that
// call.
void LoopbackListener::finish(std::expected<std::string, std::string> outcome) {
  Done done = std::move(done_);
  done_ = nullptr;
  close_connections();
  stop_listening();
  if (done) done(std::move(outcome));
}

// For a connection whose read has just ended, so the socket is closed directly. `c` must not refer
// to the list's own element, which the erase removes.
void LoopbackListener::drop(const std::shared_ptr<Connection>& c) {
  c->shut(false);
  std::erase(connections_, c);
}

namespace {

void answer_and_close(GSocketConnection* connection, bool ok) {
  const char* line = ok ? "Signed in." : "The sign-in did not complete.";
  gchar* page = g_strdup_printf(kPage, line);
  gchar* reply = g_strdup_printf(
      "HTTP/1.1 %s\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: %zu\r\n"
      "Cache-Control: no-store\r\nConnection: close\r\n\r\n%s",
      ok ? "200 OK" : "400 Bad Request", strlen(page), page);
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  // The result is ignored: the outcome stands whether or not the browser receives the page.
  g_output_stream_write_all(out, reply, strlen(reply), nullptr, nullptr, nullptr);
  g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
  g_free(reply);
  g_free(page);
}

}  // namespace

void LoopbackListener::read_more(const std::shared_ptr<Connection>& c) {
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(c->socket));
  // The heap-held pointer keeps the connection and its buffer alive until on_read, which deletes
  // it.
  g_input_stream_read_async(in, c->buffer, sizeof c->buffer, G_PRIORITY_DEFAULT, c->cancellable,
                            on_read, new std::shared_ptr<Connection>(c));
}

void LoopbackListener::on_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::shared_ptr<Connection> c = std::move(*static_cast<std::shared_ptr<Connection>*>(data));
  delete static_cast<std::shared_ptr<Connection>*>(data);
  const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
  if (c->closed) {
    // Shut while this read was under way (the flow ended, or the connection took too long).
    g_io_stream_close(G_IO_STREAM(c->socket), nullptr, nullptr);
    return;
  }
  LoopbackListener& listener = *c->owner;
  if (n <= 0) return listener.drop(c);  // it ended, or failed, before its request was whole
  c->data.append(c->buffer, static_cast<std::size_t>(n));
  // Searches all the data gathered so far, since the blank line may be split between two reads.
  if (c->data.find("\r\n\r\n") == std::string::npos && c->data.size() < kRequestLimit) {
    return listener.read_more(c);
  }
  // The first request to arrive whole decides the flow.
  std::expected<std::string, std::string> outcome =
      std::unexpected("the sign-in answer was not a request");
  const std::string line = c->data.substr(0, c->data.find("\r\n"));
  if (line.starts_with("GET ")) {
    const auto sp = line.find(' ', 4);
    // In "GET /?code=a HTTP/1.1" the second space is at 12, so 8 characters from 4 on give
    // "/?code=a".
    const std::string target = line.substr(4, sp == std::string::npos ? std::string::npos : sp - 4);
    outcome = code_from_target(target, listener.state_);
  }
  c->closed = true;
  if (c->timer) g_source_remove(c->timer);
  c->timer = 0;
  answer_and_close(c->socket, outcome.has_value());
  // Taken off the list before finish, because close_connections expects a pending read and this
  // one has ended.
  std::erase(listener.connections_, c);
  listener.finish(std::move(outcome));
}

gboolean LoopbackListener::on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                                       gpointer self) {
  auto* listener = static_cast<LoopbackListener*>(self);
  // With 16 connections waiting, a seventeenth is closed here unread.
  if (!listener->done_ || listener->connections_.size() >= kMaxWaiting) {
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    return TRUE;
  }
  auto c = std::make_shared<Connection>();
  c->owner = listener;
  // The signal only lends the connection; this reference keeps it open after the handler returns.
  c->socket = G_SOCKET_CONNECTION(g_object_ref(connection));
  // The timer holds a bare pointer, which stays valid because both shut and the destructor remove
  // the source.
  c->timer = g_timeout_add(
      listener->request_timeout_ms_,
      [](gpointer data) -> gboolean {
        auto* slow = static_cast<Connection*>(data);
        // The source ends by its return value, so its id must not be removed again later.
        slow->timer = 0;
        // The read's end, cancelled, drops it.
        g_cancellable_cancel(slow->cancellable);
        return G_SOURCE_REMOVE;
      },
      c.get());
  listener->connections_.push_back(c);
  listener->read_more(c);
  return TRUE;
}

}  // namespace qvn::plugins::google
