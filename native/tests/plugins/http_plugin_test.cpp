/*
 * Drives the HTTP plugin through its commands against loopback servers and checks what a page
 * would receive. The usual path is `fetch`, which answers a request id, then `fetch_send`, which
 * answers status, headers and a body id, then `fetch_read_body`, repeated until the flag byte at
 * the end of a piece marks the end. TestServer and HangingServer share the main loop with the
 * plugin, so they progress only while a test spins it; EndlessServer writes from its own thread
 * and reports through atomics. The fixture's `scopes_` goes with each command, so a test with a
 * server of its own has to replace it before its first `fetch`.
 */
#include "plugins/http/http_plugin.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "harness.h"
#include "shell/memory_file.h"

namespace qvn::plugins::test {
namespace {

// Bytes from 0 to 250 in a pattern that exposes lost or swapped blocks: one step of 4096 adds 4096
// * 31 + 1, which is 222 modulo 251, so neighbouring blocks differ. The values 0, 1 and 2 occur in
// it too, so a flag byte can be told from the body only by its place at the end of a piece.
std::string big_body(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 31 + i / 4096) % 251);
  return body;
}

// A loopback HTTP server with the few answers the tests need.
// A listening TCP socket on an unused loopback port; ends the test run when the machine gives
// none, since every case after it would fail for the wrong reason.
int listen_on_loopback(int type, int backlog, int* port) {
  // `type` may carry flags such as SOCK_CLOEXEC. The caller owns the descriptor returned.
  const int fd = ::socket(AF_INET, type, 0);
  // The port stays 0, which lets the kernel choose a free one; getsockname reads it back in
  // network byte order.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::perror("loopback listener");
    std::abort();
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// Runs on the main loop of the test, so the `last_*` fields need no lock. They describe the latest
// request that arrived: after a followed redirect, that is the final hop.
class TestServer {
 public:
  TestServer() : server_(soup_server_new(nullptr, nullptr)) {
    // Without a path the handler receives the requests for all paths and chooses the answer
    // itself.
    soup_server_add_handler(server_, nullptr, &TestServer::on_request, this, nullptr);
    GError* error = nullptr;
    // Port 0 asks for a free port, which is then read from the server's own list of addresses.
    EXPECT_TRUE(soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error));
    GSList* uris = soup_server_get_uris(server_);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    // The list and its addresses both belong to the caller, so both are freed.
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~TestServer() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  int port() const { return port_; }

  std::string last_cookie;
  std::string last_method;
  // Holds the `X-Test` header of the latest request, or nothing when it had none.
  std::string last_authorization;
  // A member rather than a local, because the `/big` answer points into it without copying and is
  // still being sent after the handler has returned.
  std::string big = big_body(10 * 1024 * 1024);

 private:
  // Records the request first, whatever its path, then answers by path; an unknown path gets a
  // 404.
  static void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
                         gpointer data) {
    auto* self = static_cast<TestServer*>(data);
    std::string_view p = path;
    SoupMessageHeaders* in = soup_server_message_get_request_headers(msg);
    SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
    const char* cookie = soup_message_headers_get_one(in, "Cookie");
    self->last_cookie = cookie ? cookie : "";
    self->last_method = soup_server_message_get_method(msg);
    const char* auth = soup_message_headers_get_one(in, "X-Test");
    self->last_authorization = auth ? auth : "";
    auto text = [&](guint status, const std::string& body) {
      soup_server_message_set_status(msg, status, nullptr);
      // Copied, since `body` may be a temporary that is gone before the answer is written out.
      soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, body.data(),
                                       body.size());
    };
    if (p == "/set-cookie") {
      // One cookie without a lifetime, which lasts for a session, and one kept for an hour: the
      // restart test expects both back.
      soup_message_headers_append(out, "Set-Cookie", "sid=s3cret; Path=/; HttpOnly");
      soup_message_headers_append(out, "Set-Cookie", "keep=yes; Path=/; Max-Age=3600");
      return text(200, "set");
    }
    if (p == "/echo") {
      SoupMessageBody* body = soup_server_message_get_request_body(msg);
      // Joins the received chunks into one block. For an empty body the data pointer may be null,
      // which a std::string must not be built from, hence the fallback below.
      GBytes* bytes = soup_message_body_flatten(body);
      gsize size = 0;
      const char* data_ptr = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      // A POST of `hi` is answered `POST hi`, a GET without a body `GET ` with the trailing space.
      std::string answer = self->last_method + " " + std::string(data_ptr ? data_ptr : "", size);
      g_bytes_unref(bytes);
      soup_message_headers_append(out, "X-Answer", "echo");
      return text(200, answer);
    }
    if (p == "/redirect" || p == "/see-other") {
      // `query` is null when the address has no query part; the target is then `/echo`.
      const char* to = query ? static_cast<const char*>(g_hash_table_lookup(query, "to")) : nullptr;
      soup_message_headers_append(out, "Location", to ? to : "/echo");
      // A client repeats the request as a GET after a 303, which the redirect test relies on.
      return text(p == "/redirect" ? 302 : 303, "");
    }
    if (p == "/empty") {
      soup_server_message_set_status(msg, 204, nullptr);
      return;
    }
    if (p == "/big") {
      soup_server_message_set_status(msg, 200, nullptr);
      // Sent from `big` itself, so that string must stay unchanged while the server lives.
      soup_server_message_set_response(msg, "application/octet-stream", SOUP_MEMORY_STATIC,
                                       self->big.data(), self->big.size());
      return;
    }
    text(404, "not found");
  }

  SoupServer* server_;
  int port_ = 0;
};

