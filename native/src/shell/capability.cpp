/*
 * Decides which plugin commands a window may call and which URLs and paths those calls may touch.
 * `parse_capabilities` turns JSON text into tables of grants and scopes, refusing whatever it does
 * not know; its text must have gone through `substitute_placeholders` first if it holds "${...}".
 * `CapabilityChecker::check` looks up a route's grants for a caller and collects the scopes that
 * apply. The plugin then tests each target against that `ScopeSet` with `url_in_scope` or
 * `path_in_scope`, where a matching deny entry beats any allow entry.
 */
#include "shell/capability.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <utility>

namespace qvn::shell {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kRoutePrefix = "plugin:";

// "*" stands for any run of characters, nothing else is special. Iterative with a single
// backtrack point: a long URL from the page cannot make it recurse deeply.
bool glob(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // Remembers the star and first lets it match nothing; the test for a star precedes the
      // literal one, so a "*" in the text cannot use it up as an ordinary character.
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star takes one more character and the rest is tried again. For
      // "a*c" and "abcc", the star first takes "b", the "c" matches too early, and a second retry
      // with "bc" reaches the end.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

// -1 stands for a scheme without a known default, the same value GUri gives for a port that is not
// written.
int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return -1;
}

bool valid_scheme(std::string_view s) {
  if (s.empty() || !g_ascii_isalpha(s[0])) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return g_ascii_isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

// A host as the network stack will look it up: a DNS name of non-empty labels, or an IPv6
// literal (GUri hands it over without brackets). Anything else (spaces, "/", "@", an empty
// label, a trailing dot) is refused rather than guessed at.
bool valid_host(std::string_view host) {
  if (host.empty()) return false;
  // A DNS name cannot contain a colon, so one marks an IPv6 literal. Dots are allowed there for
  // forms with an IPv4 tail.
  if (host.find(':') != std::string_view::npos) {
    return std::all_of(host.begin(), host.end(),
                       [](char c) { return g_ascii_isxdigit(c) || c == ':' || c == '.'; });
  }
  size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else if (g_ascii_isalnum(c) || c == '-' || c == '_') {
      ++label;
    } else {
      return false;
    }
  }
  // Zero here means that the name ended in a dot.
  return label > 0;
}

struct ParsedUrl {
  std::string scheme;  // lower case
  bool has_authority = false;
  std::string host;  // lower case
  int port = -1;     // as written, else the scheme's default, else -1
  std::string path;  // percent-encoded as written, dot segments resolved, never empty
  std::string rest;  // the text after "scheme:"
};

// Splits a URL for matching, or returns nothing when it cannot be read unambiguously, which the
// callers treat as no match. The query and fragment are left out of `path`, but remain in `rest`.
std::optional<ParsedUrl> parse_url(std::string_view url) {
  // Control characters (NUL above all) would let the text checked differ from the text used.
  if (std::any_of(url.begin(), url.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return std::nullopt;
  }
  std::string text(url);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (uri == nullptr) return std::nullopt;
  ParsedUrl out;
  out.scheme = lower(g_uri_get_scheme(uri));
  const char* host = g_uri_get_host(uri);
  out.has_authority = host != nullptr;
  bool ok = true;
  if (out.has_authority) {
    out.host = lower(host);
    // The result is kept in a flag instead of returning at once, because `uri` must be released
    // first.
    ok = valid_host(out.host);
    out.port = g_uri_get_port(uri);
    // Filling in the default makes an https URL without a port equal to one that writes ":443".
    if (out.port < 0) out.port = default_port(out.scheme);
    out.path = g_uri_get_path(uri);
    if (out.path.empty()) out.path = "/";
  }
  g_uri_unref(uri);
  if (!ok) return std::nullopt;
  size_t colon = url.find(':');
  // GUri found the scheme before the first ":"; make sure the raw text agrees.
  if (colon == std::string_view::npos || lower(url.substr(0, colon)) != out.scheme) {
    return std::nullopt;
  }
  out.rest = std::string(url.substr(colon + 1));
  return out;
}

// A parsed "url" entry. With an authority, the scheme, host, port and path are compared one by
// one; without it, `rest` is matched as a whole and the host, port and path fields are unused.
struct UrlPattern {
  enum class Host { kAny, kSubdomains, kExact };
  std::string scheme;
  bool has_authority = false;
  Host host_kind = Host::kExact;
  std::string host;                 // the domain of kSubdomains, the host of kExact; lower case
  std::optional<int> port;          // a written port number
  bool any_port = false;            // ":*", or the bare host "*" without a port
  std::optional<std::string> path;  // none: every path
  std::string rest;                 // glob over the text after "scheme:" (no authority)
};

// Returns nothing for a malformed pattern, which makes `parse_capabilities` fail when it loads
// one. For the authority "*.a.b:8443" the result is `kSubdomains` with the host "a.b" and port
// 8443.
std::optional<UrlPattern> parse_url_pattern(std::string_view pattern) {
  size_t colon = pattern.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  UrlPattern out;
  out.scheme = lower(pattern.substr(0, colon));
  if (!valid_scheme(out.scheme)) return std::nullopt;
  std::string_view rest = pattern.substr(colon + 1);
  if (!rest.starts_with("//")) {
    out.rest = std::string(rest);
    return out;
  }
  out.has_authority = true;
  rest.remove_prefix(2);
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  // The path keeps its leading slash, as the path of a parsed URL does. A pattern that ends after
  // the authority leaves it unset and so admits every path.
  if (slash != std::string_view::npos) out.path = std::string(rest.substr(slash));

  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The brackets are dropped because GUri returns an IPv6 host without them: "[::1]:8080" gives
    // the host "::1" and the port "8080".
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      has_port = true;
      port = after.substr(1);
    }
  } else if (size_t c = authority.find(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    has_port = true;
    port = authority.substr(c + 1);
  }

  if (host == "*") {
    out.host_kind = UrlPattern::Host::kAny;
  } else if (host.starts_with("*.")) {
    out.host_kind = UrlPattern::Host::kSubdomains;
    out.host = lower(host.substr(2));
  } else {
    out.host = lower(host);
  }
  // This also refuses a star anywhere else in the host, such as "a*.b", because "*" is not a host
  // character.
  if (out.host_kind != UrlPattern::Host::kAny && !valid_host(out.host)) return std::nullopt;

  if (has_port) {
    if (port == "*") {
      out.any_port = true;
    } else {
      int n = 0;
      auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
      // The number must use up the whole text: "80x", an empty port, 0 and 65536 are all refused.
      if (port.empty() || ec != std::errc() || end != port.data() + port.size() || n < 1 ||
          n > 65535) {
        return std::nullopt;
      }
      out.port = n;
    }
  } else if (out.host_kind == UrlPattern::Host::kAny) {
    // Only the bare "*" opens all ports. "*.a.b" without a port still means the default port of
    // its scheme.
    out.any_port = true;
  }
  return out;
}

bool matches(const UrlPattern& p, const ParsedUrl& url) {
  if (p.scheme != url.scheme) return false;
  // Compares the raw text after the scheme, so a pattern without "//" also meets URLs that have an
  // authority; their rest then begins with "//".
  if (!p.has_authority) return glob(p.rest, url.rest);
  if (!url.has_authority) return false;
  switch (p.host_kind) {
    case UrlPattern::Host::kAny:
      break;
    case UrlPattern::Host::kSubdomains:
      // valid_host guarantees non-empty labels, so a longer host ending in ".domain" has at
      // least one label before the domain.
      if (url.host.size() <= p.host.size() + 1 || !url.host.ends_with(p.host) ||
          url.host[url.host.size() - p.host.size() - 1] != '.' ||
          url.host.find(':') != std::string::npos) {
        // For the domain "a.b", "x.a.b" passes. "a.b" itself is too short, and "xxa.b" fails
        // because the character before the domain is no dot. A host with a colon is an IPv6
        // literal, which has no subdomains even if its dotted tail looks like the domain.
        return false;
      }
      break;
    case UrlPattern::Host::kExact:
      if (url.host != p.host) return false;
      break;
  }
  if (!p.any_port) {
    // An https pattern without a port wants 443, so a URL that names 8443 does not match. If the
    // scheme has no default either, the URL must not name a port.
    int want = p.port ? *p.port : default_port(p.scheme);
    if (url.port != want) return false;
  }
  // Here "*" also runs across "/", unlike in path patterns, which are matched segment by segment.
  return !p.path || glob(*p.path, url.path);
}

// Splits an absolute path into its lexically normalised segments.
std::optional<std::vector<std::string_view>> segments(std::string_view path) {
  // A relative path has no meaning without a working folder, so it is refused. The views returned
  // point into `path`, whose text must outlive them.
  if (!path.starts_with('/') || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    if (seg == "..") {
      // ".." at the root stays at the root. "/a/./b//../c" gives "a" and "c". The work is purely
      // textual: no symbolic link is followed.
      if (!out.empty()) out.pop_back();
    } else if (!seg.empty() && seg != ".") {
      out.push_back(seg);
    }
    i = j + 1;
  }
  return out;
}

// Matches the pattern from `pi` on against the path from `si` on. Each level moves one pattern
// segment further, so the depth is bounded by the pattern and not by the length of the path.
bool match_segments(const std::vector<std::string_view>& pattern, size_t pi,
                    const std::vector<std::string_view>& path, size_t si) {
  if (pi == pattern.size()) return si == path.size();
  if (pattern[pi] == "**") {
    for (size_t k = si; k <= path.size(); ++k) {
      if (match_segments(pattern, pi + 1, path, k)) return true;
    }
    return false;
  }
  // A star within a segment cannot cross a "/", because `glob` sees one segment of each side at a
  // time.
  return si < path.size() && glob(pattern[pi], path[si]) &&
         match_segments(pattern, pi + 1, path, si + 1);
}

// Entries without `key` are passed over, so URL and path entries can share a scope. `admits`
// parses and tests one pattern.
template <typename Admits>
bool in_scope(const ScopeSet& scopes, const char* key, Admits admits) {
  auto any_entry = [&](const std::vector<Json>& entries) {
    return std::any_of(entries.begin(), entries.end(), [&](const Json& e) {
      if (!e.is_object()) return false;
      auto it = e.find(key);
      return it != e.end() && it->is_string() && admits(it->get_ref<const std::string&>());
    });
  };
  // An allow entry settles nothing until every deny list has been searched, including those of
  // later command scopes. With no entries at all the answer is no.
  bool allowed = any_entry(scopes.global.allow);
  if (any_entry(scopes.global.deny)) return false;
  for (const Scope& s : scopes.command) {
    allowed = allowed || any_entry(s.allow);
    if (any_entry(s.deny)) return false;
  }
  return allowed;
}

// --- parsing the capability data ---

using Fail = std::unexpected<std::string>;

Fail fail(std::string message) { return Fail("capabilities: " + std::move(message)); }

std::string in_quotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Checks one scope entry and returns it in the form that the matching reads: a URL pattern
// unchanged, a path pattern with "$HOME" replaced and its segments normalised.
std::expected<Json, std::string> parse_entry(const Json& e, std::string_view where,
                                             std::string_view home_dir) {
  if (!e.is_object() || e.size() != 1) {
    return fail(std::string(where) + ": an entry must be {\"url\": ...} or {\"path\": ...}");
  }
  auto [key, value] = *e.items().begin();
  if (!value.is_string()) return fail(std::string(where) + ": entry " + e.dump() + " is not text");
  std::string pattern = value.get<std::string>();
  if (key == "url") {
    if (!parse_url_pattern(pattern)) {
      return fail(std::string(where) + ": bad URL pattern " + in_quotes(pattern));
    }
    return Json{{"url", pattern}};
  }
  if (key != "path") return fail(std::string(where) + ": unknown entry kind " + in_quotes(key));
  constexpr std::string_view kHome = "$HOME";
  // "$HOME" is 5 characters long, so index 5 is the one after it. "$HOMES/x" is not expanded and
  // fails the "$" test below.
  if (pattern.starts_with(kHome) && (pattern.size() == kHome.size() || pattern[5] == '/')) {
    auto home = normalize_path(home_dir);
    if (!home) {
      return fail(std::string(where) + ": " + in_quotes(pattern) +
                  " needs an absolute home folder, got " + in_quotes(home_dir));
    }
    // A "*" in the home folder would widen the pattern beyond the folder meant.
    if (home->find('*') != std::string::npos) {
      return fail(std::string(where) + ": home folder " + in_quotes(*home) + " holds a \"*\"");
    }
    // A home folder of "/" makes "$HOME/x" into "//x", which the normalisation below reduces to
    // "/x".
    pattern = *home + pattern.substr(kHome.size());
  }
  if (pattern.find('$') != std::string::npos) {
    return fail(std::string(where) + ": unknown variable in " + in_quotes(pattern));
  }
  auto normal = normalize_path(pattern);
  if (!normal)
    return fail(std::string(where) + ": path pattern " + in_quotes(pattern) + " is not absolute");
  return Json{{"path", *normal}};
}

std::expected<Scope, std::string> parse_scope(const Json& j, const std::string& where,
                                              std::string_view home_dir) {
  if (!j.is_object()) return fail(where + ": not an object");
  Scope scope;
  for (auto& [key, list] : j.items()) {
    std::vector<Json>* out = key == "allow" ? &scope.allow : key == "deny" ? &scope.deny : nullptr;
    // An unknown field is an error, so that a misspelt "deny" stops the loading instead of
    // silently lifting a restriction.
    if (out == nullptr) return fail(where + ": unknown field " + in_quotes(key));
    if (!list.is_array()) return fail(where + ": " + key + " is not a list");
    for (const Json& e : list) {
      auto entry = parse_entry(e, where, home_dir);
      if (!entry) return Fail(entry.error());
      out->push_back(std::move(*entry));
    }
  }
  return scope;
}

std::expected<std::vector<std::string>, std::string> parse_labels(const Json& g, const char* key,
                                                                  const std::string& where,
                                                                  bool required) {
  std::vector<std::string> out;
  auto it = g.find(key);
  if (it == g.end()) {
    // A missing optional list comes back empty, and an empty list matches no label.
    if (required) return fail(where + ": no " + key);
    return out;
  }
  if (!it->is_array()) return fail(where + ": " + key + " is not a list");
  for (const Json& label : *it) {
    if (!label.is_string()) return fail(where + ": " + key + " holds a non-text");
    out.push_back(label.get<std::string>());
  }
  return out;
}

std::expected<Grant, std::string> parse_grant(const Json& g, const std::string& where,
                                              const std::map<int, Scope>& scopes) {
  if (!g.is_object()) return fail(where + ": a grant must be an object");
  for (auto& [key, _] : g.items()) {
    if (key != "windows" && key != "webviews" && key != "origin" && key != "scope") {
      return fail(where + ": unknown field " + in_quotes(key));
    }
  }
  Grant grant;
  auto windows = parse_labels(g, "windows", where, true);
  if (!windows) return Fail(windows.error());
  auto webviews = parse_labels(g, "webviews", where, false);
  if (!webviews) return Fail(webviews.error());
  grant.windows = std::move(*windows);
  grant.webviews = std::move(*webviews);

  auto origin = g.find("origin");
  if (origin == g.end() || !origin->is_string()) return fail(where + ": no origin");
  if (*origin == "local") {
    grant.origin = CallerOrigin::kLocal;
  } else if (*origin == "remote") {
    grant.origin = CallerOrigin::kRemote;
  } else {
    return fail(where + ": origin must be \"local\" or \"remote\", not " + origin->dump());
  }

  if (auto scope = g.find("scope"); scope != g.end()) {
    if (!scope->is_number_integer()) return fail(where + ": scope is not a number");
    int n = scope->get<int>();
    // The scopes must therefore be parsed before the grants, and a grant cannot refer to one that
    // does not exist.
    if (!scopes.contains(n)) return fail(where + ": no command scope " + std::to_string(n));
    grant.scope = n;
  }
  return grant;
}

// The plugin identifier of "plugin:NAME|COMMAND"; empty when the route has another form.
std::string_view plugin_of(std::string_view route) {
  if (!route.starts_with(kRoutePrefix)) return {};
  std::string_view rest = route.substr(kRoutePrefix.size());
  size_t bar = rest.find('|');
  // Both names must be present: "plugin:|x" and "plugin:http|" give an empty result,
  // "plugin:http|fetch" gives "http".
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return {};
  return rest.substr(0, bar);
}

bool any_glob(const std::vector<std::string>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return glob(p, label); });
}

