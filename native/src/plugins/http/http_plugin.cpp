#include "plugins/http/http_plugin.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/files.h"
#include "config/settings.h"
#include "plugins/common/args.h"
#include "plugins/common/gobject_ptr.h"
#include "plugins/http/cookie_store.h"
#include "shell/app.h"
#include "shell/bridge.h"

namespace qvn::plugins {

namespace {

using shell::App;
using shell::Json;
using shell::Request;
using shell::ResourceTable;
using shell::Responder;
using shell::ScopeSet;
using Rid = ResourceTable::Rid;

constexpr char kCancelled[] = "Request cancelled";
constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();
constexpr gsize kReadSize = 256 * 1024;
constexpr gsize kPieceLimit = 4 * 1024 * 1024;
// Bodies are read below the priority of everything else on the main loop. A body that arrives
// faster than it is read keeps its socket ready all the time, and GLib runs only the ready
// sources of the highest priority: read at the default priority, it would hold back WebKit's own
// work (the page's replies, GTK's redraws) until the whole body was in.
constexpr int kBodyReadPriority = G_PRIORITY_DEFAULT_IDLE;
// A whole-body read sets this much aside at once, at most; a larger one grows as it arrives.
constexpr std::uint64_t kMaxWholeReserve = 64ull << 20;

std::string route_of(std::string_view command) { return "plugin:http|" + std::string(command); }

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return c > 32 && c < 127 && !std::string_view("()<>@,;:\\\"/[]?={}").contains(c);
  });
}