// A server that reads a request and never answers, counting the connections the client closed.
class HangingServer {
 public:
  HangingServer() : service_(g_socket_service_new()) {
    GError* error = nullptr;
    port_ = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(service_), nullptr, &error);
    g_signal_connect(service_, "incoming", G_CALLBACK(&HangingServer::on_incoming), this);
    g_socket_service_start(service_);
  }
  ~HangingServer() {
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
  }
  int port() const { return port_; }

  // Plain integers are enough: the callbacks that count run on the same main loop as the test that
  // reads them.
  int connected = 0;
  int closed = 0;

 private:
  // State of one connection, kept on the heap because the pending read writes into `buffer` after
  // the function that started it has returned. It holds a reference to the connection and is
  // deleted when reading ends.
  struct Reader {
    HangingServer* server;
    GSocketConnection* connection;
    char buffer[4096];
  };

  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                              gpointer self) {
    auto* server = static_cast<HangingServer*>(self);
    server->connected += 1;
    // The service drops its own reference after this handler, so without a further one the
    // connection would close at once.
    auto* reader = new Reader{server, G_SOCKET_CONNECTION(g_object_ref(connection)), {}};
    read_more(reader);
    return TRUE;
  }

  static void read_more(Reader* reader) {
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(reader->connection));
    // Starts one read at a time; its callback either starts the next or frees the reader. The
    // lambda captures nothing, as a C callback requires, and gets the reader through the user
    // data.
    g_input_stream_read_async(
        in, reader->buffer, sizeof reader->buffer, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* r = static_cast<Reader*>(data);
          gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
          // What arrived is ignored. Zero means the client closed its side and a negative value
          // means an error; both count as closed.
          if (n > 0) return read_more(r);
          r->server->closed += 1;
          g_object_unref(r->connection);
          delete r;
        },
        reader);
  }

  GSocketService* service_;
  int port_ = 0;
};

// A hostile service on loopback: for each connection it reads the request head, then writes an
// answer whose body never ends (or ends at `cap`), as fast as the client takes it. It counts what
// it wrote and says when the client stopped taking more (its writes would block).
class EndlessServer {
 public:
  // The default cap is 4 GiB, far more than a client that keeps to its bounds will take. A smaller
  // cap gives a body of exactly that many bytes.
  explicit EndlessServer(std::string head, std::uint64_t cap = 4ull << 30)
      : head_(std::move(head)), cap_(cap) {
    // Listening before the thread starts makes the port known when the constructor returns; a
    // client that connects early waits in the queue.
    listener_ = listen_on_loopback(SOCK_STREAM | SOCK_CLOEXEC, 4, &port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~EndlessServer() {
    // The order matters: the flag ends the write loop, the shutdown wakes a thread still waiting
    // in accept4, and the listener is closed only after the join, so its number cannot be reused
    // while the thread may still use it.
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  // Atomic, because tests read these while the server thread changes them.
  std::atomic<std::uint64_t> written{0};
  std::atomic<bool> stalled{false};  // a write found the client's side full
  std::atomic<bool> closed{false};   // the client closed the connection

 private:
  // Takes a single connection and then ends, so one instance serves one request.
  void serve() {
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    std::string request;
    char buffer[4096];
    // The head may arrive in several parts, so they are collected until the blank line that ends
    // it.
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    ::send(client, head_.data(), head_.size(), MSG_NOSIGNAL);
    const std::string block(64 * 1024, 'x');
    while (!stop_ && written < cap_) {
      // The last block is cut to what is left, so the body does not run past the cap.
      const std::size_t size = std::min<std::uint64_t>(block.size(), cap_ - written);
      // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a signal that
      // would end the test program. MSG_DONTWAIT makes a full socket visible as EAGAIN instead of
      // blocking.
      ssize_t n = ::send(client, block.data(), size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        // A send may take only part of the block, so the count follows what was accepted.
        written += static_cast<std::uint64_t>(n);
        stalled = false;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        stalled = true;
        // Waits for room at most 20 ms at a time, so that `stop_` is noticed soon.
        pollfd p{client, POLLOUT, 0};
        ::poll(&p, 1, 20);
      } else {
        break;
      }
    }
    // Reached on every way out of the loop, the cap and a stop included, so it shows that the
    // client closed only while neither of those has happened.
    closed = true;
    ::close(client);
  }

  std::string head_;
  std::uint64_t cap_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Reads one size from the process status, in bytes: a line `VmRSS:  1234 kB` gives 1234 * 1024 =
// 1263616. `name` has to include the colon, or the number parser would meet it first and throw. A
// field that is absent gives 0.
std::uint64_t resident_field(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(name)) return std::stoull(line.substr(std::strlen(name))) * 1024;
  }
  return 0;
}

class HttpPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the app and the plugin exist, so the cookie jar lands in the temporary folder and
    // not in the user's own data.
    env_.emplace("XDG_DATA_HOME", data_.path().string());
    app_ = make_app();
    start_plugin();
    // Both servers are allowed with any path. The port is part of the pattern, so another port on
    // the same host is outside.
    scopes_ = url_scope({"http://127.0.0.1:" + std::to_string(server_.port()) + "/*",
                         "http://127.0.0.1:" + std::to_string(hanging_.port()) + "/*"});
  }

