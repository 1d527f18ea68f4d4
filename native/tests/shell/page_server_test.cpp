/*
 * Checks how a PageServer turns a request path into a table key and the key into a status, body,
 * content type and headers. Most tests share one fixture table and a server whose nonce is
 * constant, so whole policy strings can be compared; one test draws random nonces instead. The
 * free functions that pick content types and extend the policy are also called directly, with
 * small inputs that isolate a single rule.
 */
#include "shell/page_server.h"

#include <gtest/gtest.h>

#include <string>

namespace qvn::test {
const shell::AssetTable& fixture_assets();
}

namespace qvn::shell {
namespace {

// script-src sits between two other directives, so a nonce or hash added at the end of the string,
// not inside script-src, would fail the exact comparison below.
constexpr char kPolicy[] =
    "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self';";

PageServer fixed_nonce_server() {
  return PageServer(test::fixture_assets(), kPolicy, [] { return std::string("n0nce"); });
}

TEST(PageServer, ResolvesPathsThroughItsFallbacks) {
  const struct {
    const char* path;
    const char* key;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/robots.txt", "/robots.txt"},
      {"/robots.txt/", "/robots.txt"},        // one trailing "/" is dropped
      {"/read%20me.txt", "/read me.txt"},     // looked up decoded
      {"/nested/edge", "/nested/edge.html"},  // then with ".html"
      {"/guide", "/guide/index.html"},        // then with "/index.html"
      {"/guide/", "/guide/index.html"},
      {"/dashboard", "/index.html"},  // a client-side route: the entry page
      {"/dashboard/files?x", "/index.html"},
      {"/assets/missing.js", "/index.html"},
      {"/ROBOTS.TXT", "/index.html"},                // keys are exact
      {"/%2e%2e/%2e%2e/etc/passwd", "/index.html"},  // no file system behind the table
  };
  PageServer server = fixed_nonce_server();
  // The error text is evaluated only when the assertion fails, so error() is not called on a
  // result that holds a key. The assertion must also come before *key, which needs a value.
  for (const auto& c : cases) {
    auto key = server.resolve(c.path);
    ASSERT_TRUE(key.has_value()) << c.path << ": " << key.error();
    EXPECT_EQ(*key, c.key) << c.path;
  }
}

TEST(PageServer, AnswersMalformedEscapesWithAClearError) {
  PageServer server = fixed_nonce_server();
  // Covers non-hex digits in first place, an escape cut off with no digits, and one cut off after
  // a single digit. The body must repeat the path exactly as sent, undecoded.
  for (const char* path : {"/%zz", "/a%", "/a%4", "/%g0"}) {
    PageResponse r = server.serve(path);
    EXPECT_EQ(r.status, 400) << path;
    EXPECT_EQ(r.body, std::string("malformed percent-escape in path ") + path);
  }
  EXPECT_EQ(server.serve("/robots.txt").status, 200);  // and keeps serving
}

TEST(PageServer, SendsFilesWithTheirContentTypes) {
  PageServer server = fixed_nonce_server();
  const struct {
    const char* path;
    const char* type;
  } cases[] = {
      {"/assets/app-abc.js", "text/javascript"},
      {"/assets/mod.mjs", "text/javascript"},
      {"/robots.txt", "text/plain"},
      {"/assets/empty.css", "text/css"},
      {"/assets/noise.bin", "application/octet-stream"},
      {"/", "text/html"},
  };
  for (const auto& c : cases) EXPECT_EQ(server.serve(c.path).content_type, c.type) << c.path;
}

TEST(PageServer, ContentTypesByExtensionThenByFirstBytes) {
  EXPECT_EQ(content_type_for("/a/player.wasm", ""), "application/wasm");
  // The extension matches whatever its case, unlike table keys, which are exact.
  EXPECT_EQ(content_type_for("/x.SVG", "<svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/pic", "\x89PNG\r\n\x1a\nrest"), "image/png");
  EXPECT_EQ(content_type_for("/doc", "%PDF-1.7"), "application/pdf");
  // The explicit length keeps the embedded zero bytes: 4 + 4 + 4 + 4 = 16. Built from the bare
  // literal, the string would end after "RIFF".
  EXPECT_EQ(content_type_for("/pic", std::string("RIFF\0\0\0\0WEBPVP8 ", 16)), "image/webp");
  EXPECT_EQ(content_type_for("/mod", std::string("\0asm\1\0\0\0", 8)), "application/wasm");
  EXPECT_EQ(content_type_for("/notes", "plain words\n"), "text/plain");
  // The dot belongs to a directory, so it gives no file extension.
  EXPECT_EQ(content_type_for("/dir.d/blob", std::string("\x01\x02\x00", 3)),
            "application/octet-stream");
}

TEST(PageServer, HtmlAnswersCarryThePolicyWithTheirNonceAndHashes) {
  PageServer server = fixed_nonce_server();
  PageResponse page = server.serve("/500.html");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.body.find(kScriptNoncePlaceholder), std::string::npos);
  EXPECT_NE(page.body.find("nonce=\"n0nce\""), std::string::npos);

  // Order matters in the comparison: the policy's own sources, then the nonce, then the hashes in
  // the order the table returns them.
  std::string expected_sources = "'self' 'wasm-unsafe-eval' 'nonce-n0nce'";
  for (auto hash : test::fixture_assets().script_hashes("/500.html")) {
    expected_sources += ' ';
    expected_sources += hash;
  }
  EXPECT_EQ(page.headers.at("Content-Security-Policy"),
            "default-src 'none'; script-src " + expected_sources + "; style-src 'self';");
  // The page's own inline-script hash is there beside the global list.
  EXPECT_EQ(test::fixture_assets().script_hashes("/500.html").size(),
            test::fixture_assets().script_hashes("/index.html").size() + 1);

  // Files that are not pages carry no policy and keep their bytes as they are.
  EXPECT_FALSE(server.serve("/assets/app-abc.js").headers.contains("Content-Security-Policy"));
}

TEST(PageServer, DrawsAFreshNonceForEveryAnswer) {
  PageServer server(test::fixture_assets(), kPolicy, random_nonce);
  // Cuts out the text between "'nonce-", which is 7 characters long, and the next quote. For
  // "'nonce-ab'" start is 7, the closing quote is at 9, and the result is "ab".
  auto nonce_of = [](const PageResponse& r) {
    const std::string& p = r.headers.at("Content-Security-Policy");
    auto start = p.find("'nonce-") + 7;
    return p.substr(start, p.find('\'', start) - start);
  };
  std::string a = nonce_of(server.serve("/"));
  std::string b = nonce_of(server.serve("/"));
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

TEST(PageServer, AddsScriptSourcesOnlyToScriptSrc) {
  // The longer directive name begins with the same letters, so matching on a bare prefix would
  // change the wrong directive.
  EXPECT_EQ(policy_with_scripts("script-src-attr 'none'; script-src 'self';", "n", {"'h'"}),
            "script-src-attr 'none'; script-src 'self' 'nonce-n' 'h';");
  // With no script-src present, one is appended holding just the added sources; nothing is copied
  // from default-src.
  EXPECT_EQ(policy_with_scripts("default-src 'none';", "n", {}),
            "default-src 'none'; script-src 'nonce-n';");
}

}  // namespace
}  // namespace qvn::shell