bool is_header_value(std::string_view s) {
  return std::none_of(s.begin(), s.end(),
                      [](unsigned char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Headers that describe the connection or the message framing: libsoup writes them itself, and
// a page-chosen value could split or misroute the request.
bool is_transport_header(std::string name) {
  for (char& c : name) c = static_cast<char>(g_ascii_tolower(c));
  static constexpr std::array<std::string_view, 9> kNames = {
      "host",    "content-length", "transfer-encoding", "connection", "keep-alive", "upgrade", "te",
      "trailer", "expect"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

bool is_redirect(guint status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string uri_text(GUri* uri) {
  GCharPtr text(g_uri_to_string(uri));
  return text ? text.get() : "";
}

std::string too_large(const std::string& url, std::uint64_t limit) {
  return "the answer of " + url + " is larger than " + std::to_string(limit) +
         " bytes, the most an answer of the service may carry";
}

// A URL the page may fetch: http or https, parsed the way libsoup will send it, and admitted by
// the scope both as written and in that parsed form, so no parser difference can widen it.
std::expected<GUri*, std::string> admitted_uri(const ScopeSet& scopes, std::string_view url,
                                               GUri* base) {
  GError* raw_error = nullptr;
  const std::string text(url);
  GUri* uri =
      base ? g_uri_parse_relative(base, text.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS),
                                  &raw_error)
           : g_uri_parse(text.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &raw_error);
  ErrorPtr error(raw_error);
  if (!uri) return std::unexpected("invalid URL " + text + ": " + error->message);
  const std::string scheme = g_uri_get_scheme(uri);
  const std::string canonical = uri_text(uri);
  const bool web = g_ascii_strcasecmp(scheme.c_str(), "http") == 0 ||
                   g_ascii_strcasecmp(scheme.c_str(), "https") == 0;
  if (!web || !shell::url_in_scope(scopes, canonical) ||
      (!base && !shell::url_in_scope(scopes, url))) {
    g_uri_unref(uri);
    return std::unexpected(base ? canonical : text);
  }
  return uri;
}

// One fetch: made by "fetch", sent by "fetch_send", possibly over several redirect hops. Shared
// by its resource and the pending callbacks; the resource going away cancels it.
struct Exchange {
  App* app = nullptr;
  SoupSession* session = nullptr;  // the plugin's, which outlives every exchange
  ScopeSet scopes;
  std::string method;
  GUri* uri = nullptr;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  unsigned redirects_left = 0;
  unsigned connect_timeout_ms = 0;
  std::uint64_t max_answer_bytes = kUnbounded;
  std::string storage_origin;  // lower case; its answers are not bounded by max_answer_bytes
  std::size_t read_ahead_bytes = 0;
  GCancellable* cancellable = g_cancellable_new();
  SoupMessage* message = nullptr;
  guint connect_timer = 0;
  Rid rid = 0;  // its number in the page's resource table
  bool sent = false;
  bool answered = false;
  bool cancelled = false;
  bool timed_out = false;
  std::optional<Responder> pending;  // the fetch_send waiting for the answer

  ~Exchange() {
    stop_timer();
    drop_message();
    if (uri) g_uri_unref(uri);
    g_object_unref(cancellable);
  }

  // Once answered, the message's body belongs to the body resource: cancelling the send's
  // cancellable then would cut that body off.
  void cancel() {
    if (answered) return;
    cancelled = true;
    g_cancellable_cancel(cancellable);
  }

  void stop_timer() {
    if (connect_timer) g_source_remove(connect_timer);
    connect_timer = 0;
  }

  void drop_message() {
    if (!message) return;
    g_signal_handlers_disconnect_by_data(message, this);
    g_object_unref(message);
    message = nullptr;
  }
};

struct RequestResource final : shell::Resource {
  explicit RequestResource(std::shared_ptr<Exchange> x) : exchange(std::move(x)) {}
  ~RequestResource() override { exchange->cancel(); }
  std::shared_ptr<Exchange> exchange;
};

// A response body. It is read off the connection as soon as the answer arrives and kept here
// until the page asks for it: a body the page never reads must not hold its connection, or a
// few such answers use up the session's connections to that host and every later request waits.
struct BodyStream {
  App* app = nullptr;
  Rid rid = 0;
  SoupMessage* message = nullptr;  // kept while its body is read
  GInputStream* stream = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  std::string url;
  std::uint64_t limit = kUnbounded;  // the most body this answer may carry
  std::uint64_t received = 0;        // arrived so far
  std::size_t read_ahead = 0;        // reading pauses while this much waits for the page
  bool reading = false;              // a read of the connection is under way
  std::string buffered;              // arrived, not yet handed to the page
  // Set by a read that asks for the whole body at once: the most bytes it may bring. Reading
  // then goes on to the end regardless of `read_ahead`.
  std::optional<std::uint64_t> whole_up_to;
  // Where a whole read that offered a file for its reply gathers the body instead of `buffered`:
  // the bytes go once, as they arrive, into the memory the page reads them from.
  std::shared_ptr<const shell::ReplyFile> reply_file;
  bool longer_than_asked = false;      // the body brought more than `whole_up_to`
  bool done = false;                   // the whole body has arrived
  std::optional<std::string> failure;  // reading it failed
  std::optional<Responder> waiting;    // a page read waiting for more to arrive

  ~BodyStream() {
    g_object_unref(stream);
    g_object_unref(message);
    g_object_unref(cancellable);
  }
};

// The failure of reading `body`, for the page: which body, and why.
std::string read_failed(const BodyStream& body, std::string_view why) {
  return "reading the body of " + body.url + " failed: " + std::string(why);
}

struct BodyResource final : shell::Resource {
  explicit BodyResource(std::shared_ptr<BodyStream> b) : body(std::move(b)) {}
  ~BodyResource() override { g_cancellable_cancel(body->cancellable); }
  std::shared_ptr<BodyStream> body;
};

void send_hop(std::shared_ptr<Exchange> x);
void drain_more(std::shared_ptr<BodyStream> body);

// The connect timeout covers name resolution and connecting (TLS included); a reused
// connection has neither, and the timer never starts.
void on_network_event(SoupMessage*, GSocketClientEvent event, GIOStream*, gpointer data) {
  auto* x = static_cast<Exchange*>(data);
  if (event == G_SOCKET_CLIENT_RESOLVING && !x->connect_timer) {
    x->connect_timer = g_timeout_add(
        x->connect_timeout_ms,
        [](gpointer d) -> gboolean {
          auto* ex = static_cast<Exchange*>(d);
          ex->connect_timer = 0;
          ex->timed_out = true;
          g_cancellable_cancel(ex->cancellable);
          return G_SOURCE_REMOVE;
        },
        x);
  } else if (event == G_SOCKET_CLIENT_COMPLETE) {
    x->stop_timer();
  }
}

// Answers the waiting fetch_send and frees the request: once answered it has nothing left to do.
void finish_send(Exchange& x, std::expected<Json, std::string> outcome) {
  x.answered = true;
  auto* resource = x.app->resources().get<RequestResource>(x.rid);
  if (resource && resource->exchange.get() == &x) {
    x.app->resources().close(x.rid);  // the caller still holds the exchange
  }
  if (!x.pending) return;
  Responder reply = std::move(*x.pending);
  x.pending.reset();
  if (outcome) {
    reply.ok_json(*outcome);
  } else {
    reply.error(outcome.error());
  }
}

std::string failure_text(const Exchange& x, const GError* error) {
  const std::string url = uri_text(x.uri);
  if (x.timed_out) {
    return "connecting to " + url + " timed out after " + std::to_string(x.connect_timeout_ms) +
           " ms";
  }
  if (x.cancelled || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return kCancelled;
  return "request to " + url + " failed: " + (error ? error->message : "unknown error");
}

void answer_sent(GObject* source, GAsyncResult* result, const std::shared_ptr<Exchange>& x);

// Memory running short while the answer is taken in fails this request, not the client.
void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
  std::shared_ptr<Exchange> x = std::move(*static_cast<std::shared_ptr<Exchange>*>(data));
  delete static_cast<std::shared_ptr<Exchange>*>(data);
  try {
    answer_sent(source, result, x);
  } catch (const std::bad_alloc&) {
    if (!x->answered)
      finish_send(*x, std::unexpected("request to " + uri_text(x->uri) + " failed: out of memory"));
  }
}

void answer_sent(GObject* source, GAsyncResult* result, const std::shared_ptr<Exchange>& x) {
  x->stop_timer();
  GError* raw_error = nullptr;
  GPtr<GInputStream> stream(soup_session_send_finish(SOUP_SESSION(source), result, &raw_error));
  ErrorPtr error(raw_error);
  if (!stream || x->cancelled) {
    return finish_send(*x, std::unexpected(failure_text(*x, error.get())));
  }
  SoupMessage* msg = x->message;
  const guint status = soup_message_get_status(msg);
  SoupMessageHeaders* headers = soup_message_get_response_headers(msg);
  const char* location = soup_message_headers_get_one(headers, "Location");

  if (is_redirect(status) && location && x->redirects_left > 0) {
    auto next = admitted_uri(x->scopes, location, x->uri);
    g_input_stream_close(stream.get(), nullptr, nullptr);
    if (!next) {
      return finish_send(
          *x, std::unexpected("redirect from " + uri_text(x->uri) + " to " + next.error() +
                              " not allowed: outside the allowed URLs"));
    }
    g_uri_unref(x->uri);
    x->uri = *next;
    x->redirects_left -= 1;
    // As browsers do: 303 turns into GET, and 301/302 turn a POST into GET; 307/308 repeat the
    // request as it was.
    if ((status == 303 && x->method != "HEAD") ||
        ((status == 301 || status == 302) && x->method == "POST")) {
      x->method = "GET";
      x->body.clear();
      std::erase_if(x->headers, [](const auto& h) {
        return g_ascii_strcasecmp(h.first.c_str(), "content-type") == 0;
      });
    }
    return send_hop(x);
  }

  Json header_list = Json::array();
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name;
  const char* value;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    // The jar keeps the cookies; a page script never sees them, as in a browser.
    if (g_ascii_strcasecmp(name, "set-cookie") == 0 ||
        g_ascii_strcasecmp(name, "set-cookie2") == 0) {
      continue;
    }
    header_list.push_back(Json::array({name, value}));
  }
  const std::string url = uri_text(x->uri);
  const std::uint64_t limit =
      shell::origin_of(url) == x->storage_origin ? kUnbounded : x->max_answer_bytes;
  // An answer that says it is too large is refused before any of it is read.
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
      static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers)) > limit) {
    g_input_stream_close_async(stream.get(), G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
    return finish_send(*x, std::unexpected(too_large(url, limit)));
  }
  auto body = std::make_shared<BodyStream>();
  body->stream = stream.release();
  body->message = SOUP_MESSAGE(g_object_ref(msg));
  body->url = url;
  body->app = x->app;
  body->limit = limit;
  body->read_ahead = x->read_ahead_bytes;
  const Rid body_rid = x->app->resources().add(std::make_unique<BodyResource>(body));
  body->rid = body_rid;
  drain_more(body);
  const char* reason = soup_message_get_reason_phrase(msg);
  finish_send(*x, Json{{"status", status},
                       {"statusText", reason ? reason : ""},
                       {"url", body->url},
                       {"headers", std::move(header_list)},
                       {"rid", body_rid}});
}

void send_hop(std::shared_ptr<Exchange> x) {
  x->drop_message();
  x->message = soup_message_new_from_uri(x->method.c_str(), x->uri);
  SoupMessage* msg = x->message;
  soup_message_add_flags(msg, SOUP_MESSAGE_NO_REDIRECT);
  // The page's requests are the application's own, first-party to the host they go to.
  soup_message_set_first_party(msg, x->uri);
  soup_message_set_site_for_cookies(msg, x->uri);
  SoupMessageHeaders* headers = soup_message_get_request_headers(msg);
  for (const auto& [name, value] : x->headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  if (!x->body.empty()) {
    GBytes* bytes = g_bytes_new(x->body.data(), x->body.size());
    soup_message_set_request_body_from_bytes(msg, nullptr, bytes);
    g_bytes_unref(bytes);
  }
  g_signal_connect(msg, "network-event", G_CALLBACK(on_network_event), x.get());
  SoupSession* session = x->session;
  GCancellable* cancellable = x->cancellable;
  soup_session_send_async(session, msg, G_PRIORITY_DEFAULT, cancellable, on_sent,
                          new std::shared_ptr<Exchange>(std::move(x)));
}

// Ends the body resource once the page has been told the body ended.
void release_body(const std::shared_ptr<BodyStream>& body) {
  auto* resource = body->app->resources().get<BodyResource>(body->rid);
  if (resource && resource->body == body) body->app->resources().close(body->rid);
}

// Answers a read with the body's failure, if reading it failed, and frees the body.
bool answer_failure(const std::shared_ptr<BodyStream>& body, Responder& reply) {
  const std::optional<std::string>& failed = body->failure;
  if (!failed) return false;
  const std::string failure = *failed;
  release_body(body);
  reply.error(failure);
  return true;
}

// Answers a read of the whole body once it has all arrived: its bytes and flag 1, or flag 2 alone
// for a body longer than was asked for, or the failure. Returns false until then.
bool answer_whole(const std::shared_ptr<BodyStream>& body, Responder& reply) {
  if (body->longer_than_asked) {
    release_body(body);
    reply.ok_bytes(std::string(1, '\x02'));
    return true;
  }
  if (answer_failure(body, reply)) return true;
  if (!body->done) return false;
  if (body->reply_file) {
    auto flagged = body->reply_file->write("\x01", body->received);
    release_body(body);
    if (!flagged) {
      reply.error(read_failed(*body, flagged.error()));
    } else {
      reply.ok_bytes_in_reply_file(body->received + 1);
    }
    return true;
  }
  std::string whole = std::move(body->buffered);
  body->buffered.clear();
  whole.push_back('\x01');
  release_body(body);
  reply.ok_bytes(std::move(whole));
  return true;
}

// Answers one page read from what has arrived: a piece with flag 0, the end with flag 1, or the
// failure. Returns false when nothing can be answered yet.
bool answer_read(const std::shared_ptr<BodyStream>& body, Responder& reply) {
  if (body->whole_up_to) return answer_whole(body, reply);
  if (!body->buffered.empty()) {
    std::string piece;
    if (body->buffered.size() <= kPieceLimit) {
      piece = std::move(body->buffered);
      body->buffered.clear();
    } else {
      piece.assign(body->buffered, 0, kPieceLimit);
      body->buffered.erase(0, kPieceLimit);
    }
    piece.push_back('\0');
    reply.ok_bytes(std::move(piece));
    return true;
  }
  if (answer_failure(body, reply)) return true;
  if (body->done) {
    release_body(body);
    reply.ok_bytes(std::string(1, '\x01'));
    return true;
  }
  return false;
}

// Stops reading a body for good: what arrived of it is dropped, and closing the unfinished
// stream ends its connection.
void fail_body(BodyStream& body, std::string failure) {
  std::string().swap(body.buffered);
  body.failure = std::move(failure);
  g_input_stream_close_async(body.stream, G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
}

// A body longer than its whole read asked for: what came is dropped, and its connection ends.
void cut_off(BodyStream& body) {
  body.longer_than_asked = true;
  std::string().swap(body.buffered);
  g_input_stream_close_async(body.stream, G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
}

// Reads on while the page has taken enough of what arrived.
void read_on(const std::shared_ptr<BodyStream>& body) {
  if (body->reading || body->done || body->failure || body->longer_than_asked) return;
  if (!body->whole_up_to && body->buffered.size() >= body->read_ahead) return;
  drain_more(body);
}

void take_piece(BodyStream& body, GBytes* bytes, const GError* error) {
  if (!bytes) {
    body.failure = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)
                       ? std::string(kCancelled)
                       : read_failed(body, error->message);
    return;
  }
  gsize size = 0;
  const auto* data_ptr = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  if (size == 0) {
    // Closing the read-out body ends the message and gives its connection back to the
    // session for the next request.
    body.done = true;
    g_input_stream_close_async(body.stream, G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
    return;
  }
  if (size > body.limit - body.received) return fail_body(body, too_large(body.url, body.limit));
  if (body.whole_up_to && size > *body.whole_up_to - body.received) return cut_off(body);
  if (body.reply_file) {
    auto written = body.reply_file->write({data_ptr, size}, body.received);
    if (!written) {
      return fail_body(body, read_failed(body, written.error()));
    }
  } else {
    body.buffered.append(data_ptr, size);
  }
  body.received += size;
}

void on_drained(GObject* source, GAsyncResult* result, gpointer data) {
  std::shared_ptr<BodyStream> body = std::move(*static_cast<std::shared_ptr<BodyStream>*>(data));
  delete static_cast<std::shared_ptr<BodyStream>*>(data);
  body->reading = false;
  GError* raw_error = nullptr;
  GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &raw_error);
  ErrorPtr error(raw_error);
  try {
    take_piece(*body, bytes, error.get());
  } catch (const std::bad_alloc&) {
    fail_body(*body, read_failed(*body, "out of memory"));
  }
  if (bytes) g_bytes_unref(bytes);
  if (std::optional<Responder>& waiting = body->waiting) {
    Responder reply = std::move(*waiting);
    body->waiting.reset();
    try {
      if (!answer_read(body, reply)) body->waiting.emplace(std::move(reply));
    } catch (const std::bad_alloc&) {
      fail_body(*body, read_failed(*body, "out of memory"));
      if (!reply.answered()) reply.error(*body->failure);
    }
  }
  read_on(body);
}

void drain_more(std::shared_ptr<BodyStream> body) {
  body->reading = true;
  GInputStream* stream = body->stream;
  GCancellable* cancellable = body->cancellable;
  g_input_stream_read_bytes_async(stream, kReadSize, kBodyReadPriority, cancellable, on_drained,
                                  new std::shared_ptr<BodyStream>(std::move(body)));
}

class HttpPlugin final : public shell::Plugin {
 public:
  explicit HttpPlugin(HttpOptions options) : options_(options) {}
  ~HttpPlugin() override {
    if (session_) {
      soup_session_abort(session_);
      g_object_unref(session_);
    }
  }

  std::string_view name() const override { return "http"; }

  void start(App& app) override {
    if (options_.storage_origin) {
      storage_origin_ = shell::origin_of(*options_.storage_origin);
    } else if (auto settings = config::compiled_build_settings()) {
      storage_origin_ = shell::origin_of(settings->bucket_origin);
    }
    session_ = soup_session_new_with_options("user-agent", "Quorvane/0.5.0", nullptr);
    auto dir = app.local_data_dir();
    if (dir && base::make_private_dir(*dir)) {
      cookies_ = CookieStore::open(*dir / ".cookies");
      soup_session_add_feature(session_, SOUP_SESSION_FEATURE(cookies_->jar()));
    } else {
      // No folder to keep cookies in: the setup step fails on the same folder and ends start-up.
      SoupCookieJar* jar = soup_cookie_jar_new();
      soup_session_add_feature(session_, SOUP_SESSION_FEATURE(jar));
      g_object_unref(jar);
    }
  }

  bool handle(App& app, std::string_view command, Request& request, const ScopeSet& scopes,
              Responder& reply) override {
    const std::string route = route_of(command);
    if (command == "fetch") {
      fetch(app, route, request, scopes, reply);
    } else if (command == "fetch_send") {
      fetch_send(app, route, request, reply);
    } else if (command == "fetch_read_body") {
      read_body(app, route, request, reply);
    } else if (command == "fetch_cancel") {
      cancel(app, route, request, reply);
    } else if (command == "fetch_cancel_body") {
      cancel_body(app, route, request, reply);
    } else {
      return false;
    }
    return true;
  }

 private:
  void fetch(App& app, const std::string& route, Request& request, const ScopeSet& scopes,
             Responder& reply) {
    if (!session_) return reply.error("the HTTP client has not started");
    auto args = object_args(request, route);
    if (!args) return reply.error(args.error());
    auto config_it = args->find("clientConfig");
    if (config_it == args->end() || !config_it->is_object()) {
      return reply.error(arg_error(route, "clientConfig", "an object"));
    }
    const Json& config = *config_it;
    auto url = string_arg(config, "url", route);
    if (!url) return reply.error(url.error());

    auto x = std::make_shared<Exchange>();
    x->app = &app;
    x->session = session_;
    x->scopes = scopes;
    x->method = "GET";
    if (auto m = config.find("method"); m != config.end() && !m->is_null()) {
      if (!m->is_string() || !is_token(m->get_ref<const std::string&>())) {
        return reply.error(arg_error(route, "method", "an HTTP method name"));
      }
      x->method = m->get<std::string>();
      for (char& c : x->method) c = static_cast<char>(g_ascii_toupper(c));
      // As in a browser's fetch: these would tunnel or reflect instead of fetching.
      if (x->method == "CONNECT" || x->method == "TRACE" || x->method == "TRACK") {
        return reply.error("method " + x->method + " is not allowed");
      }
    }
    if (auto h = config.find("headers"); h != config.end() && !h->is_null()) {
      if (!h->is_array()) return reply.error(arg_error(route, "headers", "a list of pairs"));
      for (const Json& pair : *h) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string() ||
            !is_token(pair[0].get_ref<const std::string&>()) ||
            !is_header_value(pair[1].get_ref<const std::string&>())) {
          return reply.error(arg_error(route, "headers", "[name, value] pairs of valid texts"));
        }
        if (is_transport_header(pair[0].get<std::string>())) continue;
        x->headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
      }
    }
    if (auto d = config.find("data"); d != config.end() && !d->is_null()) {
      auto bytes = bytes_arg(*d, "data", route);
      if (!bytes) return reply.error(bytes.error());
      x->body = std::move(*bytes);
    }
    x->redirects_left = options_.max_redirections;
    if (auto r = config.find("maxRedirections"); r != config.end() && r->is_number_unsigned()) {
      x->redirects_left = std::min<unsigned>(r->get<unsigned>(), options_.max_redirections);
    }
    x->max_answer_bytes = options_.max_answer_bytes;
    x->storage_origin = storage_origin_;
    x->read_ahead_bytes = options_.read_ahead_bytes;
    x->connect_timeout_ms = options_.default_connect_timeout_ms;
    if (auto t = config.find("connectTimeout"); t != config.end() && t->is_number_unsigned()) {
      if (t->get<std::uint64_t>() > 0 && t->get<std::uint64_t>() <= UINT32_MAX) {
        x->connect_timeout_ms = t->get<unsigned>();
      }
    }
    // "proxy" and "danger" are deliberately not read.

    auto uri = admitted_uri(scopes, *url, nullptr);
    if (!uri) {
      if (uri.error().starts_with("invalid URL ")) return reply.error(uri.error());
      return reply.error("URL not allowed: " + *url + " is outside the allowed URLs");
    }
    x->uri = *uri;
    Exchange& exchange = *x;
    exchange.rid = app.resources().add(std::make_unique<RequestResource>(std::move(x)));
    reply.ok_json(exchange.rid);
  }

  void fetch_send(App& app, const std::string& route, Request& request, Responder& reply) {
    auto args = object_args(request, route);
    if (!args) return reply.error(args.error());
    auto rid = rid_arg(*args, route);
    if (!rid) return reply.error(rid.error());
    auto* resource = app.resources().get<RequestResource>(*rid);
    if (!resource) return reply.error("request id " + std::to_string(*rid) + " is invalid");
    std::shared_ptr<Exchange> x = resource->exchange;
    if (x->sent) return reply.error("request id " + std::to_string(*rid) + " was sent already");
    x->sent = true;
    x->pending.emplace(std::move(reply));
    send_hop(x);
  }

  void read_body(App& app, const std::string& route, Request& request, Responder& reply) {
    auto args = object_args(request, route);
    if (!args) return reply.error(args.error());
    auto rid = rid_arg(*args, route);
    if (!rid) return reply.error(rid.error());
    auto* resource = app.resources().get<BodyResource>(*rid);
    if (!resource) return reply.error("body id " + std::to_string(*rid) + " is invalid");
    std::shared_ptr<BodyStream> body = resource->body;
    if (body->waiting)
      return reply.error("a read of body id " + std::to_string(*rid) + " is in progress already");
    if (auto up_to = args->find("wholeUpTo"); up_to != args->end() && !up_to->is_null()) {
      if (!up_to->is_number_unsigned()) {
        return reply.error(arg_error(route, "wholeUpTo", "a number of bytes"));
      }
      if (body->whole_up_to || body->received > body->buffered.size()) {
        return reply.error("body id " + std::to_string(*rid) + " is read in pieces already");
      }
      const auto most = up_to->get<std::uint64_t>();
      body->whole_up_to = most;
      const std::shared_ptr<const shell::ReplyFile>& file = request.reply_file;
      if (body->received > most) {
        cut_off(*body);
      } else if (file && file->capacity() > most) {
        // The body and its flag byte fit the file offered for the reply: gathered there.
        if (auto moved = file->write(body->buffered, 0); !moved) {
          fail_body(*body, read_failed(*body, moved.error()));
        } else {
          std::string().swap(body->buffered);
          body->reply_file = file;
        }
      } else if (most < body->limit && most < kMaxWholeReserve) {
        // The whole body and its flag byte in one allocation: no copy as it grows.
        body->buffered.reserve(static_cast<std::size_t>(most) + 1);
      }
    }
    if (!answer_read(body, reply)) body->waiting.emplace(std::move(reply));
    read_on(body);
  }

  // Cancelling what is gone already (answered, ended, freed) is not a fault: an abort may race
  // the answer.
  void cancel(App& app, const std::string& route, Request& request, Responder& reply) {
    auto args = object_args(request, route);
    if (!args) return reply.error(args.error());
    auto rid = rid_arg(*args, route);
    if (!rid) return reply.error(rid.error());
    if (app.resources().get<RequestResource>(*rid)) app.resources().close(*rid);
    reply.ok_json(nullptr);
  }

  void cancel_body(App& app, const std::string& route, Request& request, Responder& reply) {
    auto args = object_args(request, route);
    if (!args) return reply.error(args.error());
    auto rid = rid_arg(*args, route);
    if (!rid) return reply.error(rid.error());
    if (app.resources().get<BodyResource>(*rid)) app.resources().close(*rid);
    reply.ok_json(nullptr);
  }

  HttpOptions options_;
  std::string storage_origin_;
  SoupSession* session_ = nullptr;
  std::unique_ptr<CookieStore> cookies_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_http_plugin(HttpOptions options) {
  return std::make_unique<HttpPlugin>(options);
}

}  // namespace qvn::plugins
