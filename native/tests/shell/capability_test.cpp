// The capability data as shipped, the checker over it, and the URL and path matchers.
#include "shell/capability.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace qvn::shell {
namespace {

using nlohmann::json;

// A file that cannot be opened records a non-fatal failure and yields an empty string, so the
// caller carries on. In load() that empty text then fails to parse, and one missing file shows up
// as several failures. Binary mode keeps the bytes as they are on disk.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Two levels up from the fixtures folder, so the tests read the project's own config files and not
// copies of them. An edit to capabilities.json or profiles/local.json can fail tests here.
const std::string kConfigDir = std::string(QVN_TEST_FIXTURES) + "/../../config";
const std::string kHome = "/home/u";

// A profile with real-looking hosts, so the host rules are exercised on domain names.
const std::map<std::string, std::string> kTestProfile = {
    {"webOrigin", "https://quorvane.example"},
    {"serviceSubdomains", "https://*.quorvane.example"},
    {"bucketOrigin", "https://bucket.storage.example"},
};

// Substitution has to come before parsing, because parse_capabilities refuses a pattern that still
// holds a "${...}" placeholder. The function returns a value, so it can use only the EXPECT
// macros: a fatal ASSERT needs a function returning void. On failure it hands back empty
// Capabilities and the calling test goes on with those.
Capabilities load(const std::map<std::string, std::string>& profile) {
  auto text = substitute_placeholders(read_file(kConfigDir + "/capabilities.json"), profile);
  // The streamed operand is evaluated only when the expectation fails, so error() is not called on
  // an expected that holds a value. The same holds for the other checks here that stream error().
  EXPECT_TRUE(text.has_value()) << text.error();
  auto caps = parse_capabilities(text.value_or(""), kHome);
  EXPECT_TRUE(caps.has_value()) << caps.error();
  return caps.value_or(Capabilities{});
}

// The fields are window label, webview label and origin, in that order. The two labels are equal
// here, so a test that must tell them apart builds its own Caller.
const Caller kMain{"main", "main", CallerOrigin::kLocal};

// The granted commands, written out independently of the data: route -> command scope numbers.
std::map<std::string, std::vector<int>> expected_grants() {
  // An empty list means the command is granted but brings no command scope. A Grant holds at most
  // one scope number, so {6, 9} stands for two grants on one route. The order counts, since
  // AdmitsEveryGrantedRouteWithItsScopes compares the resulting scopes as vectors.
  std::map<std::string, std::vector<int>> out = {
      {"plugin:http|fetch", {1}},
      {"plugin:http|fetch_cancel", {2}},
      {"plugin:http|fetch_send", {3}},
      {"plugin:http|fetch_read_body", {4}},
      {"plugin:http|fetch_cancel_body", {5}},
      {"plugin:fs|create", {7}},
      {"plugin:fs|exists", {}},
      {"plugin:fs|mkdir", {}},
      {"plugin:fs|open", {9}},
      {"plugin:fs|read_dir", {}},
      {"plugin:fs|read_file", {10}},
      {"plugin:fs|read_text_file", {8}},
      {"plugin:fs|read_text_file_lines", {}},
      {"plugin:fs|read_text_file_lines_next", {}},
      {"plugin:fs|remove", {}},
      {"plugin:fs|write", {6, 9}},
      {"plugin:fs|write_file", {9}},
      {"plugin:fs|scope-app-index", {}},
      {"plugin:fs|scope-app-recursive", {}},
  };
  // Plugin name to command names, for routes granted without a command scope. A plugin listed here
  // may still have a global scope, as opener does. A command newly granted in the data must be
  // added here or in the map above, or the route comparison fails.
  const std::map<std::string, std::vector<std::string>> unscoped = {
      {"dialog", {"message", "open", "save"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"share-sheet", {"can_share", "cleanup", "share"}},
      {"google-auth", {"refresh_token", "sign_in", "sign_out"}},
      {"webauthn", {"authenticate", "cancel", "register", "select_key", "send_pin"}},
      {"m3", {"bar_color", "colors", "insets"}},
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
        "shell_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "theme",
        "title"}},
  };
  // Builds the full route, for example "app" and "name" become "plugin:app|name" with no scope
  // numbers. The assignment replaces an existing entry, so a plugin with scoped commands, such as
  // http or fs, belongs in the first map only.
  for (const auto& [plugin, commands] : unscoped) {
    for (const auto& c : commands) out["plugin:" + plugin + "|" + c] = {};
  }
  return out;
}

TEST(CapabilityData, RoutesAreExactlyTheGrantedCommands) {
  Capabilities caps = load(kTestProfile);
  // Comparing whole sets catches both directions: a route in the data that is not listed above,
  // and a listed route that the data lacks.
  std::set<std::string> have, want;
  for (const auto& [route, _] : caps.grants) have.insert(route);
  for (const auto& [route, _] : expected_grants()) want.insert(route);
  EXPECT_EQ(have, want);
}