  // A test that passes options replaces this whole default: fields it leaves out fall back to
  // those of HttpOptions, not to the 5000 ms and 5 redirections given here.
  void start_plugin(HttpOptions options = {.default_connect_timeout_ms = 5000,
                                           .max_redirections = 5}) {
    // Destroys the old plugin first; with the assignment alone, both would be alive for a moment
    // over the same cookie jar.
    plugin_.reset();
    plugin_ = make_http_plugin(std::move(options));
    plugin_->start(*app_);
  }

  // Uses `scopes_` as it is at the time of the call, so a change takes effect with the next
  // command.
  Answer run(std::string_view command, const Json& args,
             std::shared_ptr<const shell::ReplyFile> reply_file = nullptr) {
    shell::Request request = json_request(args);
    request.reply_file = std::move(reply_file);
    return call(*plugin_, *app_, command, std::move(request), scopes_);
  }

  Json fetch_config(const std::string& url, std::string method = "GET", Json extra = {}) {
    Json config = {{"method", method}, {"url", url}, {"headers", Json::array()}, {"data", nullptr}};
    // Replaces whole top-level keys, so `headers` in `extra` takes the place of the empty list.
    // The check is needed because the default `extra` is null, which update does not accept.
    if (extra.is_object()) config.update(extra);
    return {{"clientConfig", config}};
  }

  // fetch + fetch_send: the response object, or the error answer.
  Answer send(const std::string& url, std::string method = "GET", Json extra = {}) {
    Answer made = run("fetch", fetch_config(url, method, extra));
    // A malformed argument or an address outside the scope already fails here, before anything is
    // sent.
    if (!made.ok) return made;
    return run("fetch_send", {{"rid", made.json()}});
  }

  // Joins the pieces of a body. The last byte of a piece is a flag and not content, so it is cut
  // off. `calls` receives the number of commands used, the one that brought the end included, and
  // stays untouched after a failure.
  std::string read_body(unsigned rid, int* calls = nullptr) {
    std::string body;
    for (int n = 1;; ++n) {
      Answer piece = run("fetch_read_body", {{"rid", rid}});
      EXPECT_TRUE(piece.ok) << piece.error();
      EXPECT_EQ(piece.content_type, "application/octet-stream");
      // A failed or empty piece ends the loop, since there is no last byte to look at and more
      // reading would not help.
      if (!piece.ok || piece.body.empty()) return body;
      // The end piece is taken to hold the flag alone; nothing in front of it would be added to
      // the body.
      if (piece.body.back() == '\x01') {
        if (calls) *calls = n;
        return body;
      }
      body.append(piece.body, 0, piece.body.size() - 1);
    }
  }

  // Members are destroyed from the last to the first: the plugin before the app it was started
  // with, then the servers, then the environment is restored, and the folder goes last.
  TempDir data_;
  std::optional<ScopedEnv> env_;
  TestServer server_;
  HangingServer hanging_;
  std::unique_ptr<shell::App> app_;
  std::unique_ptr<shell::Plugin> plugin_;
  shell::ScopeSet scopes_;
};

TEST_F(HttpPluginTest, FetchesWithHeadersAndBodyAndAnswersTheResponse) {
  // The method is given in lower case and has to arrive as `POST`; the bytes 104 and 105 are `hi`.
  Answer sent = send(server_.url("/echo"), "post",
                     {{"headers", Json::array({Json::array({"X-Test", "yes"}),
                                               Json::array({"Content-Type", "text/plain"})})},
                      {"data", Json::array({104, 105})}});
  ASSERT_TRUE(sent.ok) << sent.error();
  Json r = sent.json();
  EXPECT_EQ(r["status"], 200);
  EXPECT_EQ(r["statusText"], "OK");
  EXPECT_EQ(r["url"], server_.url("/echo"));
  EXPECT_NE(r["headers"].dump().find(R"(["X-Answer","echo"])"), std::string::npos) << r.dump();
  EXPECT_EQ(server_.last_authorization, "yes");
  EXPECT_EQ(read_body(r["rid"].get<unsigned>()), "POST hi");
  EXPECT_EQ(app_->resources().size(), 0u) << "an answered request and an ended body are freed";
}

TEST_F(HttpPluginTest, RefusesUrlsOutsideTheScope) {
  const std::string port = std::to_string(server_.port());
  // The scope compares addresses as written: `localhost` reaches the same server and is still
  // refused. In the third one, everything before the `@` is user information, so the real host is
  // `example.test`.
  for (const std::string& url : {
           "http://localhost:" + port + "/echo",                            // another host name
           "http://127.0.0.1:" + std::to_string(server_.port() + 1) + "/",  // another port
           "http://127.0.0.1:" + port + "@example.test/echo",               // user-info trick
           "https://127.0.0.1:" + port + "/echo",                           // another scheme
           std::string("file:///etc/passwd"),
       }) {
    Answer made = run("fetch", fetch_config(url));
    EXPECT_FALSE(made.ok) << url;
    EXPECT_EQ(made.error(), "URL not allowed: " + url + " is outside the allowed URLs") << url;
  }
  // A refused request leaves no entry behind that the page would have to free.
  EXPECT_EQ(app_->resources().size(), 0u);
}