std::string refusal(std::string_view route, const Caller& caller, std::string_view why) {
  return std::string(route) + " not allowed on window " + in_quotes(caller.window_label) +
         (caller.origin == CallerOrigin::kLocal ? " from the local origin: "
                                                : " from a remote origin: ") +
         std::string(why);
}

}  // namespace

CapabilityChecker::CapabilityChecker(Capabilities capabilities)
    : capabilities_(std::move(capabilities)) {}

// Returns the scopes under which the caller may run the route, or the text of a refusal. Every
// grant that fits the caller adds its command scope, so a deny entry in one of them also binds a
// call that another one allows.
std::expected<ScopeSet, std::string> CapabilityChecker::check(std::string_view route,
                                                              const Caller& caller) const {
  auto it = capabilities_.grants.find(route);
  if (it == capabilities_.grants.end()) {
    return std::unexpected(refusal(route, caller, "the command has no grant"));
  }
  ScopeSet out;
  bool kept = false;
  for (const Grant& g : it->second) {
    // The origin must match in any case; after that, either the window label or the webview label
    // is enough.
    if (g.origin != caller.origin) continue;
    if (!any_glob(g.windows, caller.window_label) && !any_glob(g.webviews, caller.webview_label)) {
      continue;
    }
    // Noted before the scope is looked at, because a grant without a command scope still admits
    // the call.
    kept = true;
    if (!g.scope) continue;
    auto scope = capabilities_.command_scopes.find(*g.scope);
    // A table built by hand may name a scope it lacks; fail closed rather than drop its denies.
    if (scope == capabilities_.command_scopes.end()) {
      return std::unexpected(
          refusal(route, caller, "command scope " + std::to_string(*g.scope) + " is not defined"));
    }
    out.command.push_back(scope->second);
  }
  if (!kept) {
    return std::unexpected(refusal(route, caller, "no grant admits this window and origin"));
  }
  // The global scope belongs to the plugin and applies to each of its commands.
  if (auto global = capabilities_.global_scopes.find(plugin_of(route));
      global != capabilities_.global_scopes.end()) {
    out.global = global->second;
  }
  return out;
}