// Grants can hold patterns such as "*" or "main-*", so the window list is compared with the
// literal "main" and must have no second element. The loop passes on an empty grant map; the route
// comparison above is what rules that out.
TEST(CapabilityData, EveryGrantIsMainWindowLocalOriginNoWebview) {
  Capabilities caps = load(kTestProfile);
  for (const auto& [route, grants] : caps.grants) {
    for (const Grant& g : grants) {
      EXPECT_EQ(g.windows, std::vector<std::string>{"main"}) << route;
      EXPECT_TRUE(g.webviews.empty()) << route;
      EXPECT_EQ(g.origin, CallerOrigin::kLocal) << route;
    }
  }
}

TEST(CapabilityData, ScopesHoldTheHttpPatternsAndTheDownloadsFolder) {
  Capabilities caps = load(kTestProfile);
  const Scope http{
      {json{{"url", "https://*.quorvane.example"}}, json{{"url", "https://quorvane.example/*"}},
       json{{"url", "https://bucket.storage.example/*"}}},
      {}};
  // The expected path has the home folder already filled in from kHome, since parse_capabilities
  // resolves "$HOME" while loading and not at check time.
  const Scope downloads{{json{{"path", "/home/u/Downloads/*"}}}, {}};
  std::map<int, Scope> want;
  for (int n = 1; n <= 5; ++n) want[n] = http;
  for (int n = 6; n <= 10; ++n) want[n] = downloads;
  // Map equality also fails on an extra scope: with numbers 1 to 10 expected, an unlisted scope 11
  // in the data would be reported.
  EXPECT_EQ(caps.command_scopes, want);

  // With the size fixed at 2, finding "fs" and "opener" below proves that no third plugin has a
  // global scope. The check is fatal so that a wrong count stops the test before the at() calls,
  // which throw on a missing key.
  ASSERT_EQ(caps.global_scopes.size(), 2u);
  // The checker hands a plugin's global scope to every command of that plugin. An allow entry here
  // would therefore widen all fs commands at once, including those that FsDefaultSetReachesNoPath
  // expects to reach nothing.
  EXPECT_EQ(caps.global_scopes.at("fs"), Scope{});
  EXPECT_EQ(caps.global_scopes.at("opener"),
            (Scope{{json{{"url", "mailto:*"}}, json{{"url", "tel:*"}}, json{{"url", "http://*"}},
                    json{{"url", "https://*"}}},
                   {}}));
}

TEST(CapabilityCheck, AdmitsEveryGrantedRouteWithItsScopes) {
  Capabilities caps = load(kTestProfile);
  CapabilityChecker checker(caps);
  for (const auto& [route, numbers] : expected_grants()) {
    auto scopes = checker.check(route, kMain);
    // Fatal, because the lines below dereference scopes. A failure ends the whole test, so the
    // routes after the failing one are not tried in that run.
    ASSERT_TRUE(scopes.has_value()) << route << ": " << scopes.error();
    std::vector<Scope> want;
    // The scope numbers are resolved to the scopes themselves, because the checker returns
    // contents and not numbers. For "plugin:fs|write" the result must be scope 6 followed by scope
    // 9.
    for (int n : numbers) want.push_back(caps.command_scopes.at(n));
    EXPECT_EQ(scopes->command, want) << route;
    // The prefix "plugin:" is 7 characters long. In "plugin:fs|write" the bar is at index 9, so
    // the length is 9 - 7 = 2 and the result is "fs".
    std::string plugin = route.substr(7, route.find('|') - 7);
    auto global = caps.global_scopes.find(plugin);
    // A plugin without a global scope must give an empty Scope, not an error, so the caller can
    // treat both cases alike.
    EXPECT_EQ(scopes->global, global == caps.global_scopes.end() ? Scope{} : global->second)
        << route;
  }
}

TEST(CapabilityCheck, RefusesCommandsWithoutGrant) {
  CapabilityChecker checker(load(kTestProfile));
  // Routes are compared exactly. A different case, a trailing space, a missing command or a
  // missing "plugin:" prefix all end in the same "has no grant" answer as an unknown command;
  // there is no separate error for a malformed route.
  for (const char* route :
       {"plugin:fs|read", "plugin:fs|seek", "plugin:fs|fstat", "plugin:fs|ftruncate",
        "plugin:fs|rename", "plugin:dialog|confirm", "plugin:dialog|ask", "plugin:shell|open",
        "plugin:http|", "plugin:|fetch", "plugin:http", "fetch", "PLUGIN:http|fetch",
        "plugin:http|fetch ", "plugin:HTTP|fetch", ""}) {
    auto r = checker.check(route, kMain);
    ASSERT_FALSE(r.has_value()) << route;
    EXPECT_EQ(r.error(), std::string(route) +
                             " not allowed on window \"main\" from the local origin: the command "
                             "has no grant");
  }
}

