// asset_hash.h: the slot hash of the embedded asset table.
//
// The embed tool (native/config/embed) lays the table's slots out at build time with this hash and
// `AssetTable::find` probes them with it at run time, so both include this one definition. A
// change here changes the layout; the build regenerates the table, nothing else is needed.
// Pure and constexpr; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace qvn::shell::internal {

// FNV-1a, 64 bits: keys are short paths and the table is at most half full, so a simple hash
// with good spread in its low bits is enough.
constexpr std::uint64_t asset_key_hash(std::string_view key) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (char c : key) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

}  // namespace qvn::shell::internal