// Copies the text and replaces each "${NAME}", failing on the first one that is malformed or
// unknown. Inserted values are not scanned again, so a "${" within a value stays as it is.
std::expected<std::string, std::string> substitute_placeholders(
    std::string_view text, const std::map<std::string, std::string>& values) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (true) {
    size_t open = text.find("${", i);
    // Without another placeholder `open` is npos, and substr cuts the overlong count to the rest
    // of the text. For "a${X}b" the first round copies "a" and the last one, from index 5, copies
    // "b".
    out.append(text.substr(i, open - i));
    if (open == std::string_view::npos) break;
    size_t close = text.find('}', open + 2);
    std::string_view name = close == std::string_view::npos
                                ? text.substr(open + 2)
                                : text.substr(open + 2, close - open - 2);
    bool well_formed = close != std::string_view::npos && !name.empty() &&
                       std::all_of(name.begin(), name.end(),
                                   [](char c) { return g_ascii_isalnum(c) || c == '_'; });
    if (!well_formed) {
      // The message quotes at most 32 bytes, since an unclosed placeholder would otherwise bring
      // in the rest of the text.
      return std::unexpected(
          "malformed placeholder \"" +
          std::string(text.substr(open, std::min<size_t>(32, text.size() - open))) + "\"");
    }
    auto value = values.find(std::string(name));
    if (value == values.end()) {
      return std::unexpected("unknown placeholder \"${" + std::string(name) + "}\"");
    }
    out += value->second;
    i = close + 1;
  }
  return out;
}