TEST(CapabilityCheck, RefusesOtherWindowsAndRemoteOrigins) {
  CapabilityChecker checker(load(kTestProfile));
  // The first caller has the right window but the wrong origin. The others have the right origin
  // and a label that is not exactly "main": another name, another case, an empty label, and a
  // longer label that merely starts with "main". The second and third keep "main" as the webview
  // label, which must not help, since the shipped grants name windows only.
  const Caller refused[] = {
      {"main", "main", CallerOrigin::kRemote},    {"other", "main", CallerOrigin::kLocal},
      {"Main", "main", CallerOrigin::kLocal},     {"", "", CallerOrigin::kLocal},
      {"main-2", "main-2", CallerOrigin::kLocal},
  };
  for (const auto& [route, _] : expected_grants()) {
    for (const Caller& caller : refused) {
      EXPECT_FALSE(checker.check(route, caller).has_value())
          << route << " window " << caller.window_label;
    }
  }
  // A route that has grants, none of which fits the caller, gets a different reason from a route
  // with no grant at all. The message names the window label and not the webview label, as the
  // next check shows with "other" and "main".
  EXPECT_EQ(checker.check("plugin:http|fetch", {"x", "x", CallerOrigin::kRemote}).error(),
            "plugin:http|fetch not allowed on window \"x\" from a remote origin: no grant admits "
            "this window and origin");
  EXPECT_EQ(checker.check("plugin:fs|write_file", {"other", "main", CallerOrigin::kLocal}).error(),
            "plugin:fs|write_file not allowed on window \"other\" from the local origin: no grant "
            "admits this window and origin");
}

// The HTTP plugin gets the URL scope on every one of its commands.
TEST(CapabilityCheck, HttpCommandsAdmitOnlyTheServiceHosts) {
  CapabilityChecker checker(load(kTestProfile));
  const struct {
    const char* url;
    bool admitted;
  } cases[] = {
      {"https://api.quorvane.example/apiv2/files", true},
      {"https://a.b.quorvane.example/x", true},
      {"https://quorvane.example/apiv2/signin", true},  // the web origin
      {"https://quorvane.example", true},               // empty path is "/"
      {"https://bucket.storage.example/k/o?X-Sig=1", true},
      {"https://blossom.primal.example/abc", false},  // a chat blob server
      {"https://storage.example/x", false},
      {"http://api.quorvane.example/apiv2", false},  // scheme
      {"https://quorvane.example:8443/x", false},    // port
      {"https://quorvane.example.evil.com/", false},
      {"https://evil.com/x.quorvane.example/", false},
      {"https://api.quorvane.example@evil.com/", false},
      {"wss://api.quorvane.example/", false},
  };
  // Each of these routes has its own scope number, 1 to 5, so a change to just one of the five
  // scopes is noticed.
  for (const char* route :
       {"plugin:http|fetch", "plugin:http|fetch_cancel", "plugin:http|fetch_send",
        "plugin:http|fetch_read_body", "plugin:http|fetch_cancel_body"}) {
    auto scopes = checker.check(route, kMain);
    ASSERT_TRUE(scopes.has_value()) << route;
    for (const auto& c : cases) {
      EXPECT_EQ(url_in_scope(*scopes, c.url), c.admitted) << route << " " << c.url;
    }
  }
}

