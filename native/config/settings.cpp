/*
 * Turns the profile's JSON text into a BuildSettings value, or into an error message naming the
 * first field that fails. Single texts are read through a table of keys and targets, then the two
 * lists. Unknown keys are ignored, and no check is made that a value is a well-formed origin.
 */
#include "config/settings.h"

#include <nlohmann/json.hpp>

namespace qvn::config {

std::expected<BuildSettings, std::string> parse_build_settings(std::string_view json_text) {
  // With exceptions off, malformed text yields a discarded value, which is not an object, so the
  // next check covers syntax errors too.
  auto doc = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::unexpected("build settings: not a JSON object");
  BuildSettings s;
  auto text = [&](const char* key, std::string& out, bool required) -> bool {
    auto it = doc.find(key);
    // An optional key that is absent or holds another type leaves its member empty and passes.
    if (it == doc.end() || !it->is_string()) return !required;
    out = it->get<std::string>();
    // A required text must also be non-empty: "profile": "" is refused with the same message as a
    // missing key.
    return !required || !out.empty();
  };
  // The pointers aim into the local s, so the table is usable only while s lives.
  const struct {
    const char* key;
    std::string* out;
    bool required;
  } fields[] = {
      {"profile", &s.profile, true},
      {"webOrigin", &s.web_origin, true},
      {"serviceSubdomains", &s.service_subdomains, true},
      {"bucketOrigin", &s.bucket_origin, true},
      {"apiGatewayHosts", &s.api_gateway_hosts, true},
      {"googleAccountsOrigin", &s.google_accounts_origin, true},
      {"googleAuthorizationEndpoint", &s.google_authorization_endpoint, true},
      {"googleTokenEndpoint", &s.google_token_endpoint, true},
      {"googleClientSecret", &s.google_client_secret, false},
      {"fontStylesOrigin", &s.font_styles_origin, false},
      {"fontFilesOrigin", &s.font_files_origin, false},
      {"supportEmail", &s.support_email, true},
  };
  for (const auto& f : fields) {
    if (!text(f.key, *f.out, f.required)) {
      return std::unexpected(std::string("build settings: \"") + f.key + "\" missing or not text");
    }
  }
  auto texts = [&](const char* key, std::vector<std::string>& out,
                   bool required) -> std::expected<void, std::string> {
    auto it = doc.find(key);
    // Only absence excuses an optional list; one present with another type, even null, is an
    // error.
    if (it == doc.end() && !required) return {};
    if (it == doc.end() || !it->is_array()) {
      return std::unexpected(std::string("build settings: \"") + key + "\" missing or not a list");
    }
    for (const auto& r : *it) {
      if (!r.is_string()) {
        return std::unexpected(std::string("build settings: \"") + key + "\" holds a non-text");
      }
      out.push_back(r.get<std::string>());
    }
    return {};
  };
  if (auto r = texts("relays", s.relays, true); !r) return std::unexpected(r.error());
  if (auto r = texts("blobServers", s.blob_servers, false); !r) return std::unexpected(r.error());
  return s;
}

std::expected<BuildSettings, std::string> compiled_build_settings() {
  return parse_build_settings(internal::kProfileJson);
}

}  // namespace qvn::config