// Builds the tables in the order of their dependence: command scopes, global scopes, then grants.
// The first error ends the parsing, so a caller gets a complete table or none.
std::expected<Capabilities, std::string> parse_capabilities(std::string_view json_text,
                                                            std::string_view home_dir) {
  // Searches the raw text, so a leftover in a comment field counts too. "$HOME" has no brace and
  // passes; `parse_entry` expands it.
  if (size_t at = json_text.find("${"); at != std::string_view::npos) {
    size_t end = json_text.find('}', at);
    return fail("placeholder " +
                in_quotes(json_text.substr(at, end == std::string_view::npos ? 16 : end - at + 1)) +
                " was not substituted");
  }
  Json doc = Json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return fail("not valid JSON");
  if (!doc.is_object()) return fail("not a JSON object");
  for (auto& [key, _] : doc.items()) {
    if (key != "comment" && key != "grants" && key != "commandScopes" && key != "globalScopes") {
      return fail("unknown field " + in_quotes(key));
    }
  }

  Capabilities caps;
  if (auto scopes = doc.find("commandScopes"); scopes != doc.end()) {
    if (!scopes->is_object()) return fail("commandScopes is not an object");
    for (auto& [key, value] : scopes->items()) {
      int n = 0;
      auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), n);
      // Comparing with the number written back refuses "01", which would otherwise share the key 1
      // with "1" and be dropped by `emplace`.
      if (ec != std::errc() || end != key.data() + key.size() || std::to_string(n) != key) {
        return fail("command scope key " + in_quotes(key) + " is not a number");
      }
      auto scope = parse_scope(value, "command scope " + key, home_dir);
      if (!scope) return Fail(scope.error());
      caps.command_scopes.emplace(n, std::move(*scope));
    }
  }

  if (auto globals = doc.find("globalScopes"); globals != doc.end()) {
    if (!globals->is_object()) return fail("globalScopes is not an object");
    for (auto& [plugin, value] : globals->items()) {
      // `plugin_of` never yields an empty name for a valid route, nor one with a bar, so a scope
      // under such a key could never apply.
      if (plugin.empty() || plugin.find('|') != std::string::npos) {
        return fail("global scope key " + in_quotes(plugin) + " is not a plugin identifier");
      }
      auto scope = parse_scope(value, "global scope " + in_quotes(plugin), home_dir);
      if (!scope) return Fail(scope.error());
      caps.global_scopes.emplace(plugin, std::move(*scope));
    }
  }

  auto grants = doc.find("grants");
  if (grants == doc.end() || !grants->is_object()) return fail("no grants object");
  for (auto& [route, list] : grants->items()) {
    const std::string where = "grant of " + in_quotes(route);
    if (plugin_of(route).empty()) return fail(where + ": not a \"plugin:NAME|COMMAND\" route");
    // An empty list would grant nothing, so it is reported here instead of refusing each call
    // later.
    if (!list.is_array() || list.empty()) return fail(where + ": not a non-empty list");
    std::vector<Grant> parsed;
    for (const Json& g : list) {
      auto grant = parse_grant(g, where, caps.command_scopes);
      if (!grant) return Fail(grant.error());
      parsed.push_back(std::move(*grant));
    }
    caps.grants.emplace(route, std::move(parsed));
  }
  return caps;
}

