// page_server.h: answers the web view's requests for the local origin from the asset table.
//
// Pure: a request path in, a response value out, so tests drive it without a window. The window
// (window.cpp) hands it every request of the "quorvane" scheme on the main thread. Every HTML
// answer carries the content security policy with a fresh script nonce, which is also written
// into the page's nonce placeholders, and with the script hashes of the asset table.
//
// Styles get no nonce: a nonce in style-src would switch off its 'unsafe-inline', and the
// application and its libraries create inline style elements at run time, which the policy means
// to allow. Scripts stay locked to 'self', the nonce and the hashes.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.h"
#include "shell/call.h"

namespace qvn::shell {

// The placeholder that script tags of the web build carry as their nonce attribute value.
inline constexpr std::string_view kScriptNoncePlaceholder = "__QVN_SCRIPT_NONCE__";

struct PageResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  Headers headers;  // Content-Security-Policy on HTML pages
};

class PageServer {
 public:
  // `nonce` draws a fresh random nonce; tests may pass a fixed one.
  PageServer(const AssetTable& assets, std::string policy, std::function<std::string()> nonce);

  // `uri_path` as the web view gives it: still percent-encoded, without query or fragment.
  PageResponse serve(std::string_view uri_path) const;

  // The key `uri_path` resolves to after the fallbacks, or an error text for a malformed path.
  std::expected<std::string, std::string> resolve(std::string_view uri_path) const;

 private:
  const AssetTable& assets_;
  std::string policy_;
  std::function<std::string()> nonce_;
};

// 16 random bytes from the system's cryptographic source, as 32 hex digits.
std::string random_nonce();

// Percent-decodes a path; nullopt for a malformed escape ("%zz", a lone "%").
std::optional<std::string> percent_decode(std::string_view text);

// Content type by extension, else by the first bytes.
std::string content_type_for(std::string_view key, std::string_view content);

// The policy with "'nonce-N'" and the hashes appended to script-src.
std::string policy_with_scripts(std::string_view policy, std::string_view nonce,
                                const std::vector<std::string_view>& hashes);

}  // namespace qvn::shell