TEST_F(HttpPluginTest, FollowsRedirectsInsideTheScopeAndRefusesHopsOutside) {
  // The 303 drops the body as well as the method, so the byte 65 must not show up in the echo.
  Answer inside = send(server_.url("/see-other?to=/echo"), "POST", {{"data", Json::array({65})}});
  ASSERT_TRUE(inside.ok) << inside.error();
  EXPECT_EQ(inside.json()["url"], server_.url("/echo"));
  EXPECT_EQ(read_body(inside.json()["rid"].get<unsigned>()), "GET ") << "303 turns into a GET";

  // Nothing has to listen on this port, because the hop is refused before a connection is made.
  const std::string away = "http://127.0.0.1:" + std::to_string(server_.port() + 1) + "/x";
  Answer outside = send(server_.url("/redirect?to=" + away));
  EXPECT_FALSE(outside.ok);
  EXPECT_EQ(outside.error(), "redirect from " + server_.url("/redirect?to=" + away) + " to " +
                                 away + " not allowed: outside the allowed URLs");

  // With a limit of 0 the redirect itself is the answer, not an error.
  Answer none = send(server_.url("/redirect?to=/echo"), "GET", {{"maxRedirections", 0}});
  ASSERT_TRUE(none.ok) << none.error();
  EXPECT_EQ(none.json()["status"], 302) << "no redirect followed when the page asks for none";
}

TEST_F(HttpPluginTest, KeepsCookiesInTheJarAcrossARestartAndOutOfThePagesSight) {
  Answer set = send(server_.url("/set-cookie"));
  ASSERT_TRUE(set.ok) << set.error();
  EXPECT_EQ(set.json()["headers"].dump().find("s3cret"), std::string::npos)
      << "Set-Cookie stays with the jar";
  ASSERT_TRUE(send(server_.url("/echo")).ok);
  EXPECT_EQ(server_.last_cookie, "sid=s3cret; keep=yes");

  // The folder carries the identifier that make_app gives the app.
  const auto file = data_.path() / "com.quorvane.cloud" / ".cookies";
  struct stat st{};
  // The file need not be there when the answer arrives, so the loop runs until it appears.
  ASSERT_TRUE(spin_until([&] { return ::stat(file.c_str(), &st) == 0; }));
  // Only the owner may read or write the jar, since it holds session cookies.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  start_plugin();  // as after a restart of the program
  server_.last_cookie.clear();
  ASSERT_TRUE(send(server_.url("/echo")).ok);
  // The order of the cookies after loading is left open, so both are accepted.
  EXPECT_THAT(server_.last_cookie, ::testing::AnyOf("sid=s3cret; keep=yes", "keep=yes; sid=s3cret"))
      << "both the session cookie and the lasting one came back";
}

TEST_F(HttpPluginTest, ANoContentAnswerHasAnEmptyBody) {
  Answer sent = send(server_.url("/empty"));
  ASSERT_TRUE(sent.ok) << sent.error();
  EXPECT_EQ(sent.json()["status"], 204);
  Answer piece = run("fetch_read_body", {{"rid", sent.json()["rid"]}});
  // The very first piece is the end flag, with no empty piece before it.
  EXPECT_EQ(piece.body, std::string(1, '\x01'));
}

TEST_F(HttpPluginTest, StreamsALargeBodyByteExactInFewPieces) {
  Answer sent = send(server_.url("/big"));
  ASSERT_TRUE(sent.ok) << sent.error();
  int calls = 0;
  const std::string body = read_body(sent.json()["rid"].get<unsigned>(), &calls);
  EXPECT_EQ(body.size(), server_.big.size());
  // Compared inside EXPECT_TRUE, so a failure does not print 10 MiB of bytes.
  EXPECT_TRUE(body == server_.big) << "the body differs";
  // Fewer than 200 calls for 10485760 bytes means more than 52 KiB per piece on average.
  EXPECT_LT(calls, 200) << "pieces should hold more than one socket read";
}

TEST_F(HttpPluginTest, CancellingBeforeTheAnswerClosesTheConnection) {
  const std::string hang = "http://127.0.0.1:" + std::to_string(hanging_.port()) + "/hang";
  Answer made = run("fetch", fetch_config(hang));
  ASSERT_TRUE(made.ok);
  std::optional<Answer> sent;
  // Calls the plugin directly, because `call` would wait for an answer that this server does not
  // give. `sent` and `request` stay alive in the test until the answer arrives.
  shell::Responder reply([&](shell::Response r) { sent = Answer{r.ok, r.content_type, r.body}; });
  shell::Request request = json_request({{"rid", made.json()}});
  plugin_->handle(*app_, "fetch_send", request, scopes_, reply);
  // Waits until the server has the connection, so the cancel meets a request under way and not one
  // still waiting to be sent.
  ASSERT_TRUE(spin_until([&] { return hanging_.connected == 1; }));
  EXPECT_FALSE(sent.has_value());

  Answer cancelled = run("fetch_cancel", {{"rid", made.json()}});
  EXPECT_TRUE(cancelled.ok);
  // The cancelled send has to be answered as well, or the page would wait for it without end.
  ASSERT_TRUE(spin_until([&] { return sent.has_value(); }));
  EXPECT_EQ(sent->error(), "Request cancelled");
  EXPECT_TRUE(spin_until([&] { return hanging_.closed == 1; }))
      << "the server saw the connection close";
  EXPECT_TRUE(run("fetch_cancel", {{"rid", made.json()}}).ok) << "cancelling twice is harmless";
}

