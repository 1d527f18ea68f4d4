/*
 * Exercises a Google sign-in on the local machine: the PKCE values, the loopback listener that
 * receives the redirect, and the plugin with a token endpoint served by libsoup. A sign-in puts
 * its URL in the opener's log, the test reads it there and sends the redirect like a browser, and
 * the plugin then exchanges the code at the token endpoint and answers. Listener and server need
 * the main loop, so blocking socket calls run on threads of their own while the test keeps the
 * loop turning.
 */
#include "plugins/google_auth/google_auth_plugin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <iterator>
#include <regex>
#include <thread>

#include "harness.h"
#include "plugins/google_auth/loopback.h"
#include "plugins/opener/opener_plugin.h"

namespace qvn::plugins::test {
namespace {

// Computes the S256 challenge separately from the plugin, so both the PKCE test and the token
// endpoint can compare against a second calculation.
std::string b64url_sha256(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  // 32 digest bytes encode to 44 characters, and EVP_EncodeBlock adds a NUL, so 64 leaves room.
  // Its return value excludes that NUL; cutting the single `=` then leaves 43 characters.
  std::string out(64, '\0');
  out.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, 32)));
  while (!out.empty() && out.back() == '=') out.pop_back();
  // Swaps the two characters that differ between plain base64 and the URL form.
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

// What a browser would do with the redirect: one GET to the loopback address, on a thread of
// its own so the main loop keeps running. Answers the response's text, or "" when refused.
std::future<std::string> browser_get(int port, std::string target) {
  // The explicit launch policy matters: a deferred task would never report itself ready to
  // wait_for() below. Port and target are copied, so the thread does not depend on the caller's
  // variables.
  return std::async(std::launch::async, [port, target] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      // The target goes out as given, so anything that needs escaping has to be escaped by the
      // caller.
      const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
      ::send(fd, request.data(), request.size(), 0);
      char buffer[4096];
      // Reads until the other side closes or an error occurs. The whole page is returned only
      // because the listener ends the connection after answering.
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
  });
}

