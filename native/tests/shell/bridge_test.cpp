/*
 * Sends requests through the call bridge to an app that has one recording plugin and one native
 * handler, and checks the answers. A request first has to pass the checks on its sender, key,
 * method and name. Plugin calls then need a grant from the capability data before they reach the
 * plugin, while other names go to the handler. Both record what reached them, so a test can tell a
 * refused call from one that ran and failed. Answers come back through a callback, at once or
 * later.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <new>
#include <optional>

#include "shell/app.h"

namespace qvn::shell {
namespace {

constexpr char kKey[] = "0123456789abcdef0123456789abcdef";

// Records what reached it; keeps the reply when asked to answer later.
class EchoPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "echo"; }
  bool handle(App&, std::string_view command, Request& request, const ScopeSet& scopes,
              Responder& reply) override {
    // Recorded before any branch, so an empty `seen_command` proves that the plugin was not called
    // at all.
    seen_command = std::string(command);
    seen_scopes = scopes.command.size();
    if (command == "later") {
      // Moving the responder out lets handle() return without an answer. From then on, the plugin
      // decides when the reply is used or destroyed.
      kept.emplace(std::move(reply));
      return true;
    }
    if (command == "exhaust") throw std::bad_alloc();
    if (command == "say") {
      reply.ok_json(request.json_args());
      return true;
    }
    // False tells the caller that the command is unknown, which the page sees as "not found".
    return false;
  }
  std::string seen_command;
  std::size_t seen_scopes = 0;
  std::optional<Responder> kept;
};

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The grants are uneven on purpose: "missing" is granted but EchoPlugin does not know it,
    // "nobody" names a plugin that is not registered, and "shout", used further down, has no
    // grant. Only "say" refers to a command scope.
    auto caps = parse_capabilities(R"({
      "grants": {
        "plugin:echo|say": [{"windows": ["main"], "webviews": [], "origin": "local", "scope": 1}],
        "plugin:echo|later": [{"windows": ["main"], "webviews": [], "origin": "local"}],
        "plugin:echo|exhaust": [{"windows": ["main"], "webviews": [], "origin": "local"}],
        "plugin:echo|missing": [{"windows": ["main"], "webviews": [], "origin": "local"}],
        "plugin:nobody|here": [{"windows": ["main"], "webviews": [], "origin": "local"}]
      },
      "commandScopes": {"1": {"allow": [{"url": "https://example.test/*"}], "deny": []}},
      "globalScopes": {}
    })",
                                   "/home/test");
    ASSERT_TRUE(caps.has_value()) << caps.error();
    AppParts parts;
    parts.context.identifier = "com.quorvane.cloud";
    parts.context.capabilities = std::move(*caps);
    auto plugin = std::make_unique<EchoPlugin>();
    // The plain pointer is taken before ownership moves into the app's parts, and it is valid only
    // as long as the app keeps the plugin.
    echo = plugin.get();
    parts.plugins.push_back(std::move(plugin));
    parts.invoke_handler = [this](App&, Request& request, Responder& reply) {
      if (request.command == "native_exhaust") throw std::bad_alloc();
      if (request.command != "native_echo") return false;
      handled = request.command;
      raw = request.raw;
      reply.ok_json_text(request.body.empty() ? "null" : request.body);
      return true;
    };
    app = std::make_unique<App>(std::move(parts));
    bridge = std::make_unique<CallBridge>(*app, kKey);
  }

  // Builds a request that passes every check, with the key, the origin, the main view and the page
  // address all in place. Tests then spoil one part, so a refusal has a single cause.
  static BridgeRequest call(std::string command_path, std::string body = "{}") {
    BridgeRequest r;
    r.method = "POST";
    r.path = "/" + std::move(command_path);
    r.headers = {{"content-type", "application/json"},
                 {std::string(kInvokeKeyHeader), kKey},
                 {"origin", "quorvane://localhost"}};
    r.body = std::move(body);
    r.from_main_view = true;
    r.page_uri = "quorvane://localhost/dashboard";
    return r;
  }

  // Works only for commands that answer before handle() returns, because the callback writes to a
  // local variable. Tests of late answers call handle() themselves.
  BridgeResponse send(BridgeRequest request) {
    std::optional<BridgeResponse> answer;
    bridge->handle(std::move(request), [&](BridgeResponse r) { answer = std::move(r); });
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(BridgeResponse{0, "", "", {}});
  }

  // The bridge is built on a reference to the app. Being declared after it, it is destroyed first.
  std::unique_ptr<App> app;
  std::unique_ptr<CallBridge> bridge;
  EchoPlugin* echo = nullptr;
  std::string handled;
  bool raw = false;
};

TEST_F(BridgeTest, RefusesCallsThatDoNotComeFromTheWindowsOwnPage) {
  struct Case {
    const char* what;
    void (*spoil)(BridgeRequest&);
    int status;
    const char* text;
  };
  const Case cases[] = {
      {"another web view", [](BridgeRequest& r) { r.from_main_view = false; }, 403,
       "\"calls are accepted only from the application's own page\""},
      {"a page of another origin", [](BridgeRequest& r) { r.page_uri = "https://elsewhere.test/"; },
       403, "\"calls are accepted only from the application's own page\""},
      {"another Origin header", [](BridgeRequest& r) { r.headers["origin"] = "null"; }, 403,
       "\"calls are accepted only from the application's own page\""},
      {"no invoke key", [](BridgeRequest& r) { r.headers.erase(std::string(kInvokeKeyHeader)); },
       403, "\"missing or wrong invoke key\""},
      {"a wrong key", [](BridgeRequest& r) { r.headers[std::string(kInvokeKeyHeader)] = "x"; }, 403,
       "\"missing or wrong invoke key\""},
      {"a key one letter off",
       [](BridgeRequest& r) {
         // Same length and same letters, with only the last one in upper case, so the comparison
         // must be exact.
         r.headers[std::string(kInvokeKeyHeader)] = "0123456789abcdef0123456789abcdeF";
       },
       403, "\"missing or wrong invoke key\""},
      {"a GET", [](BridgeRequest& r) { r.method = "GET"; }, 405,
       "\"calls must be POST requests, not GET\""},
      {"a malformed name", [](BridgeRequest& r) { r.path = "/native%zzecho"; }, 400,
       "\"malformed command name in /native%zzecho\""},
  };
  for (const Case& c : cases) {
    // A fresh request for each case keeps one case's damage out of the next.
    BridgeRequest request = call("native_echo");
    c.spoil(request);
    BridgeResponse r = send(std::move(request));
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.body, c.text) << c.what;
  }
  EXPECT_TRUE(handled.empty()) << "no refused call may reach a command";
}

TEST_F(BridgeTest, AnswersPreflightsOfItsOwnPage) {
  BridgeRequest request = call("native_echo");
  request.method = "OPTIONS";
  request.headers.erase(std::string(kInvokeKeyHeader));  // a preflight carries no key
  BridgeResponse r = send(std::move(request));
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.headers.at("Access-Control-Allow-Origin"), "quorvane://localhost");
}

TEST_F(BridgeTest, HandsNativeCommandsToTheHandlerWithTheirBody) {
  BridgeResponse r = send(call("native_echo", R"({"id":7})"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "application/json");
  EXPECT_EQ(r.body, R"({"id":7})");
  EXPECT_FALSE(raw);

  // The explicit length keeps the bytes after the leading NUL, where a plain literal would give an
  // empty body.
  BridgeRequest bytes = call("native_echo", std::string("\x00\x01", 2));
  bytes.headers["content-type"] = "application/octet-stream";
  send(std::move(bytes));
  EXPECT_TRUE(raw);
}

TEST_F(BridgeTest, UnknownCommandsGetTheNotFoundError) {
  // Names must match exactly. The first one ends in a space, sent as %20, and the error has to
  // show the decoded name with that space.
  for (const char* name : {"backup_status ", "Native_echo", "nope"}) {
    BridgeResponse r =
        send(call(std::string(name) == "backup_status " ? "backup_status%20" : name));
    EXPECT_EQ(r.status, 400) << name;
    EXPECT_EQ(r.body, Json("command " + std::string(name) + " not found").dump());
  }
}

TEST_F(BridgeTest, RoutesGrantedPluginCallsWithTheirScopes) {
  // %3A is ':' and %7C is '|', so the path decodes to plugin:echo|say. The grant points to scope
  // 1, which is the one entry counted below.
  BridgeResponse r = send(call("plugin%3Aecho%7Csay", R"({"a":1})"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"a":1})");
  EXPECT_EQ(echo->seen_command, "say");
  EXPECT_EQ(echo->seen_scopes, 1u);
}

TEST_F(BridgeTest, RefusesUngrantedPluginCallsBeforeThePluginRuns) {
  BridgeResponse r = send(call("plugin%3Aecho%7Cshout"));
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("plugin:echo|shout not allowed"), std::string::npos) << r.body;
  EXPECT_TRUE(echo->seen_command.empty());
}

TEST_F(BridgeTest, GrantedRoutesWithoutACommandAreNotFound) {
  // The two ways to get there, a plugin that turns the command down and a plugin that does not
  // exist, give the same kind of answer.
  EXPECT_EQ(send(call("plugin%3Aecho%7Cmissing")).body,
            "\"command plugin:echo|missing not found\"");
  EXPECT_EQ(send(call("plugin%3Anobody%7Chere")).body, "\"command plugin:nobody|here not found\"");
}

TEST_F(BridgeTest, PluginsMayAnswerLaterAndADroppedReplyStillAnswers) {
  std::optional<BridgeResponse> answer;
  bridge->handle(call("plugin%3Aecho%7Clater"), [&](BridgeResponse r) { answer = std::move(r); });
  EXPECT_FALSE(answer.has_value());
  // The answer arrives inside this call, so it can be checked on the next line without waiting.
  echo->kept->ok_bytes(std::string("\x01\x02", 2));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->content_type, "application/octet-stream");
  EXPECT_EQ(answer->body, std::string("\x01\x02", 2));

  // Cleared so that the check below can only be met by the second call's answer.
  answer.reset();
  bridge->handle(call("plugin%3Aecho%7Clater"), [&](BridgeResponse r) { answer = std::move(r); });
  echo->kept.reset();  // the plugin lost it without answering
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 400);
}

TEST_F(BridgeTest, MemoryRunningOutInACommandIsAnErrorAnswer) {
  EXPECT_EQ(send(call("plugin%3Aecho%7Cexhaust")).body, "\"plugin:echo|exhaust: out of memory\"");
  EXPECT_EQ(send(call("native_exhaust")).body, "\"native_exhaust: out of memory\"");
  // The same bridge must go on serving calls after both exceptions.
  BridgeResponse after = send(call("native_echo", R"({"id":8})"));
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body, R"({"id":8})");
}

TEST(Origin, IsSchemeAndHostInLowerCase) {
  EXPECT_EQ(origin_of("quorvane://localhost/dashboard?x#y"), "quorvane://localhost");
  EXPECT_EQ(origin_of("QUORVANE://LocalHost"), "quorvane://localhost");
  // The host is taken up to the slash, so one that merely starts with "localhost" remains a
  // different origin.
  EXPECT_EQ(origin_of("quorvane://localhost.evil.test/"), "quorvane://localhost.evil.test");
  // There is no "//" and no host here, so no origin can be formed.
  EXPECT_EQ(origin_of("about:blank"), "");
}

}  // namespace
}  // namespace qvn::shell
