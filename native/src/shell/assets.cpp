// assets.cpp: lookup and decompression over the build's asset table.
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>

#include "shell/asset_hash.h"

namespace qvn::shell {

std::uint64_t AssetTable::hash_key(std::string_view key) { return internal::asset_key_hash(key); }

const EmbeddedAsset* AssetTable::find(std::string_view key) const {
  const std::size_t slot_count = data_.slots.size();
  if (slot_count == 0) return nullptr;
  const std::size_t mask = slot_count - 1;
  std::size_t slot = static_cast<std::size_t>(hash_key(key)) & mask;
  // The build leaves at least half the slots empty, so probing stops early; the bound only
  // keeps a hand-made full table from looping.
  for (std::size_t probes = 0; probes < slot_count; ++probes, slot = (slot + 1) & mask) {
    const std::int32_t index = data_.slots[slot];
    if (index < 0) return nullptr;
    if (static_cast<std::size_t>(index) >= data_.entries.size()) return nullptr;
    const EmbeddedAsset& entry = data_.entries[static_cast<std::size_t>(index)];
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const EmbeddedAsset* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  std::string out(entry->original_size, '\0');
  // Room for exactly original_size bytes: a longer stream fails for want of output space and a
  // shorter one shows as a size mismatch.
  std::size_t decoded = out.size();
  const BrotliDecoderResult result = BrotliDecoderDecompress(
      entry->size, entry->data, &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry->original_size) {
    return std::nullopt;
  }
  return out;
}

std::vector<std::string_view> AssetTable::script_hashes(std::string_view key) const {
  std::vector<std::string_view> hashes(data_.script_hashes.begin(), data_.script_hashes.end());
  const auto page = std::ranges::find(data_.page_hashes, key, &PageScriptHashes::key);
  if (page != data_.page_hashes.end()) {
    hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
  }
  return hashes;
}

}  // namespace qvn::shell