// Polls without blocking so that the main loop, which has to serve the thread's request, keeps
// running; calling get() straight away would stall both sides. It takes the value out, so a future
// can be passed here only once.
template <typename T>
T wait_for(std::future<T>& f) {
  EXPECT_TRUE(
      spin_until([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  return f.get();
}

// Finds the parameter only after `?` or `&`, so `state` is not matched at the end of a longer
// name, and returns it unescaped. A missing parameter or a malformed escape gives an empty text.
// `+` is not turned into a space, so the scope check below expects `%20` between the names. `name`
// is used as part of a pattern and must hold no special characters.
std::string query_value(const std::string& url, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(url, m, std::regex("[?&]" + name + "=([^&]*)"))) return {};
  char* raw = g_uri_unescape_string(m[1].str().c_str(), nullptr);
  std::string value = raw ? raw : "";
  g_free(raw);
  return value;
}

TEST(Pkce, VerifierChallengeAndStateAreFreshAndWellFormed) {
  auto a = google::make_pkce();
  auto b = google::make_pkce();
  // 32 bytes in unpadded base64url take 43 characters and 16 bytes take 22; the character class
  // also rules out `+`, `/` and `=`.
  EXPECT_TRUE(std::regex_match(a.verifier, std::regex("[A-Za-z0-9_-]{43}")));
  EXPECT_TRUE(std::regex_match(a.state, std::regex("[A-Za-z0-9_-]{22}")));
  EXPECT_EQ(a.challenge, b64url_sha256(a.verifier));
  EXPECT_NE(a.verifier, b.verifier);
  EXPECT_NE(a.state, b.state);
}

TEST(LoopbackListener, TakesOneRequestChecksItsStateAndCloses) {
  const struct {
    std::string target;
    std::optional<std::string> code;
  } cases[] = {
      {"/?code=the-code&state=right", "the-code"},
      {"/?code=the-code&state=wrong", std::nullopt},
      {"/?code=the-code", std::nullopt},
      {"/?error=access_denied&state=right", std::nullopt},
  };
  // A listener serves one request and then closes, so each case needs its own.
  for (const auto& c : cases) {
    google::LoopbackListener listener;
    // Two layers: the optional tells whether the callback has run, the expected inside it whether
    // it brought a code or an error. That is why the code is read with two dereferences below.
    std::optional<std::expected<std::string, std::string>> outcome;
    ASSERT_TRUE(listener.start("right", [&](auto o) { outcome = std::move(o); }));
    EXPECT_TRUE(listener.redirect_uri().starts_with("http://127.0.0.1:"));
    auto page = browser_get(listener.port(), c.target);
    const std::string answer = wait_for(page);
    ASSERT_TRUE(spin_until([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->has_value(), c.code.has_value()) << c.target;
    if (c.code) {
      EXPECT_EQ(**outcome, *c.code);
    }
    EXPECT_TRUE(answer.starts_with(c.code ? "HTTP/1.1 200" : "HTTP/1.1 400")) << answer;
    // Closed after the one request: nothing listens on the port any more.
    auto second = browser_get(listener.port(), "/?code=x&state=right");
    // An empty answer means that the connection was refused or closed without a reply, even though
    // this second request carries the right state.
    EXPECT_EQ(wait_for(second), "");
  }
}

// A client that connects and sends nothing. `closed_by_listener` becomes ready with true when the
// listener closes the connection (a read sees its end); a read waits 30 s at most, so a listener
// that never closes it fails the test instead of hanging it.
struct SilentClient {
  int fd = -1;
  std::future<bool> closed_by_listener;

  explicit SilentClient(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Without a limit, a connection left open would block the thread in recv() for good, and the
    // destructor, which waits for that thread, with it.
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The descriptor is copied into the closure, so the thread does not touch the object. recv()
    // gives 0 for an orderly end and -1 on a timeout or error, so only a real close by the
    // listener counts as true.
    closed_by_listener = std::async(std::launch::async, [fd = fd] {
      char byte;
      return ::recv(fd, &byte, 1, 0) == 0;
    });
  }
  // The thread must be done before the descriptor is closed, or its number could be reused while
  // recv() still works on it. After wait_for() has taken the result the future is no longer valid,
  // and there is nothing left to wait for.
  ~SilentClient() {
    if (closed_by_listener.valid()) closed_by_listener.wait();
    ::close(fd);
  }
};

TEST(LoopbackListener, ASilentClientNeitherKeepsTheRedirectOutNorOutlivesTheFlow) {
  google::LoopbackListener listener;
  std::optional<std::expected<std::string, std::string>> outcome;
  ASSERT_TRUE(listener.start("right", [&](auto o) { outcome = std::move(o); }));
  SilentClient silent(listener.port());
  // Makes sure the listener has taken the silent connection before the redirect is sent; otherwise
  // the redirect might simply have come first and the test would prove nothing.
  ASSERT_TRUE(spin_until([&] { return listener.waiting() == 1; }));

  auto page = browser_get(listener.port(), "/?code=the-code&state=right");
  EXPECT_TRUE(wait_for(page).starts_with("HTTP/1.1 200")) << "the redirect got through";
  ASSERT_TRUE(spin_until([&] { return outcome.has_value(); }));
  EXPECT_EQ(outcome->value_or(""), "the-code");
  EXPECT_TRUE(wait_for(silent.closed_by_listener)) << "the silent connection ends with the flow";
  // Once the redirect has decided the flow, the listener keeps no connection, not even one that
  // never sent a byte.
  EXPECT_EQ(listener.waiting(), 0u);
}

TEST(LoopbackListener, AClientTooSlowToSendItsRequestIsClosedAndTheFlowGoesOn) {
  google::LoopbackListener listener;
  std::optional<std::expected<std::string, std::string>> outcome;
  // The extra argument, which the other tests leave at its default, shortens the time a client
  // gets, so the close comes well before the client's own 30 s read limit.
  ASSERT_TRUE(listener.start("right", [&](auto o) { outcome = std::move(o); }, 200));
  SilentClient slow(listener.port());
  EXPECT_TRUE(wait_for(slow.closed_by_listener));
  EXPECT_FALSE(outcome.has_value()) << "a connection that sent nothing decides nothing";
  EXPECT_TRUE(listener.listening());
  EXPECT_EQ(listener.waiting(), 0u);

  // The same port still takes the redirect, so dropping a slow client must not count as the
  // listener's one request.
  auto page = browser_get(listener.port(), "/?code=later&state=right");
  EXPECT_TRUE(wait_for(page).starts_with("HTTP/1.1 200"));
  ASSERT_TRUE(spin_until([&] { return outcome.has_value(); }));
  EXPECT_EQ(outcome->value_or(""), "later");
}

TEST(LoopbackListener, ClosingItClosesEveryConnection) {
  google::LoopbackListener listener;
  bool called = false;
  ASSERT_TRUE(listener.start("right", [&](auto) { called = true; }));
  SilentClient a(listener.port());
  SilentClient b(listener.port());
  // Both connections have to be taken before close(), since the test is about ending connections
  // the listener already holds.
  ASSERT_TRUE(spin_until([&] { return listener.waiting() == 2; }));
  listener.close();
  EXPECT_TRUE(wait_for(a.closed_by_listener));
  EXPECT_TRUE(wait_for(b.closed_by_listener));
  // Closing from outside ends the flow quietly: the callback is not run with an error.
  EXPECT_FALSE(called);
  EXPECT_FALSE(listener.listening());
}

// Sets up an app with the opener plugin and a token endpoint on a free local port, then points the
// Google plugin at it. Tests start a sign-in through sign_in_with(), and on_token() plays the
// endpoint.
class GoogleAuthPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the opener plugin is made and started, so that the log file is in place as the
    // destination for opened addresses by then.
    env_.emplace(kOpenerLogVariable, log_.string());
    shell::AppParts parts;
    parts.context.identifier = "com.quorvane.cloud";
    parts.options.automation = true;
    shell::Scope opener_scope;
    // The sign-in page is opened through the opener, whose scope has to admit it; the test's own
    // address is plain http, so https alone would not do.
    for (const char* p : {"http://*", "https://*"}) opener_scope.allow.push_back(Json{{"url", p}});
    parts.context.capabilities.global_scopes["opener"] = opener_scope;
    parts.plugins.push_back(make_opener_plugin());
    app_ = std::make_unique<shell::App>(std::move(parts));
    app_->plugin("opener")->start(*app_);

    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, "/token", on_token, this, nullptr);
    GError* error = nullptr;
    // Port 0 lets the system choose a free one, so the real number has to be read back from the
    // server before the endpoint addresses can be built.
    ASSERT_TRUE(soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error));
    GSList* uris = soup_server_get_uris(server_);
    const int port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    plugin_ = make_google_auth_plugin({origin + "/auth", origin + "/token", ""});
  }
  void TearDown() override {
    // The plugin goes first, while the server it talks to still exists. The server must go before
    // the fixture does, because its handler holds a plain pointer to this object.
    plugin_.reset();
    g_object_unref(server_);
  }

  static void on_token(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*,
                       gpointer self) {
    auto* t = static_cast<GoogleAuthPluginTest*>(self);
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    GBytes* bytes = soup_message_body_flatten(body);
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // Copied with its length before the bytes are released. The list also counts the requests,
    // which later shows which flows got as far as this endpoint.
    t->forms_.emplace_back(data ? data : "", size);
    g_bytes_unref(bytes);
    GHashTable* form = soup_form_decode(t->forms_.back().c_str());
    auto field = [&](const char* name) {
      // A field that is absent reads as an empty text, so a request lacking one fails the
      // comparison instead of dereferencing null.
      const char* v = static_cast<const char*>(g_hash_table_lookup(form, name));
      return std::string(v ? v : "");
    };
    Json answer;
    guint status = 200;
    // Grants a code only if the verifier hashes to the challenge seen in the opened URL, which
    // ties this request to the sign-in that began it.
    if (field("grant_type") == "authorization_code" && field("code") == kCode &&
        b64url_sha256(field("code_verifier")) == t->challenge_ && field("client_id") == kClient) {
      answer = {{"id_token", kIdToken},
                {"access_token", "access-1"},
                {"refresh_token", kRefresh},
                {"expires_in", 3599}};
    } else if (field("grant_type") == "refresh_token" && field("refresh_token") == kRefresh) {
      // Carries no new refresh token, so a plugin that wants to refresh again has to hold on to
      // the one it has.
      answer = {{"id_token", std::string(kIdToken) + "-refreshed"}, {"expires_in", 3599}};
    } else {
      status = 400;
      // Repeats the submitted code on purpose: if the plugin passed the description on, the code
      // would show up in its error or in the log, where the last test looks for it.
      answer = {{"error", "invalid_grant"}, {"error_description", "echoes " + field("code")}};
    }
    g_hash_table_unref(form);
    const std::string text = answer.dump();
    soup_server_message_set_status(msg, status, nullptr);
    // The text is a local variable, so libsoup is told to make its own copy.
    soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, text.data(),
                                     text.size());
  }

  // Waits until the opener has logged an address, reopening the file on each try because it may
  // not exist yet. The log is removed afterwards; a second sign-in would otherwise read the first
  // one's URL again.
  std::string opened_url() {
    std::string url;
    EXPECT_TRUE(spin_until([&] {
      std::ifstream in(log_);
      std::getline(in, url);
      return !url.empty();
    }));
    std::filesystem::remove(log_);
    return url;
  }

  // Starts sign_in, plays the browser with `code` (and the right or a wrong state), answers.
  Answer sign_in_with(const std::string& code, bool right_state = true) {
    std::optional<Answer> answer;
    shell::Responder reply(
        [&](shell::Response r) { answer = Answer{r.ok, r.content_type, r.body}; });
    shell::Request request = json_request(
        {{"payload", {{"clientId", kClient}, {"scopes", {"openid", "email", "profile"}}}}});
    // Returns while the flow is still open. The answer arrives through the callback, which refers
    // to the local `answer`, hence the wait near the end.
    EXPECT_TRUE(plugin_->handle(*app_, "sign_in", request, {}, reply));
    const std::string url = opened_url();
    EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
    EXPECT_EQ(query_value(url, "response_type"), "code");
    EXPECT_EQ(query_value(url, "code_challenge_method"), "S256");
    EXPECT_EQ(query_value(url, "scope"), "openid email profile");
    EXPECT_EQ(query_value(url, "client_id"), kClient);
    // Has to be stored before the redirect is sent, since on_token() compares against it as soon
    // as the plugin passes the code on.
    challenge_ = query_value(url, "code_challenge");
    const std::string redirect = query_value(url, "redirect_uri");
    const int port = std::stoi(redirect.substr(std::string("http://127.0.0.1:").size()));
    const std::string state = right_state ? query_value(url, "state") : "forged";
    auto page = browser_get(port, "/?code=" + code + "&state=" + state);
    wait_for(page);
    EXPECT_TRUE(spin_until([&] { return answer.has_value(); }));
    return answer.value_or(Answer{});
  }

  // The code and token values are distinctive texts, so that a search through the log or an answer
  // finds them if they leak.
  static constexpr char kClient[] =
      "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com";
  static constexpr char kCode[] = "4/secret-authorisation-code";
  static constexpr char kIdToken[] = "eyJ.secret-id-token.sig";
  static constexpr char kRefresh[] = "1//secret-refresh-token";

  TempDir tmp_;
  // Built from `tmp_`, so it has to stay declared after it.
  std::filesystem::path log_ = tmp_.path() / "opened.txt";
  std::optional<ScopedEnv> env_;
  std::unique_ptr<shell::App> app_;
  SoupServer* server_ = nullptr;
  std::unique_ptr<shell::Plugin> plugin_;
  std::vector<std::string> forms_;
  std::string challenge_;
};

