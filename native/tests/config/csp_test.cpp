/*
 * Checks how a BuildSettings value becomes one Content-Security-Policy string, and that settings
 * text lacking a needed host is refused. The first test fills the settings by hand and compares
 * the entire policy. The second takes them from compiled_build_settings() and looks for fragments,
 * and the last hands JSON text straight to parse_build_settings().
 */
#include "config/csp.h"

#include <gtest/gtest.h>

#include "config/settings.h"

namespace qvn::config {
namespace {

TEST(ContentSecurityPolicy, IsTheFixedPolicyWithTheProfilesHosts) {
  BuildSettings s;
  s.web_origin = "https://www.service.test";
  s.bucket_origin = "https://bucket.storage.test";
  s.api_gateway_hosts = "https://*.gateway.region.test";
  s.google_accounts_origin = "https://accounts.idp.test";
  s.font_styles_origin = "https://fonts.styles.test";
  s.font_files_origin = "https://fonts.files.test";
  // The third relay has a path, which must reach connect-src uncut.
  s.relays = {"wss://relay.one.test", "wss://relay.two.test", "wss://relay.three.test/nostr"};
  s.blob_servers = {"https://blobs.one.test", "https://blobs.two.test"};
  // The comparison is exact, so directive order, host order and spacing all count. One setting can
  // feed several directives: the blob servers appear under img-src, media-src and connect-src.
  EXPECT_EQ(content_security_policy(s),
            "default-src 'none'; "
            "script-src 'self' 'wasm-unsafe-eval'; "
            "style-src 'self' 'unsafe-inline' https://fonts.styles.test; "
            "style-src-attr 'unsafe-inline'; "
            "font-src 'self' https://fonts.files.test; "
            "img-src 'self' blob: data: https://bucket.storage.test https://blobs.one.test "
            "https://blobs.two.test; "
            "media-src 'self' blob: https://blobs.one.test https://blobs.two.test; "
            "connect-src 'self' ipc: http://ipc.localhost https://www.service.test "
            "https://*.gateway.region.test https://bucket.storage.test https://accounts.idp.test "
            "wss://relay.one.test wss://relay.two.test wss://relay.three.test/nostr "
            "https://blobs.one.test https://blobs.two.test; "
            "frame-src https://accounts.idp.test; "
            "worker-src 'self' blob:; "
            "object-src 'none'; "
            "base-uri 'self'; "
            "form-action 'self'; "
            "frame-ancestors 'none'; "
            "trusted-types lit-html 'allow-duplicates';");
}

TEST(ContentSecurityPolicy, LeavesOutHostsTheProfileDoesNotHave) {
  auto local = compiled_build_settings();
  ASSERT_TRUE(local.has_value()) << local.error();
  const std::string policy = content_security_policy(*local);
  // The semicolon straight after 'unsafe-inline' is what proves that no font styles host follows.
  EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline'; "), std::string::npos);
  EXPECT_NE(policy.find("font-src 'self'; "), std::string::npos);
  // An empty host joined in with its separator would leave two spaces in a row.
  EXPECT_EQ(policy.find("  "), std::string::npos);
  // The local relays and blob servers are on loopback and admitted.
  EXPECT_NE(policy.find("ws://127.0.0.1:47803 ws://127.0.0.1:47804 ws://127.0.0.1:47805/nostr "
                        "http://127.0.0.1:47821"),
            std::string::npos);
  EXPECT_NE(policy.find("media-src 'self' blob: http://127.0.0.1:47821"), std::string::npos);
}

TEST(BuildSettings, RefusesAProfileWithoutItsHosts) {
  // Valid JSON, but an array instead of an object; the next text does not parse at all.
  EXPECT_FALSE(parse_build_settings("[]").has_value());
  EXPECT_FALSE(parse_build_settings("{not json").has_value());
  auto missing = parse_build_settings(R"({"profile": "x", "relays": []})");
  ASSERT_FALSE(missing.has_value());
  // The message names the JSON key, webOrigin, not the struct's field web_origin.
  EXPECT_EQ(missing.error(), "build settings: \"webOrigin\" missing or not text");
}

}  // namespace
}  // namespace qvn::config
