/*
 * Builds the content security policy as one string from the build settings. A helper turns each
 * directive name and its sources into text, and the results are joined in a fixed order. Since
 * default-src is 'none', a fetch kind without a directive of its own or a more specific fallback
 * is blocked, so a new kind of resource needs an entry here.
 */
#include "config/csp.h"

#include <initializer_list>
#include <string_view>
#include <vector>

namespace qvn::config {

namespace {

// One directive: its name and sources, skipping empty host values (a profile may have no
// web-font host).
std::string directive(std::string_view name, std::initializer_list<std::string_view> sources,
                      const std::vector<std::string>& more = {}) {
  std::string out(name);
  for (auto s : sources) {
    // An empty source adds no space either: with no font files host the result is "font-src
    // 'self'".
    if (!s.empty()) (out += ' ') += s;
  }
  // Lists whose length is known only at run time come through here, after the fixed sources.
  for (const auto& s : more) {
    if (!s.empty()) (out += ' ') += s;
  }
  return out;
}

}  // namespace

std::string content_security_policy(const BuildSettings& s) {
  std::vector<std::string> connect_hosts{s.web_origin, s.api_gateway_hosts, s.bucket_origin,
                                         s.google_accounts_origin};
  connect_hosts.insert(connect_hosts.end(), s.relays.begin(), s.relays.end());
  // Chat attachments are uploaded to the blob servers and shown from them.
  connect_hosts.insert(connect_hosts.end(), s.blob_servers.begin(), s.blob_servers.end());
  const std::string directives[] = {
      directive("default-src", {"'none'"}),
      directive("script-src", {"'self'", "'wasm-unsafe-eval'"}),
      directive("style-src", {"'self'", "'unsafe-inline'", s.font_styles_origin}),
      directive("style-src-attr", {"'unsafe-inline'"}),
      directive("font-src", {"'self'", s.font_files_origin}),
      directive("img-src", {"'self'", "blob:", "data:", s.bucket_origin}, s.blob_servers),
      directive("media-src", {"'self'", "blob:"}, s.blob_servers),
      directive("connect-src", {"'self'", "ipc:", kBridgeHttpOrigin}, connect_hosts),
      directive("frame-src", {s.google_accounts_origin}),
      directive("worker-src", {"'self'", "blob:"}),
      directive("object-src", {"'none'"}),
      directive("base-uri", {"'self'"}),
      directive("form-action", {"'self'"}),
      directive("frame-ancestors", {"'none'"}),
      directive("trusted-types", {"lit-html", "'allow-duplicates'"}),
  };
  std::string policy;
  for (const auto& d : directives) {
    // Separators go only between directives; the return adds the closing one.
    if (!policy.empty()) policy += "; ";
    policy += d;
  }
  return policy + ";";
}

}  // namespace qvn::config