// Each wrong argument is named in the error together with the full command. The last row has no
// payload at all and still gets as far as the sign-in check, so the payload may be left out when
// refreshing.
TEST_F(GoogleAuthPluginTest, ChecksItsArguments) {
  const struct {
    const char* command;
    Json args;
    const char* error;
  } cases[] = {
      {"sign_in", Json::object(),
       "invalid args `payload` for command `plugin:google-auth|sign_in`: expected an object"},
      {"sign_in",
       {{"payload", {{"clientId", 7}}}},
       "invalid args `clientId` for command `plugin:google-auth|sign_in`: expected a text"},
      {"sign_in",
       {{"payload", {{"clientId", kClient}, {"scopes", "openid"}}}},
       "invalid args `scopes` for command `plugin:google-auth|sign_in`: expected a list of texts"},
      {"refresh_token",
       {{"payload", 3}},
       "invalid args `payload` for command `plugin:google-auth|refresh_token`: expected an object"},
      {"refresh_token", Json::object(), "Not signed in with Google."},
  };
  for (const auto& c : cases) {
    Answer a = call(*plugin_, *app_, c.command, json_request(c.args));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error(), c.error);
  }
  EXPECT_EQ(call(*plugin_, *app_, "revoke", json_request(Json::object())).error(),
            "no such command");
}