// The local profile puts every host on loopback ports; its values must still form a tight scope.
TEST(CapabilityCheck, LocalProfileScopeAdmitsOnlyItsPorts) {
  json profile = json::parse(read_file(kConfigDir + "/profiles/local.json"));
  std::map<std::string, std::string> values;
  // Only the three values that load() needs are taken from the profile. A missing key or a value
  // that is not a string throws from the JSON library, which fails the test.
  for (const char* key : {"webOrigin", "serviceSubdomains", "bucketOrigin"}) {
    values[key] = profile.at(key).get<std::string>();
  }
  CapabilityChecker checker(load(values));
  auto scopes = checker.check("plugin:http|fetch", kMain);
  ASSERT_TRUE(scopes.has_value());
  const struct {
    const char* url;
    bool admitted;
  } cases[] = {
      {"http://api.localhost:47801/apiv2/x", true},
      {"http://127.0.0.1:47801/apiv2/files", true},
      {"http://127.0.0.1:47802/bucket/obj", true},
      {"http://127.0.0.1:47803/", false},  // a relay
      {"http://127.0.0.1/", false},
      {"http://localhost:47801/", false},  // the apex of "*.localhost"
      {"http://api.localhost/", false},
      {"https://127.0.0.1:47801/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_in_scope(*scopes, c.url), c.admitted) << c.url;
}

TEST(CapabilityCheck, FsWritesReachOnlyFilesDirectlyInDownloads) {
  CapabilityChecker checker(load(kTestProfile));
  // Paths are normalized before they are matched. "/home/u/Downloads/./x.txt" becomes
  // "/home/u/Downloads/x.txt" and passes, while "/home/u/Downloads/sub/../../.bashrc" becomes
  // "/home/u/.bashrc" and fails. The "*" covers exactly one name, so neither the folder itself nor
  // a file in a subfolder matches. A relative path is refused outright, not resolved against a
  // working directory.
  const struct {
    const char* path;
    bool admitted;
  } cases[] = {
      {"/home/u/Downloads/report.pdf", true},
      {"/home/u/Downloads/.hidden", true},
      {"/home/u/Downloads/./x.txt", true},
      {"/home/u//Downloads/x.txt", true},
      {"/home/u/Downloads/sub/x.txt", false},
      {"/home/u/Downloads", false},
      {"/home/u/Downloads/", false},
      {"/home/u/Downloads/../.bashrc", false},
      {"/home/u/Downloads/sub/../../.bashrc", false},
      {"/home/u/.bashrc", false},
      {"/home/other/Downloads/x", false},
      {"Downloads/x.txt", false},
      {"", false},
  };
  // Together these routes use all five Downloads scopes, 6 to 10. Three of them share scope 9, and
  // the two read commands bring in 10 and 8.
  for (const char* route :
       {"plugin:fs|write_file", "plugin:fs|write", "plugin:fs|open", "plugin:fs|create",
        "plugin:fs|read_file", "plugin:fs|read_text_file"}) {
    auto scopes = checker.check(route, kMain);
    ASSERT_TRUE(scopes.has_value()) << route;
    for (const auto& c : cases) {
      EXPECT_EQ(path_in_scope(*scopes, c.path), c.admitted) << route << " " << c.path;
    }
  }
}

// The default set's grants, and the two scope-set names listed among its commands, are admitted
// by the check but carry no scope, so the file-system plugin finds no path for them. No command
// bears the two names, so the plugin answers their calls as unknown.
TEST(CapabilityCheck, FsDefaultSetReachesNoPath) {
  CapabilityChecker checker(load(kTestProfile));
  for (const char* route : {"plugin:fs|mkdir", "plugin:fs|read_dir", "plugin:fs|exists",
                            "plugin:fs|read_text_file_lines", "plugin:fs|read_text_file_lines_next",
                            "plugin:fs|scope-app-index", "plugin:fs|scope-app-recursive"}) {
    auto scopes = checker.check(route, kMain);
    // Admission and reach are separate questions: check() succeeds here, yet the scopes it returns
    // admit no path. Code that handles such a command must still consult the scopes after a
    // successful check.
    ASSERT_TRUE(scopes.has_value()) << route;
    EXPECT_TRUE(scopes->command.empty()) << route;
    EXPECT_EQ(scopes->global, Scope{}) << route;
    // The first path is one that the scoped fs commands do admit. Its refusal here shows that an
    // empty ScopeSet means nothing is allowed, not that everything is.
    for (const char* path : {"/home/u/Downloads/x", "/home/u/.local/share/com.quorvane.cloud",
                             "/home/u/.local/share/com.quorvane.cloud/backup.db", "/"}) {
      EXPECT_FALSE(path_in_scope(*scopes, path)) << route << " " << path;
    }
  }
}

TEST(CapabilityCheck, OpenerAdmitsMailTelephoneAndWebLinksOnly) {
  CapabilityChecker checker(load(kTestProfile));
  auto scopes = checker.check("plugin:opener|open_url", kMain);
  ASSERT_TRUE(scopes.has_value());
  // open_url has no command scope, so every admitted URL below is let in by the opener plugin's
  // global scope alone.
  EXPECT_TRUE(scopes->command.empty());
  const struct {
    const char* url;
    bool admitted;
  } cases[] = {
      {"mailto:support@quorvane.example", true},
      {"mailto:a@b?subject=Hi%20there", true},
      {"tel:+15551234", true},
      {"http://example.com/", true},
      {"http://example.com:8080/x", true},
      {"https://quorvane.example/pricing", true},
      {"HTTPS://Example.COM/", true},
      {"file:///etc/passwd", false},
      {"file://localhost/etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<b>x</b>", false},
      {"blob:https://quorvane.example/1234", false},
      {"quorvane://localhost/index.html", false},
      {"ftp://example.com/", false},
      {"http:example.com", false},     // no authority
      {"https:///etc/passwd", false},  // empty host
      {"mailto", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_in_scope(*scopes, c.url), c.admitted) << c.url;
}

TEST(CapabilityCheck, GrantPatternsAndOrigins) {
  // Built by hand, because the "dangling" grant below could not come from parse_capabilities,
  // which refuses a grant that names a missing command scope.
  Capabilities caps;
  caps.command_scopes[1] = Scope{{json{{"url", "https://a.example/*"}}}, {}};
  // The "*" admits any window label, but the origin still has to match: the same caller with a
  // remote origin is refused.
  caps.grants["plugin:x|any"] = {Grant{{"*"}, {}, CallerOrigin::kLocal, 1}};
  // The hyphen is part of the pattern, so "main-2" matches and plain "main" does not.
  caps.grants["plugin:x|pre"] = {Grant{{"main-*"}, {}, CallerOrigin::kLocal, {}}};
  // With no windows listed, the grant is decided by the webview label alone. Window "main" with
  // webview "side" is admitted; the two labels swapped are refused.
  caps.grants["plugin:x|view"] = {Grant{{}, {"side"}, CallerOrigin::kLocal, {}}};
  caps.grants["plugin:x|remote"] = {Grant{{"main"}, {}, CallerOrigin::kRemote, {}}};
  // Scope 7 does not exist in command_scopes. The window and origin match, yet the call is
  // refused: admitting it without the scope would hide the missing limit from the plugin.
  caps.grants["plugin:x|dangling"] = {Grant{{"main"}, {}, CallerOrigin::kLocal, 7}};
  CapabilityChecker checker(caps);
  const struct {
    const char* route;
    Caller caller;
    bool admitted;
  } cases[] = {
      {"plugin:x|any", {"whatever", "w", CallerOrigin::kLocal}, true},
      {"plugin:x|any", {"whatever", "w", CallerOrigin::kRemote}, false},
      {"plugin:x|pre", {"main-2", "m", CallerOrigin::kLocal}, true},
      {"plugin:x|pre", {"main", "m", CallerOrigin::kLocal}, false},
      {"plugin:x|view", {"main", "side", CallerOrigin::kLocal}, true},
      {"plugin:x|view", {"side", "main", CallerOrigin::kLocal}, false},
      {"plugin:x|remote", {"main", "main", CallerOrigin::kRemote}, true},
      {"plugin:x|remote", {"main", "main", CallerOrigin::kLocal}, false},
      {"plugin:x|dangling", {"main", "main", CallerOrigin::kLocal}, false},  // fails closed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checker.check(c.route, c.caller).has_value(), c.admitted)
        << c.route << " " << c.caller.window_label;
  }
  EXPECT_EQ(checker.check("plugin:x|any", kMain)->command,
            std::vector<Scope>{caps.command_scopes[1]});
}

TEST(Scopes, DenyEntriesWinOverAllowEntries) {
  ScopeSet scopes;
  scopes.command.push_back(Scope{{json{{"path", "/d/**"}}}, {json{{"path", "/d/secret/*"}}}});
  scopes.global = Scope{{json{{"url", "https://*"}}, json{{"path", "/g/*"}}},
                        {json{{"url", "https://bad.example"}}, json{{"path", "/d/x/nope"}}}};
  scopes.command.push_back(Scope{{}, {json{{"url", "https://*.worse.example"}}}});
  const struct {
    const char* value;
    bool path;
    bool admitted;
  } cases[] = {
      {"/d/a/b", true, true},
      {"/d/secret/key", true, false},  // command deny
      {"/d/x/nope", true, false},      // global deny over a command allow
      {"/g/file", true, true},         // global allow
      {"/elsewhere", true, false},
      {"https://ok.example/", false, true},
      {"https://bad.example/x", false, false},
      {"https://a.worse.example/", false, false},  // deny in a scope with no allow
      {"http://ok.example/", false, false},
  };
  for (const auto& c : cases) {
    // The path flag selects the matcher, so one table can cover both kinds of entry within the
    // same ScopeSet.
    EXPECT_EQ(c.path ? path_in_scope(scopes, c.value) : url_in_scope(scopes, c.value), c.admitted)
        << c.value;
  }
  // A path entry never admits a URL and the reverse.
  EXPECT_FALSE(url_in_scope(ScopeSet{{Scope{{json{{"path", "/*"}}}, {}}}, {}}, "https://a/"));
  // Entries are chosen by their key before any pattern is tried. Here the only entry is a "url"
  // one, so a path finds nothing to match.
  EXPECT_FALSE(path_in_scope(ScopeSet{{Scope{{json{{"url", "https://*"}}}, {}}}, {}}, "/a"));
}

TEST(UrlMatches, Table) {
  const struct {
    const char* pattern;
    const char* url;
    bool match;
  } cases[] = {
      // subdomains of a domain: one or more labels, never the apex, structurally
      {"https://*.quorvane.example", "https://api.quorvane.example/", true},
      {"https://*.quorvane.example", "https://API.Quorvane.EXAMPLE/x?y#z", true},
      {"https://*.quorvane.example", "https://a.b.c.quorvane.example", true},
      {"https://*.quorvane.example", "https://user:pw@api.quorvane.example/", true},
      {"https://*.quorvane.example", "https://api.quorvane.example:443/", true},
      {"https://*.quorvane.example", "https://api%2equorvane.example/", true},  // decoded host
      {"https://*.quorvane.example", "https://quorvane.example/", false},
      {"https://*.quorvane.example", "https://.quorvane.example/", false},
      {"https://*.quorvane.example", "https://a..quorvane.example/", false},
      {"https://*.quorvane.example", "https://api.quorvane.example./", false},
      {"https://*.quorvane.example", "https://xquorvane.example/", false},
      {"https://*.quorvane.example", "https://evil.com/x.quorvane.example/", false},
      {"https://*.quorvane.example", "https://api.quorvane.example@evil.com/", false},
      {"https://*.quorvane.example", "https://api.quorvane.example\\@evil.com/", false},
      {"https://*.quorvane.example", "https://quorvane.example.evil.com/", false},
      {"https://*.quorvane.example", "https://evil.com%2f.quorvane.example/", false},
      {"https://*.quorvane.example", "https://evil.com:1@a.quorvane.example.evil.com/", false},
      {"https://*.quorvane.example", "https://a b.quorvane.example/", false},
      {"https://*.quorvane.example", "https://a.quorvane.example\n/", false},
      {"https://*.quorvane.example", "x", false},
      {"https://*.quorvane.example", "https://api.quorvane.example:8443/", false},
      {"https://*.quorvane.example", "http://api.quorvane.example/", false},
      {"https://*.quorvane.example", "https://[::1]/", false},
      // origins with a path glob and a port
      {"http://127.0.0.1:47801/*", "http://127.0.0.1:47801/apiv2/x", true},
      {"http://127.0.0.1:47801/*", "http://127.0.0.1:47801", true},
      {"http://127.0.0.1:47801/*", "http://127.0.0.1:047801/", true},
      {"http://127.0.0.1:47801/*", "http://127.0.0.1/", false},
      {"http://127.0.0.1:47801/*", "http://127.0.0.1:80/", false},
      {"http://127.0.0.1:47801/*", "http://127.0.0.1:47802/", false},
      {"http://127.0.0.1:47801/*", "http://127.0.0.1:99999/", false},
      {"http://127.0.0.1:47801/*", "http://0x7f.1:47801/", false},
      {"http://127.0.0.1:47801/*", "http://127.0.0.1.evil.com:47801/", false},
      {"https://quorvane.example/*", "https://quorvane.example/", true},
      {"https://quorvane.example/*", "https://quorvane.example:443/a", true},
      {"https://quorvane.example/*", "https://quorvane.example:444/a", false},
      {"https://quorvane.example/*", "https://quorvane.example:/a", true},  // empty port: default
      {"https://quorvane.example/apiv2/*", "https://quorvane.example/apiv2/x", true},
      {"https://quorvane.example/apiv2/*", "https://quorvane.example/apiv2/../admin", false},
      {"https://quorvane.example/apiv2/*", "https://quorvane.example/apiv2/%2e%2e/admin", false},
      {"https://quorvane.example/apiv2/*", "https://quorvane.example/other?/apiv2/x", false},
      {"https://quorvane.example/a", "https://quorvane.example/a?q=1", true},  // query ignored
      {"https://quorvane.example/a", "https://quorvane.example/ab", false},
      {"http://*:8080", "http://anything.example:8080/x", true},
      {"http://*:8080", "http://anything.example/x", false},
      {"http://localhost:*/", "http://localhost:1234/", true},
      {"http://[::1]:47801/*", "http://[::1]:47801/x", true},
      {"http://[::1]:47801/*", "http://[::2]:47801/x", false},
      // any host
      {"https://*", "https://example.com/", true},
      {"https://*", "https://example.com:8443/a", true},
      {"https://*", "https://[2001:db8::1]/", true},
      {"https://*", "https:///x", false},
      {"https://*", "https:example.com", false},
      {"https://*", "file:///etc/passwd", false},
      // no authority
      {"mailto:*", "mailto:a@b", true},
      {"mailto:*", "MAILTO:a@b", true},
      {"mailto:*", "mailto:", true},
      {"tel:*", "tel:+1", true},
      {"tel:*", "mailto:a@b", false},
      {"mailto:*", "javascript:alert(1)", false},
      {"mailto:support@*", "mailto:support@x.example", true},
      {"mailto:support@*", "mailto:other@x.example", false},
      {"file://*", "file:///etc/passwd", false},  // an empty host is no host
      // malformed patterns match nothing
      {"*", "https://a/", false},
      {"https://a.example:0/", "https://a.example:0/", false},
      {"https://a.example:x/", "https://a.example/", false},
      {"https://[::1/", "https://[::1]/", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url_matches(c.pattern, c.url), c.match) << c.pattern << " vs " << c.url;
  }
  constexpr char kNul[] = "https://a.example/\0x";
  EXPECT_FALSE(url_matches("https://*", std::string_view(kNul, sizeof kNul - 1)));
}

TEST(PathMatches, Table) {
  const struct {
    const char* pattern;
    // The path is normalized first, so "/home/u/Downloads/a/../x" is tested as
    // "/home/u/Downloads/x". "/home/u/Downloads/." reduces to the folder itself, which leaves no
    // name for the "*", and "/../../etc/passwd" becomes "/etc/passwd".
    const char* path;
    bool match;
  } cases[] = {
      {"/home/u/Downloads/*", "/home/u/Downloads/x.txt", true},
      {"/home/u/Downloads/*", "/home/u/Downloads/x", true},
      {"/home/u/Downloads/*", "/home/u/Downloads/a/../x", true},
      {"/home/u/Downloads/*", "/home/u/Downloads/sub/x.txt", false},
      {"/home/u/Downloads/*", "/home/u/Downloads", false},
      {"/home/u/Downloads/*", "/home/u/Downloads/", false},
      {"/home/u/Downloads/*", "/home/u/Downloads/.", false},
      {"/home/u/Downloads/*", "/home/u/Downloads/..", false},
      {"/home/u/Downloads/*", "/home/u/Downloads/../.bashrc", false},
      {"/home/u/Downloads/*", "/home/u/downloads/x", false},  // case counts
      {"/home/u/Downloads/*", "home/u/Downloads/x", false},
      {"/home/u/Downloads/*", "./x", false},
      {"/home/u/Downloads/*", "", false},
      {"/d/*.txt", "/d/a.txt", true},
      {"/d/*.txt", "/d/a.txt.exe", false},
      {"/d/**", "/d", true},
      {"/d/**", "/d/a/b/c", true},
      {"/d/**", "/e/a", false},
      {"/d/**/x", "/d/x", true},
      {"/d/**/x", "/d/a/b/x", true},
      {"/d/**/x", "/d/a/b/y", false},
      {"/*", "/../../etc", true},  // ".." above the root stays at the root
      {"/etc/*", "/../../etc/passwd", true},
      {"/", "/", true},
      {"/", "/..", true},
      {"relative/*", "relative/x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_matches(c.pattern, c.path), c.match) << c.pattern << " vs " << c.path;
  }
  constexpr char kNul[] = "/d/x\0/../../etc";
  EXPECT_FALSE(path_matches("/d/*", std::string_view(kNul, sizeof kNul - 1)));
}

TEST(NormalizePath, Table) {
  const struct {
    const char* path;
    // A path that does not start at the root has no normal form and gives nullopt, which callers
    // can tell apart from "/", the result for the root. In "/a/b/../../../c" the third ".." has
    // nothing left to remove and is ignored, giving "/c". Three dots are an ordinary name.
    std::optional<std::string> normal;
  } cases[] = {
      {"/a/./b/../c", "/a/c"},   {"/a//b///", "/a/b"}, {"/../..", "/"},       {"/", "/"},
      {"/a/b/../../../c", "/c"}, {"/a/...", "/a/..."}, {"a/b", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_path(c.path), c.normal) << c.path;
}

TEST(SubstitutePlaceholders, Table) {
  const std::map<std::string, std::string> values = {{"webOrigin", "https://w.example"},
                                                     {"empty", ""}};
  const struct {
    const char* text;
    // Errors are compared word for word, and one bad placeholder fails the whole text. A
    // well-formed name that is not in the map is "unknown", and names are case-sensitive, so
    // "WebOrigin" does not find "webOrigin". A missing closing brace, a missing name or a space in
    // the name is "malformed". A "$" without a brace passes through unchanged, which leaves
    // "$HOME" for parse_capabilities to fill in.
    std::expected<std::string, std::string> want;
  } cases[] = {
      {"${webOrigin}/*", "https://w.example/*"},
      {"a${webOrigin}b${webOrigin}", "ahttps://w.examplebhttps://w.example"},
      {"x${empty}y", "xy"},
      {"$HOME/Downloads/* and $ and {x}", "$HOME/Downloads/* and $ and {x}"},
      {"", ""},
      {"${bucketOrigin}/*", std::unexpected("unknown placeholder \"${bucketOrigin}\"")},
      {"${WebOrigin}", std::unexpected("unknown placeholder \"${WebOrigin}\"")},
      {"a ${webOrigin", std::unexpected("malformed placeholder \"${webOrigin\"")},
      {"${}", std::unexpected("malformed placeholder \"${}\"")},
      {"${a b}", std::unexpected("malformed placeholder \"${a b}\"")},
  };
  for (const auto& c : cases) EXPECT_EQ(substitute_placeholders(c.text, values), c.want) << c.text;
  // Values are not rescanned.
  EXPECT_EQ(substitute_placeholders("${v}", {{"v", "${v}"}}), "${v}");
}

TEST(ParseCapabilities, HomeFolderFillsPathPatterns) {
  // The second entry, a bare "$HOME", has no check of its own below; it only has to be accepted,
  // showing that the variable may be the entire pattern.
  const char* doc = R"({"grants": {}, "commandScopes": {"1": {"allow": [
      {"path": "$HOME/Downloads/*"}, {"path": "$HOME"}, {"path": "/x/./y/../*"}]}}})";
  for (const auto& [home, want] :
       std::vector<std::pair<std::string, std::string>>{{"/home/u", "/home/u/Downloads/*"},
                                                        {"/home/u/", "/home/u/Downloads/*"},
                                                        {"/", "/Downloads/*"}}) {
    auto caps = parse_capabilities(doc, home);
    ASSERT_TRUE(caps.has_value()) << caps.error();
    // The extra parentheses are needed because the preprocessor would otherwise take the comma
    // inside the braces as a separator between macro arguments.
    EXPECT_EQ(caps->command_scopes.at(1).allow[0], (json{{"path", want}})) << home;
    EXPECT_EQ(caps->command_scopes.at(1).allow[2], (json{{"path", "/x/*"}}));
  }
}

