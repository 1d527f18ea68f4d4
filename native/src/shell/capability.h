// capability.h: which plugin commands the page may call, and with which scopes.
//
// The build resolves the capability data (native/config/capabilities.json) into a grant table:
// route -> grants, each naming the windows and origin it admits and, optionally, a command scope.
// The call bridge asks `CapabilityChecker::check` before any plugin command runs; the plugin then
// matches its own arguments (a URL, a path) against the scope entries it receives.
//
//   auto text = substitute_placeholders(kCapabilitiesJson, profile_hosts);
//   auto caps = parse_capabilities(*text, home_dir);
//   CapabilityChecker checker(std::move(*caps));
//   auto scopes = checker.check("plugin:http|fetch", {"main", "main", CallerOrigin::kLocal});
//   if (scopes && url_in_scope(*scopes, url)) { /* fetch */ }
//
// Immutable after construction; safe to read from any thread. The matchers are pure functions.
#pragma once

#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvn::shell {

// A scope: entries are small objects, {"url": pattern} or {"path": pattern}.
struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;

  bool operator==(const Scope&) const = default;
};

// Where a call comes from, as the call bridge established it.
enum class CallerOrigin { kLocal, kRemote };

struct Grant {
  std::vector<std::string> windows;   // window-label patterns ("main"); "*" is any text
  std::vector<std::string> webviews;  // web-view label patterns (none)
  CallerOrigin origin = CallerOrigin::kLocal;
  std::optional<int> scope;  // number of a command scope
};

struct Capabilities {
  std::map<std::string, std::vector<Grant>, std::less<>> grants;  // "plugin:http|fetch" -> grants
  std::map<int, Scope> command_scopes;
  std::map<std::string, Scope, std::less<>> global_scopes;  // plugin identifier -> scope
};

// What a plugin command receives once the call is admitted.
struct ScopeSet {
  std::vector<Scope> command;  // the command scopes of the admitted grants
  Scope global;                // the plugin's global scope (empty when it has none)
};

struct Caller {
  std::string window_label;   // "main"
  std::string webview_label;  // "main"
  CallerOrigin origin = CallerOrigin::kLocal;
};

class CapabilityChecker {
 public:
  explicit CapabilityChecker(Capabilities capabilities);

  // Admits the call of `route` ("plugin:NAME|COMMAND") by `caller`, or refuses it with the
  // shell's error text naming the route, the window and the origin. A grant admits the caller
  // when one of its window patterns matches the window label, or one of its web-view patterns
  // the web-view label, and its origin is the caller's. An admitted route whose plugin has no
  // command of that name is the plugin's to answer (not found).
  std::expected<ScopeSet, std::string> check(std::string_view route, const Caller& caller) const;

  const Capabilities& capabilities() const { return capabilities_; }

 private:
  Capabilities capabilities_;
};

// Replaces every "${name}" in `text` by values[name], inserted as it stands (the profile's hosts
// need no JSON escaping). An unknown or malformed placeholder is an error naming it. A "$" not
// followed by "{" ("$HOME") is left alone.
std::expected<std::string, std::string> substitute_placeholders(
    std::string_view text, const std::map<std::string, std::string>& values);

// Reads the capability data (the JSON form in native/config/capabilities.json, after the
// placeholders were substituted); a malformed document, a placeholder left over, a scope number
// no scope defines, or a pattern that does not parse is a build fault reported as a text.
// "$HOME" at the start of a path pattern becomes `home_dir` (which must then be absolute).
std::expected<Capabilities, std::string> parse_capabilities(std::string_view json_text,
                                                            std::string_view home_dir);

// Scope matching, shared by the plugins.
//
// URL patterns: "scheme://host[:port][/path]". The host is "*" (any host), "*.domain" (one or
// more labels before ".domain", never domain itself) or a literal host; hosts compare without
// regard to case, schemes too. The port is a number or "*"; a pattern without a port admits only
// the scheme's default port (written or not), except that the bare host "*" admits every port.
// The path, when given, is matched against the URL's path (query and fragment take no part) with
// "*" standing for any text, "/" included; a pattern without a path admits every path. Patterns
// without "//" ("mailto:*") match the scheme and then the text after the URL's "scheme:".
// The URL is parsed first (user-info, percent-encoding and dot segments resolved as the network
// stack resolves them), so user-info, case or dot tricks cannot pass a pattern; a URL that does
// not parse, holds control characters or has a host with characters no host name has matches
// nothing.
bool url_matches(std::string_view pattern, std::string_view url);

// Path patterns: absolute; "*" is any text within one path segment, a segment "**" any run of
// segments (none included). The path is normalised lexically first (see `normalize_path`); a
// relative path never matches. So "/d/*" admits "/d/x" but neither "/d" nor "/d/sub/x".
bool path_matches(std::string_view pattern, std::string_view path);

// The lexical form path matching sees: repeated "/" collapsed, "." dropped, ".." removing the
// segment before it (".." above the root stays at the root), no trailing "/". No value for a
// path that is relative or holds a NUL. A plugin that admits a path opens this form, not the text
// it was given, so what it opens is what was checked.
std::optional<std::string> normalize_path(std::string_view path);

// Whether `url` ({"url": ...} entries) or `path` ({"path": ...} entries) is admitted: it matches
// an allow entry of some scope of `scopes` (command scopes and global scope alike) and no deny
// entry of any.
bool url_in_scope(const ScopeSet& scopes, std::string_view url);
bool path_in_scope(const ScopeSet& scopes, std::string_view path);

}  // namespace qvn::shell
