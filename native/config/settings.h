// settings.h: the build-settings profile, the host values that belong to the build.
//
// One JSON file per profile under config/profiles/ feeds the web build (API root, support
// address), the security policy and the HTTP plugin's URL scope, so the three never disagree.
// The chosen profile is compiled in.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvn::config {

struct BuildSettings {
  std::string profile;
  std::string web_origin;          // the service's web origin; the API root is this + "/apiv2"
  std::string service_subdomains;  // pattern of every subdomain of the service's domain
  std::string bucket_origin;       // object storage of presigned URLs
  std::string api_gateway_hosts;   // wildcard host of the API-gateway region
  std::string google_accounts_origin;
  // The desktop sign-in flow's endpoints and the client secret (may be empty: none is sent).
  std::string google_authorization_endpoint;
  std::string google_token_endpoint;
  std::string google_client_secret;
  std::string font_styles_origin;  // may be empty: no web-font host
  std::string font_files_origin;
  std::vector<std::string> relays;        // chat relays (ws or wss origins, one may carry a path)
  std::vector<std::string> blob_servers;  // the chat's attachment servers (http or https origins)
  std::string support_email;
};

std::expected<BuildSettings, std::string> parse_build_settings(std::string_view json_text);

// The compiled-in profile.
std::expected<BuildSettings, std::string> compiled_build_settings();

namespace internal {
extern const std::string_view kProfileJson;
extern const std::string_view kCapabilitiesJson;
extern const std::span<const unsigned char> kWindowIconPng;
}  // namespace internal

}  // namespace qvn::config
