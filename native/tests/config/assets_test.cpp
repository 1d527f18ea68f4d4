// The embed step end to end: tests/fixtures/dist is compressed by the build into
// `qvn::test::fixture_assets()` exactly as the web build is, and read back here through the
// shell's `AssetTable`. Hand-made tables cover what a correct build never produces.
#include "shell/assets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace qvn::test {
const shell::AssetTable& fixture_assets();
}

namespace {

namespace fs = std::filesystem;
using qvn::shell::AssetTable;
using qvn::shell::AssetTableData;
using qvn::shell::EmbeddedAsset;

const fs::path kDist = fs::path(QVN_TEST_FIXTURES) / "dist";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// key -> bytes of every file of the fixture build, walked independently of the tool.
std::map<std::string, std::string> disk_files() {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(kDist)) {
    if (!entry.is_regular_file()) continue;
    files["/" + entry.path().lexically_relative(kDist).generic_string()] = read_file(entry.path());
  }
  return files;
}

std::string policy_hash(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char base64[64] = {};
  const int written = EVP_EncodeBlock(base64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), written) + "'";
}

std::vector<std::string> strings(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}

TEST(EmbeddedAssets, EveryFixtureFileRoundTripsByteForByte) {
  const AssetTable& table = qvn::test::fixture_assets();
  const auto files = disk_files();
  ASSERT_GE(files.size(), 9u);
  for (const auto& [key, bytes] : files) {
    SCOPED_TRACE(key);
    const EmbeddedAsset* entry = table.find(key);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->key, key);
    EXPECT_EQ(entry->original_size, bytes.size());
    EXPECT_GT(entry->size, 0u);  // even the empty file is a (one-byte) Brotli stream
    const auto got = table.get(key);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, bytes);
  }
}

TEST(EmbeddedAssets, TableHoldsExactlyTheFilesInKeyOrder) {
  const auto files = disk_files();
  std::vector<std::string> expected;
  for (const auto& [key, bytes] : files) expected.push_back(key);  // std::map: byte order
  std::vector<std::string> keys;
  for (const EmbeddedAsset& entry : qvn::test::fixture_assets().entries()) {
    keys.emplace_back(entry.key);
  }
  EXPECT_EQ(keys, expected);
  // The awkward names survive as they stand: nested, spaced, empty.
  for (const char* key : {"/assets/app-abc.js", "/read me.txt", "/assets/empty.css"}) {
    EXPECT_NE(std::ranges::find(keys, key), keys.end()) << key;
  }
}

TEST(EmbeddedAssets, SpecialFilesAreStoredCompressedAndDecodeExactly) {
  const AssetTable& table = qvn::test::fixture_assets();
  // Random bytes do not shrink; they are stored as a Brotli stream all the same, a little longer.
  const EmbeddedAsset* noise = table.find("/assets/noise.bin");
  ASSERT_NE(noise, nullptr);
  EXPECT_EQ(noise->original_size, 6144u);
  EXPECT_GT(noise->size, noise->original_size);
  EXPECT_EQ(table.get("/assets/noise.bin"), read_file(kDist / "assets/noise.bin"));

  EXPECT_EQ(table.get("/assets/empty.css"), std::string());
  EXPECT_EQ(table.get("/robots.txt"), "User-agent: *");
}

TEST(EmbeddedAssets, AbsentKeysGiveNothing) {
  const AssetTable& table = qvn::test::fixture_assets();
  for (const char* key :
       {"", "/", "index.html", "/INDEX.HTML", "/index.html/", "/assets", "/assets/", "/missing.js",
        "/read%20me.txt", "//robots.txt", "/robots.txt\n"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(table.find(key), nullptr);
    EXPECT_FALSE(table.get(key).has_value());
  }
}

TEST(EmbeddedAssets, EveryScriptFileHasOneGlobalHashAndNothingElseHas) {
  const AssetTable& table = qvn::test::fixture_assets();
  std::vector<std::string> expected;
  for (const auto& [key, bytes] : disk_files()) {
    if (key.ends_with(".js") || key.ends_with(".mjs")) expected.push_back(policy_hash(bytes));
  }
  ASSERT_EQ(expected.size(), 2u);
  // A key outside the page map gets the global list alone.
  const auto global = strings(table.script_hashes("/robots.txt"));
  EXPECT_EQ(global, expected);
  for (const std::string& hash : global) {
    EXPECT_EQ(hash.size(), 53u) << hash;
    EXPECT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("='")) << hash;
  }
  EXPECT_EQ(strings(table.script_hashes("/no/such/key")), expected);
}

TEST(EmbeddedAssets, HashIsStandardBase64OfSha256) {
  // Known answer, from `printf 'User-agent: *' | openssl dgst -sha256 -binary | base64`.
  EXPECT_EQ(policy_hash("User-agent: *"), "'sha256-2QZtKcHf7WLhu94sECB5pczAwen2aWRP2J/WUs3BVrs='");
}