bool url_matches(std::string_view pattern, std::string_view url) {
  auto p = parse_url_pattern(pattern);
  auto u = parse_url(url);
  // A pattern or URL that does not parse matches nothing.
  return p && u && matches(*p, *u);
}

std::optional<std::string> normalize_path(std::string_view path) {
  auto segs = segments(path);
  if (!segs) return std::nullopt;
  // The root has no segments, so without this case it would come out as an empty text.
  if (segs->empty()) return "/";
  std::string out;
  for (std::string_view s : *segs) {
    out += '/';
    out += s;
  }
  return out;
}

bool path_matches(std::string_view pattern, std::string_view path) {
  auto p = segments(pattern);
  auto s = segments(path);
  // Both sides are normalised first, so "/a/../b" is tested as "/b".
  return p && s && match_segments(*p, 0, *s, 0);
}

bool url_in_scope(const ScopeSet& scopes, std::string_view url) {
  auto u = parse_url(url);
  // A URL that cannot be parsed is refused before any entry is looked at, even if the scope allows
  // everything.
  if (!u) return false;
  return in_scope(scopes, "url", [&](const std::string& pattern) {
    auto p = parse_url_pattern(pattern);
    return p && matches(*p, *u);
  });
}

bool path_in_scope(const ScopeSet& scopes, std::string_view path) {
  // The path is split once for all entries, and its normalised form is what gets tested. A
  // relative path is outside every scope.
  auto s = segments(path);
  if (!s) return false;
  return in_scope(scopes, "path", [&](const std::string& pattern) {
    auto p = segments(pattern);
    return p && match_segments(*p, 0, *s, 0);
  });
}

}  // namespace qvn::shell
