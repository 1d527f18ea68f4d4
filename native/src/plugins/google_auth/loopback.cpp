#include "plugins/google_auth/loopback.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstring>
#include <memory>

#include "plugins/webauthn/ceremony.h"

namespace qvn::plugins::google {

namespace {

std::string random_text(std::size_t bytes) {
  std::string raw(bytes, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes));
  return webauthn::base64url(raw);
}

constexpr std::size_t kRequestLimit = 16 * 1024;

const char kPage[] =
    "<!doctype html><meta charset=utf-8><title>Quorvane</title>"
    "<p style=\"font-family:sans-serif\">%s You can close this window and go back to Quorvane.</p>";

struct Reading {
  std::weak_ptr<LoopbackListener*> listener;
  GSocketConnection* connection;
  std::string state;
  std::string data;
  char buffer[2048];
};

std::string query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      std::string value(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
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

LoopbackListener::~LoopbackListener() { close(); }

std::expected<void, std::string> LoopbackListener::start(std::string expected_state, Done done) {
  close();
  service_ = g_socket_service_new();
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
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
  self_ = std::make_shared<LoopbackListener*>(this);
  g_signal_connect(service_, "incoming", G_CALLBACK(on_incoming), this);
  g_socket_service_start(service_);
  return {};
}

void LoopbackListener::close() {
  self_.reset();
  done_ = nullptr;
  stop_listening();
}

void LoopbackListener::stop_listening() {
  if (!service_) return;
  g_signal_handlers_disconnect_by_data(service_, this);
  g_socket_service_stop(service_);
  g_socket_listener_close(G_SOCKET_LISTENER(service_));
  g_object_unref(service_);
  service_ = nullptr;
}

void LoopbackListener::finish(std::expected<std::string, std::string> outcome) {
  Done done = std::move(done_);
  done_ = nullptr;
  self_.reset();
  if (done) done(std::move(outcome));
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
  g_output_stream_write_all(out, reply, strlen(reply), nullptr, nullptr, nullptr);
  g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
  g_free(reply);
  g_free(page);
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reading> r(static_cast<Reading*>(data));
  const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
  if (n > 0) r->data.append(r->buffer, static_cast<std::size_t>(n));
  if (r->data.find("\r\n\r\n") == std::string::npos && n > 0 && r->data.size() < kRequestLimit) {
    Reading* again = r.release();
    g_input_stream_read_async(G_INPUT_STREAM(source), again->buffer, sizeof again->buffer,
                              G_PRIORITY_DEFAULT, nullptr, on_read, again);
    return;
  }
  std::expected<std::string, std::string> outcome =
      std::unexpected("the sign-in answer was not a request");
  const std::string line = r->data.substr(0, r->data.find("\r\n"));
  if (line.starts_with("GET ")) {
    const auto sp = line.find(' ', 4);
    const std::string target = line.substr(4, sp == std::string::npos ? std::string::npos : sp - 4);
    outcome = code_from_target(target, r->state);
  }
  answer_and_close(r->connection, outcome.has_value());
  g_object_unref(r->connection);
  if (auto listener = r->listener.lock()) (*listener)->finish(std::move(outcome));
}

}  // namespace

gboolean LoopbackListener::on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                                       gpointer self) {
  auto* listener = static_cast<LoopbackListener*>(self);
  // One request only: the listener closes before this one is even read.
  auto* r = new Reading{
      listener->self_, G_SOCKET_CONNECTION(g_object_ref(connection)), listener->state_, {}, {}};
  listener->stop_listening();
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  g_input_stream_read_async(in, r->buffer, sizeof r->buffer, G_PRIORITY_DEFAULT, nullptr, on_read,
                            r);
  return TRUE;
}

}  // namespace qvn::plugins::google