TEST(EmbeddedAssets, PagesCarryTheirInlineScriptHashes) {
  const AssetTable& table = qvn::test::fixture_assets();
  const auto global = strings(table.script_hashes("/robots.txt"));
  const auto with_global = [&](std::vector<std::string> own) {
    own.insert(own.begin(), global.begin(), global.end());
    return own;
  };

  // The entry page's scripts all load by src (one only inside a comment): no hash of its own.
  EXPECT_EQ(strings(table.script_hashes("/index.html")), global);

  // The error page: one inline script, hashed exactly as it stands between its tags.
  const std::string page = read_file(kDist / "500.html");
  const std::size_t open = page.find("<script>") + 8;
  const std::string script = page.substr(open, page.find("</script>", open) - open);
  ASSERT_NE(script.find("lottie_player"), std::string::npos);
  EXPECT_EQ(strings(table.script_hashes("/500.html")), with_global({policy_hash(script)}));

  // Tag forms the scanner must read as a browser does: letter case, "src" only in another
  // attribute's name or value, a valueless src, "</b" inside the script, an empty script.
  EXPECT_EQ(strings(table.script_hashes("/nested/edge.html")),
            with_global({policy_hash(R"({"imports": {}})"), policy_hash("one()"),
                         policy_hash("if (a </b) {}"), policy_hash("")}));
}

TEST(AssetTableLookup, EmptyTableFindsNothing) {
  const AssetTable empty{AssetTableData{}};
  EXPECT_EQ(empty.find("/index.html"), nullptr);
  EXPECT_FALSE(empty.get("/index.html").has_value());
  EXPECT_TRUE(empty.script_hashes("/index.html").empty());
  EXPECT_TRUE(empty.entries().empty());
}

TEST(AssetTableLookup, HashKeyIsFnv1a64) {
  EXPECT_EQ(AssetTable::hash_key(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(AssetTable::hash_key("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(AssetTable::hash_key("foobar"), 0x85944171f73967e8ull);
}

// Keys whose home slot in a four-slot table is the last one, so probing has to wrap around.
std::vector<std::string> keys_homed_at_last_of_four(std::size_t count) {
  std::vector<std::string> keys;
  for (int i = 0; keys.size() < count; ++i) {
    std::string key = "/k" + std::to_string(i);
    if ((AssetTable::hash_key(key) & 3) == 3) keys.push_back(key);
  }
  return keys;
}

TEST(AssetTableLookup, CollidingKeysAreFoundByProbingAcrossTheEnd) {
  const auto keys = keys_homed_at_last_of_four(3);
  const std::uint8_t stream[] = {0x06};  // the Brotli stream of no bytes
  const EmbeddedAsset entries[] = {{keys[0], stream, 1, 0}, {keys[1], stream, 1, 0}};
  const std::int32_t slots[] = {1, -1, -1, 0};  // keys[1] wrapped from slot 3 to slot 0
  const AssetTable table{AssetTableData{.entries = entries, .slots = slots}};
  EXPECT_EQ(table.find(keys[0]), &entries[0]);
  EXPECT_EQ(table.find(keys[1]), &entries[1]);
  EXPECT_EQ(table.get(keys[1]), std::string());
  EXPECT_EQ(table.find(keys[2]), nullptr);  // same home, stops at the empty slot 1
}

TEST(AssetTableLookup, FullTableWithoutTheKeyStillEnds) {
  const auto keys = keys_homed_at_last_of_four(5);
  const std::uint8_t stream[] = {0x06};
  const EmbeddedAsset entries[] = {{keys[0], stream, 1, 0},
                                   {keys[1], stream, 1, 0},
                                   {keys[2], stream, 1, 0},
                                   {keys[3], stream, 1, 0}};
  const std::int32_t slots[] = {1, 2, 3, 0};
  const AssetTable table{AssetTableData{.entries = entries, .slots = slots}};
  EXPECT_EQ(table.find(keys[3]), &entries[3]);
  EXPECT_EQ(table.find(keys[4]), nullptr);
}

TEST(AssetTableLookup, StreamsThatDoNotDecodeToTheStoredSizeGiveNothing) {
  const EmbeddedAsset* robots = qvn::test::fixture_assets().find("/robots.txt");
  ASSERT_NE(robots, nullptr);
  const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  struct Case {
    const char* name;
    const std::uint8_t* data;
    std::size_t size;
    std::size_t original_size;
  };
  const Case cases[] = {
      {"not brotli", garbage, sizeof garbage, 13},
      {"truncated", robots->data, robots->size - 1, robots->original_size},
      {"decodes longer than stored size", robots->data, robots->size, robots->original_size - 1},
      {"decodes shorter than stored size", robots->data, robots->size, robots->original_size + 1},
      {"no bytes at all", robots->data, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EmbeddedAsset entries[] = {{"/x", c.data, c.size, c.original_size}};
    const std::int32_t slots[] = {0, -1};
    // Home slot of "/x" in a two-slot table decides where the entry must sit.
    const std::int32_t swapped[] = {-1, 0};
    const bool home_is_zero = (AssetTable::hash_key("/x") & 1) == 0;
    const AssetTable table{AssetTableData{
        .entries = entries, .slots = home_is_zero ? std::span(slots) : std::span(swapped)}};
    ASSERT_NE(table.find("/x"), nullptr);
    EXPECT_FALSE(table.get("/x").has_value());
  }
}

}  // namespace