TEST_F(GoogleAuthPluginTest, SignsInRefreshesAndSignsOutWithoutLoggingASecret) {
  // Everything written to the error stream during the flows, where GLib's log lands as well.
  fflush(stderr);
  // Keeps the real error stream so it can be put back. The ASSERTs of this test stand after that
  // point, because one that returned early would leave the stream pointing at the file.
  const int saved = ::dup(2);
  const auto captured = tmp_.path() / "stderr.txt";
  const int fd = ::open(captured.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ::dup2(fd, 2);

  // Three requests should reach the token endpoint in this sequence: this refused code, the
  // accepted one and the refresh. The forged redirect and the refresh after signing out are both
  // stopped earlier.
  Answer refused = sign_in_with("4/another-code");
  Answer forged = sign_in_with(kCode, /*right_state=*/false);
  Answer signed_in = sign_in_with(kCode);
  Answer refreshed =
      call(*plugin_, *app_, "refresh_token", json_request({{"payload", {{"clientId", kClient}}}}));
  // Signing out has to drop the stored refresh token, which the next call shows by failing where
  // the one before succeeded.
  Answer out = call(*plugin_, *app_, "sign_out", json_request(Json::object()));
  Answer after = call(*plugin_, *app_, "refresh_token", json_request(Json::object()));

  fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(fd);

  EXPECT_EQ(refused.error(), "Google sign-in failed at the token endpoint (invalid_grant)");
  EXPECT_EQ(forged.error(), "the sign-in answer did not come from this sign-in");
  ASSERT_TRUE(signed_in.ok) << signed_in.body;
  EXPECT_EQ(signed_in.json()["idToken"], kIdToken);
  // The refresh token stays inside the plugin: the caller gets neither the member nor the value
  // under some other name.
  EXPECT_FALSE(signed_in.json().contains("refreshToken"));
  EXPECT_FALSE(signed_in.body.find(kRefresh) != std::string::npos);
  ASSERT_TRUE(refreshed.ok) << refreshed.body;
  EXPECT_EQ(refreshed.json()["idToken"], std::string(kIdToken) + "-refreshed");
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(after.error(), "Not signed in with Google.");
  // The forged redirect never reached the token endpoint.
  EXPECT_EQ(forms_.size(), 3u);

  std::ifstream in(captured);
  const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* secret : {kCode, "4/another-code", kIdToken, kRefresh}) {
    EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
  }
  // The error answers are searched as well, since the endpoint put the refused code into its
  // description and the forged redirect carried a valid one.
  for (const Answer* a : {&refused, &forged}) {
    for (const char* secret : {kCode, "4/another-code"})
      EXPECT_EQ(a->body.find(secret), std::string::npos);
  }
}

}  // namespace
}  // namespace qvn::plugins::test
