// assets.h: the table of embedded web files, as the page server reads it.
//
// The build compresses every file of the web build output with Brotli into constant data compiled
// into the executable (native/config's embed step), together with the script hashes that the page
// server adds to the content security policy. The table is immutable and may be read from any
// thread; `get` decompresses on every call and caches nothing.
//
//   const AssetTable& table = qvn::config::embedded_assets();
//   if (auto html = table.get("/index.html")) serve(*html);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvn::shell {

// One file as the build stored it.
struct EmbeddedAsset {
  std::string_view key;       // "/index.html", "/assets/index-XXXX.js"
  const std::uint8_t* data;   // Brotli stream
  std::size_t size;           // bytes of the Brotli stream
  std::size_t original_size;  // bytes of the file before compression
};

// Inline-script hashes of one HTML page.
struct PageScriptHashes {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

// The build's output: a hash table over `entries` (open addressing, laid out by the build).
// `slots` has a power-of-two size of at least twice the entry count; a key starts at slot
// `hash_key(key) & (size - 1)` and probes linearly, wrapping, until its entry or an empty slot.
struct AssetTableData {
  std::span<const EmbeddedAsset> entries;           // sorted by key
  std::span<const std::int32_t> slots;              // index into entries, -1 for an empty slot
  std::span<const std::string_view> script_hashes;  // "'sha256-…'" of every .js and .mjs file
  std::span<const PageScriptHashes> page_hashes;    // one per ".html" key, sorted by key
};

class AssetTable {
 public:
  // constexpr so that the generated table is constant-initialised and needs no start-up code.
  explicit constexpr AssetTable(AssetTableData data) : data_(data) {}

  // The whole file, decompressed into a new buffer; nullopt when the key is absent or its stored
  // bytes do not decode (a build fault, answered like an absent file).
  std::optional<std::string> get(std::string_view key) const;

  // The stored entry, without decompressing it.
  const EmbeddedAsset* find(std::string_view key) const;

  std::span<const EmbeddedAsset> entries() const { return data_.entries; }

  // The global script-hash list, followed by the page's own inline-script hashes when `key` is a
  // page of the per-page map.
  std::vector<std::string_view> script_hashes(std::string_view key) const;

  // Slot hash shared by the build (which lays the table out) and the lookup.
  static std::uint64_t hash_key(std::string_view key);

 private:
  AssetTableData data_;
};

}  // namespace qvn::shell