TEST(ParseCapabilities, RefusesMalformedData) {
  // A valid grant, so that in the case using it the route name "fetch" is the only thing wrong
  // with the document.
  const std::string grant = R"({"windows": ["main"], "origin": "local"})";
  const struct {
    // Unknown fields are errors and not skipped: with "scopes" written for "scope", a grant would
    // otherwise load without its limit. Scope numbers have one spelling, so "01" is refused and
    // cannot stand beside "1" for the same scope. "$HOMEX" is an unknown variable, not "$HOME"
    // followed by an X.
    std::string doc;
    std::string home;
    // Only this part of the message is looked for, so the rest of the wording can change without
    // breaking the table.
    const char* error_part;
  } cases[] = {
      {"not json", kHome, "not valid JSON"},
      {"[]", kHome, "not a JSON object"},
      {"{}", kHome, "no grants object"},
      {R"({"grants": {}, "extra": 1})", kHome, "unknown field \"extra\""},
      {R"({"grants": {"fetch": [)" + grant + "]}}", kHome, "not a \"plugin:NAME|COMMAND\" route"},
      {R"({"grants": {"plugin:a|b": []}})", kHome, "not a non-empty list"},
      {R"({"grants": {"plugin:a|b": [{"origin": "local"}]}})", kHome, "no windows"},
      {R"({"grants": {"plugin:a|b": [{"windows": "main", "origin": "local"}]}})", kHome,
       "windows is not a list"},
      {R"({"grants": {"plugin:a|b": [{"windows": ["main"]}]}})", kHome, "no origin"},
      {R"({"grants": {"plugin:a|b": [{"windows": ["main"], "origin": "any"}]}})", kHome,
       "origin must be"},
      {R"({"grants": {"plugin:a|b": [{"windows": ["main"], "origin": "local", "scopes": 1}]}})",
       kHome, "unknown field \"scopes\""},
      {R"({"grants": {"plugin:a|b": [{"windows": ["main"], "origin": "local", "scope": 3}]}})",
       kHome, "no command scope 3"},
      {R"({"grants": {"plugin:a|b": [{"windows": ["main"], "origin": "local", "scope": "1"}]}})",
       kHome, "scope is not a number"},
      {R"({"grants": {}, "commandScopes": {"one": {}}})", kHome, "is not a number"},
      {R"({"grants": {}, "commandScopes": {"01": {}}})", kHome, "is not a number"},
      {R"({"grants": {}, "commandScopes": {"1": {"allow": [{"file": "/x"}]}}})", kHome,
       "unknown entry kind \"file\""},
      {R"({"grants": {}, "commandScopes": {"1": {"allow": [{"url": "x", "path": "/x"}]}}})", kHome,
       "an entry must be"},
      {R"({"grants": {}, "commandScopes": {"1": {"allow": [{"url": "nope"}]}}})", kHome,
       "bad URL pattern \"nope\""},
      {R"({"grants": {}, "commandScopes": {"1": {"allow": [{"path": "rel/*"}]}}})", kHome,
       "is not absolute"},
      {R"({"grants": {}, "commandScopes": {"1": {"allow": [{"path": "$HOME/x"}]}}})", "",
       "needs an absolute home folder"},
      {R"({"grants": {}, "commandScopes": {"1": {"allow": [{"path": "$HOME/x"}]}}})", "home/u",
       "needs an absolute home folder"},
      {R"({"grants": {}, "commandScopes": {"1": {"allow": [{"path": "$HOME/x"}]}}})", "/home/*",
       "holds a \"*\""},
      {R"({"grants": {}, "commandScopes": {"1": {"allow": [{"path": "$HOMEX/x"}]}}})", kHome,
       "unknown variable"},
      {R"({"grants": {}, "commandScopes": {"1": {"allow": [{"url": "${webOrigin}/*"}]}}})", kHome,
       "placeholder \"${webOrigin}\" was not substituted"},
      {R"({"grants": {}, "commandScopes": {"1": {"deny": {}}}})", kHome, "deny is not a list"},
      {R"({"grants": {}, "globalScopes": {"a|b": {}}})", kHome, "is not a plugin identifier"},
  };
  for (const auto& c : cases) {
    auto caps = parse_capabilities(c.doc, c.home);
    // Fatal, since error() below may be called only on a failed result. The first document that is
    // wrongly accepted ends the test.
    ASSERT_FALSE(caps.has_value()) << c.doc;
    EXPECT_NE(caps.error().find(c.error_part), std::string::npos)
        << c.doc << " -> " << caps.error();
    // Every parse error carries this prefix, which tells a reader of the message which data was at
    // fault.
    EXPECT_TRUE(caps.error().starts_with("capabilities: ")) << caps.error();
  }
}

}  // namespace
}  // namespace qvn::shell