// A listening socket whose accept queue is full: further connection attempts get no answer, so
// connecting hangs until the client gives up.
class FullBacklog {
 public:
  FullBacklog() {
    // With a backlog of 0, Linux still queues one finished connection, so four clients are more
    // than enough to fill it.
    listener_ = listen_on_loopback(SOCK_STREAM, 0, &port_);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    for (int& filler : fillers_) {
      // Must be non-blocking: once the queue is full, a blocking connect would hang the test
      // itself.
      filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      // A non-blocking connect answers EINPROGRESS; what counts is that the queue fills.
      (void)::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // Gives the kernel time to complete the handshakes that fill the queue before a test connects.
    g_usleep(100 * 1000);
  }
  ~FullBacklog() {
    for (int filler : fillers_) ::close(filler);
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int fillers_[4] = {-1, -1, -1, -1};
  int port_ = 0;
};

TEST_F(HttpPluginTest, GivesUpConnectingAfterTheConnectTimeout) {
  FullBacklog backlog;
  const std::string url = "http://127.0.0.1:" + std::to_string(backlog.port()) + "/";
  // The fixture's scope does not cover this port, so it is replaced before the request.
  scopes_ = url_scope({url + "*"});
  const gint64 start = g_get_monotonic_time();
  Answer sent = send(url, "GET", {{"connectTimeout", 300}});
  const gint64 waited_ms = (g_get_monotonic_time() - start) / 1000;
  EXPECT_FALSE(sent.ok);
  EXPECT_EQ(sent.error(), "connecting to " + url + " timed out after 300 ms");
  // The lower bound leaves 50 ms for timer inaccuracy. The upper one is below the 5000 ms the
  // fixture sets as the default, so passing shows that the page's 300 ms was used.
  EXPECT_GE(waited_ms, 250);
  EXPECT_LT(waited_ms, 3000);
}

TEST_F(HttpPluginTest, APageReloadCancelsItsPendingRequests) {
  const std::string hang = "http://127.0.0.1:" + std::to_string(hanging_.port()) + "/hang";
  Answer made = run("fetch", fetch_config(hang));
  std::optional<Answer> sent;
  shell::Responder reply([&](shell::Response r) { sent = Answer{r.ok, r.content_type, r.body}; });
  shell::Request request = json_request({{"rid", made.json()}});
  plugin_->handle(*app_, "fetch_send", request, scopes_, reply);
  ASSERT_TRUE(spin_until([&] { return hanging_.connected == 1; }));
  // Dropping the table entry must do what `fetch_cancel` does: answer the waiting send with the
  // same error and close the connection.
  app_->resources().clear();  // what the window does on a new page
  ASSERT_TRUE(spin_until([&] { return sent.has_value(); }));
  EXPECT_EQ(sent->error(), "Request cancelled");
  EXPECT_TRUE(spin_until([&] { return hanging_.closed == 1; }));
}

// If an unread body kept its connection, a later send would wait for a free one until `call` gives
// up after 10 seconds.
TEST_F(HttpPluginTest, AnswersWhoseBodiesAreNeverReadHoldNoConnection) {
  // More unread answers than the session keeps connections to one host.
  for (int i = 0; i < 6; ++i) {
    Answer unread = send(server_.url("/echo"), "PATCH");
    ASSERT_TRUE(unread.ok) << unread.error();
  }
  // A body of 10 MiB, unlike the short echoes, does not arrive in one go, so it could hold its
  // connection much longer.
  Answer unread_big = send(server_.url("/big"));
  ASSERT_TRUE(unread_big.ok) << unread_big.error();
  Answer sent = send(server_.url("/echo"));
  ASSERT_TRUE(sent.ok) << sent.error();
  EXPECT_EQ(read_body(sent.json()["rid"].get<unsigned>()), "GET ");
  // What arrived unasked is still there for a late reader.
  EXPECT_TRUE(read_body(unread_big.json()["rid"].get<unsigned>()) == server_.big);
}

TEST_F(HttpPluginTest, CancellingABodyFreesIt) {
  Answer sent = send(server_.url("/big"));
  ASSERT_TRUE(sent.ok);
  const Json rid = sent.json()["rid"];
  EXPECT_TRUE(run("fetch_cancel_body", {{"rid", rid}}).ok);
  // A body that was cancelled is an unknown id, not an ended body: the read fails instead of
  // giving the end flag.
  Answer after = run("fetch_read_body", {{"rid", rid}});
  EXPECT_FALSE(after.ok);
  EXPECT_EQ(after.error(), "body id " + rid.dump() + " is invalid");
}

TEST_F(HttpPluginTest, RejectsMalformedArguments) {
  struct Case {
    const char* command;
    Json args;
    const char* error;
  };
  const Case cases[] = {
      {"fetch", Json::object(),
       "invalid args `clientConfig` for command `plugin:http|fetch`: expected an object"},
      {"fetch",
       {{"clientConfig", {{"url", 5}}}},
       "invalid args `url` for command `plugin:http|fetch`: expected a text"},
      {"fetch",
       {{"clientConfig", {{"url", "http://127.0.0.1/"}, {"method", "GE T"}}}},
       "invalid args `method` for command `plugin:http|fetch`: expected an HTTP method name"},
      {"fetch",
       {{"clientConfig",
         {{"url", "http://127.0.0.1/"},
          {"headers", Json::array({Json::array({"X", "a\r\nB: c"})})}}}},
       "invalid args `headers` for command `plugin:http|fetch`: expected [name, value] pairs of "
       "valid texts"},
      {"fetch",
       {{"clientConfig", {{"url", "http://127.0.0.1/"}, {"data", Json::array({256})}}}},
       "invalid args `data` for command `plugin:http|fetch`: expected a list of byte values (0 to "
       "255)"},
      {"fetch_send",
       {{"rid", "1"}},
       "invalid args `rid` for command `plugin:http|fetch_send`: expected a resource number"},
      {"fetch_send", {{"rid", 999}}, "request id 999 is invalid"},
      {"fetch",
       {{"clientConfig", {{"url", "http://127.0.0.1/"}, {"method", "connect"}}}},
       "method CONNECT is not allowed"},
  };
  for (const Case& c : cases) {
    Answer a = run(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.args.dump();
    EXPECT_EQ(a.error(), c.error) << c.args.dump();
  }
}

TEST_F(HttpPluginTest, IgnoresThePagesProxyAndDangerSettings) {
  // The proxy address points to port 1, where a connection would normally be refused, so a plugin
  // that used it would fail to get the 200.
  Answer sent =
      send(server_.url("/echo"), "GET",
           {{"proxy", {{"all", {{"url", "http://127.0.0.1:1"}}}}},
            {"danger", {{"acceptInvalidCerts", true}, {"acceptInvalidHostnames", true}}}});
  ASSERT_TRUE(sent.ok) << sent.error();
  EXPECT_EQ(sent.json()["status"], 200) << "went directly, not through the page's proxy";
}

}  // namespace
}  // namespace qvn::plugins::test

namespace qvn::plugins::test {
namespace {

// Has no Content-Length, so the client learns the end of the body only from the connection closing
// and cannot refuse it by its size beforehand.
constexpr char kEndlessHead[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";

TEST_F(HttpPluginTest, AnAnswerOverTheBoundFailsAndTheClientGoesOn) {
  // 4 * 1048576 = 4194304, the number spelled out in the expected text below; both have to change
  // together.
  constexpr std::uint64_t kBound = 4u << 20;
  // The storage origin is set to another host, so the bound applies to the loopback servers used
  // here.
  start_plugin({.max_answer_bytes = kBound, .storage_origin = "http://storage.test"});
  const std::string bound_text =
      " is larger than 4194304 bytes, the most an answer of the service may carry";

  // One that says so is refused before its body is read.
  EndlessServer declared(
      "HTTP/1.1 200 OK\r\nContent-Length: 10737418240\r\nConnection: close\r\n\r\n");
  scopes_ = url_scope({declared.url("/*"), server_.url("/*")});
  // The head announces 10737418240 bytes, which is 10 GiB, so `fetch_send` itself fails and no
  // body id is given out.
  Answer refused = send(declared.url("/huge"));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error(), "the answer of " + declared.url("/huge") + bound_text);
  EXPECT_TRUE(spin_until([&] { return declared.closed.load(); }));

  // One that never ends fails once the bound is passed; what arrived of it is dropped.
  EndlessServer endless(kEndlessHead);
  scopes_ = url_scope({endless.url("/*"), server_.url("/*")});
  Answer sent = send(endless.url("/stream"));
  // Sending succeeds here, since only reading can show that the body is too long.
  ASSERT_TRUE(sent.ok) << sent.error();
  const Json rid = sent.json()["rid"];
  std::uint64_t delivered = 0;
  Answer piece;
  for (;;) {
    piece = run("fetch_read_body", {{"rid", rid}});
    if (!piece.ok) break;
    ASSERT_NE(piece.body.back(), '\x01') << "an endless body cannot end";
    // Takes off the flag byte, so only content counts towards the bound.
    delivered += piece.body.size() - 1;
  }
  EXPECT_EQ(piece.error(), "the answer of " + endless.url("/stream") + bound_text);
  // The failing piece delivers nothing beyond the bound. Less than the bound is fine too, since
  // what had arrived but was not yet read is dropped.
  EXPECT_LE(delivered, kBound);
  EXPECT_TRUE(spin_until([&] { return endless.closed.load(); })) << "its connection is closed";
  // A body that failed is freed without the page cancelling it.
  EXPECT_EQ(app_->resources().size(), 0u);

  // The client lives, and answers the next request.
  Answer next = send(server_.url("/echo"));
  ASSERT_TRUE(next.ok) << next.error();
  EXPECT_EQ(read_body(next.json()["rid"].get<unsigned>()), "GET ");
}

TEST_F(HttpPluginTest, StorageAnswersAreNotBoundedButReadNoFurtherAheadThanThePage) {
  constexpr std::size_t kReadAhead = 1u << 20;
  const std::string storage = "http://127.0.0.1:" + std::to_string(server_.port());
  // The bound is 1 MiB and the body ten times that, so it arrives whole only because the server's
  // address is the storage origin.
  start_plugin(
      {.max_answer_bytes = 1u << 20, .read_ahead_bytes = kReadAhead, .storage_origin = storage});
  Answer big = send(server_.url("/big"));  // 10 MiB from the storage origin
  ASSERT_TRUE(big.ok) << big.error();
  EXPECT_TRUE(read_body(big.json()["rid"].get<unsigned>()) == server_.big);

  // A body the page does not read stops being read once the read-ahead is full: the service's
  // writes stall with no more than that and the sockets' buffers taken.
  EndlessServer endless(kEndlessHead, 256ull << 20);
  scopes_ = url_scope({endless.url("/*")});
  // A bound of 1 TiB is out of reach, so the read-ahead alone can hold this body back.
  start_plugin({.max_answer_bytes = 1ull << 40, .read_ahead_bytes = kReadAhead});
  const std::uint64_t before = resident_field("VmRSS:");
  // On Linux, writing 5 here resets the peak resident size to the present one; otherwise the peak
  // read at the end could stem from the 10 MiB body before. The temporary stream is closed at the
  // end of the statement, so the reset is done before the request goes out.
  std::ofstream("/proc/self/clear_refs") << "5";
  Answer sent = send(endless.url("/stream"));
  ASSERT_TRUE(sent.ok) << sent.error();
  ASSERT_TRUE(spin_until([&] { return endless.stalled.load(); }, 60'000))
      << "the client read " << (endless.written >> 20) << " MiB ahead of the page";
  // Well above the 1 MiB of read-ahead, because the socket buffers of both sides fill up too and
  // their size depends on the system.
  EXPECT_LT(endless.written.load(), 32u << 20);
  const std::uint64_t stalled_at = endless.written;

  // Once the page reads, reading goes on; the whole 256 MiB passes with little held at once.
  const Json rid = sent.json()["rid"];
  std::uint64_t delivered = 0;
  for (;;) {
    Answer piece = run("fetch_read_body", {{"rid", rid}});
    ASSERT_TRUE(piece.ok) << piece.error();
    if (piece.body.back() == '\x01') break;
    // The piece is counted and dropped, so the test itself does not add the body to the memory it
    // measures.
    delivered += piece.body.size() - 1;
  }
  const std::uint64_t growth = resident_field("VmHWM:") - before;
  std::printf(
      "stalled after %llu MiB; 256 MiB read through with the peak resident set %llu MiB "
      "above the start\n",
      static_cast<unsigned long long>(stalled_at >> 20),
      static_cast<unsigned long long>(growth >> 20));
  EXPECT_EQ(delivered, 256ull << 20);
  // Holding the whole body would take 256 MiB, so a growth below 64 MiB shows that it passed
  // through in parts.
  EXPECT_LT(growth, 64u << 20);
}

TEST_F(HttpPluginTest, AWholeBodyReadAnswersTheBodyAtOnceOrSaysItWasLongerThanAsked) {
  const std::string storage = "http://127.0.0.1:" + std::to_string(server_.port());
  // A read-ahead far below the body: a whole read goes on to the end regardless.
  start_plugin({.read_ahead_bytes = 1u << 20, .storage_origin = storage});
  const std::uint64_t size = server_.big.size();
  struct Case {
    const char* what;
    // Sent as `wholeUpTo`: the longest body, without its flag, that the caller accepts.
    std::uint64_t up_to;
    // True when the body is expected, in the answer or in the file; false when only the flag
    // `\x02` is.
    bool whole;
    std::uint64_t offered = 0;  // the size of the file offered for the reply, if any
    // Needs `offered` to be at least the size plus 1: a file of exactly 10485760 bytes has no room
    // for the flag, so that body comes in the answer instead.
    bool written_there = false;
  };
  // A body goes straight into a file offered for the reply when it and its flag fit there.
  for (const Case& c : {Case{"exactly its size", size, true}, Case{"more than it", size * 2, true},
                        Case{"one byte less", size - 1, false},
                        Case{"into a file offered", size, true, size + 1, true},
                        Case{"into a file offered with room", size, true, size * 2, true},
                        Case{"a file too small for its flag", size, true, size},
                        Case{"one byte less, a file offered", size - 1, false, size}}) {
    std::shared_ptr<const shell::ReplyFile> file;
    // Without an offer `file` stays null, and the request carries no reply file.
    if (c.offered) {
      auto fd = shell::make_memory_file(c.offered);
      ASSERT_TRUE(fd) << fd.error();
      file = std::make_shared<const shell::ReplyFile>(*fd, c.offered);
    }
    Answer sent = send(server_.url("/big"));
    ASSERT_TRUE(sent.ok) << sent.error();
    Answer whole =
        run("fetch_read_body", {{"rid", sent.json()["rid"]}, {"wholeUpTo", c.up_to}}, file);
    ASSERT_TRUE(whole.ok) << c.what << ": " << whole.error();
    EXPECT_EQ(whole.in_reply_file.has_value(), c.written_there) << c.what;
    if (c.written_there) {
      // The length given for the file counts the flag, so it is one more than the body.
      ASSERT_EQ(whole.in_reply_file, size + 1) << c.what;
      auto there = shell::read_memory_file(file->fd(), size + 1);
      ASSERT_TRUE(there) << there.error();
      EXPECT_EQ(there->back(), '\x01') << c.what;
      EXPECT_TRUE(there->compare(0, size, server_.big) == 0) << c.what;
    } else if (c.whole) {
      ASSERT_EQ(whole.body.size(), size + 1) << c.what;
      EXPECT_EQ(whole.body.back(), '\x01') << c.what;
      EXPECT_TRUE(whole.body.compare(0, size, server_.big) == 0) << c.what;
    } else {
      // A body longer than asked gives the flag alone, without the part that had already arrived.
      EXPECT_EQ(whole.body, std::string(1, '\x02')) << c.what;
    }
    // One whole read ends the body, even when it turned out too long, so there is nothing left to
    // cancel.
    EXPECT_EQ(app_->resources().size(), 0u) << c.what << ": the body is freed";
  }

  // An answer that never ends stops at the bound it was asked for, and its connection closes.
  EndlessServer endless(kEndlessHead);
  scopes_ = url_scope({endless.url("/*"), server_.url("/*")});
  Answer sent = send(endless.url("/stream"));
  ASSERT_TRUE(sent.ok) << sent.error();
  // Asks for at most 3 MiB of a body that goes on far beyond it; the answer has to come without
  // waiting for an end.
  Answer cut = run("fetch_read_body", {{"rid", sent.json()["rid"]}, {"wholeUpTo", 3u << 20}});
  ASSERT_TRUE(cut.ok) << cut.error();
  EXPECT_EQ(cut.body, std::string(1, '\x02'));
  EXPECT_TRUE(spin_until([&] { return endless.closed.load(); }));
  // More than 3 MiB may have been written, since the sockets' buffers take data as well, but the
  // client must stop soon after.
  EXPECT_LT(endless.written.load(), 64u << 20);

  // A body read in pieces is not then asked for whole.
  Answer pieces = send(server_.url("/big"));
  ASSERT_TRUE(pieces.ok) << pieces.error();
  const Json rid = pieces.json()["rid"];
  // This first read without `wholeUpTo` settles how the body is read; a later whole read would
  // miss the bytes already handed out.
  ASSERT_TRUE(run("fetch_read_body", {{"rid", rid}}).ok);
  Answer refused = run("fetch_read_body", {{"rid", rid}, {"wholeUpTo", size}});
  EXPECT_FALSE(refused.ok);
  EXPECT_THAT(refused.error(), ::testing::HasSubstr("is read in pieces already"));
  // A text where a number belongs is refused and not taken as no limit.
  Answer typed = run("fetch_read_body", {{"rid", rid}, {"wholeUpTo", "all"}});
  EXPECT_FALSE(typed.ok);
}

TEST_F(HttpPluginTest, ABodyPouringInLeavesTheMainLoopsOtherWorkItsTurn) {
  // WebKit's replies to the page and GTK's redraws run at priorities between the default and
  // the default idle one. They must run while a long body pours in, not once it has all arrived.
  constexpr std::uint64_t kSize = 128ull << 20;
  EndlessServer endless(kEndlessHead, kSize);
  scopes_ = url_scope({endless.url("/*")});
  // With an empty path `url` gives the bare origin. As the storage origin, the server may send its
  // 128 MiB without meeting the answer bound.
  start_plugin({.storage_origin = endless.url("")});
  Answer sent = send(endless.url("/stream"));
  ASSERT_TRUE(sent.ok) << sent.error();
  // Passed to the idle callback by address: `written` stays empty until the callback has run, then
  // holds how much the server had sent by then.
  struct Seen {
    EndlessServer* server;
    std::optional<std::uint64_t> written;
  } seen{&endless, std::nullopt};
  // G_PRIORITY_HIGH_IDLE is 100, so this runs at 120, between the default 0 and the default idle
  // 200. A body handled without pause at a more urgent priority would keep it from running.
  const guint other_work = g_idle_add_full(
      G_PRIORITY_HIGH_IDLE + 20,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<Seen*>(data);
        s->written = s->server->written.load();
        // Runs once and removes its own source.
        return G_SOURCE_REMOVE;
      },
      &seen, nullptr);
  Answer whole = run("fetch_read_body", {{"rid", sent.json()["rid"]}, {"wholeUpTo", kSize}});
  // If the callback has not run, its source still points to `seen` on this stack and has to go
  // before the test returns, so this comes ahead of the assertions that may end it. If it has run,
  // the source is already gone and removing it again would be an error.
  if (!seen.written) g_source_remove(other_work);
  ASSERT_TRUE(whole.ok) << whole.error();
  EXPECT_EQ(whole.body.size(), kSize + 1);
  ASSERT_TRUE(seen.written.has_value()) << "the other work waited for the whole body";
  // Half of the body is 64 MiB. The count is what the server wrote, which runs ahead of what the
  // client has read, so the limit leaves room for that.
  EXPECT_LT(*seen.written, kSize / 2) << "the other work waited for the body";
}

}  // namespace
}  // namespace qvn::plugins::test
