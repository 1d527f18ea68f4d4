// `offline_path_for` on any identifier: it refuses exactly the identifiers that could name
// anything but one entry directly inside the offline folder, and keeps the others unchanged.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "offline/path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view id(reinterpret_cast<const char*>(data), size);
  const std::filesystem::path dir = "/data/offline";
  auto path = qvn::offline::offline_path_for(dir, id);
  bool refused = id.empty() || id.find_first_of("/\\:") != std::string_view::npos ||
                 id.find("..") != std::string_view::npos;
  if (refused != !path.has_value()) __builtin_trap();
  if (!path) return 0;
  // One component below the folder, spelled as given; normalising cannot climb out of it.
  if (path->parent_path() != dir) __builtin_trap();
  if (path->filename().native() != id) __builtin_trap();
  auto normal = path->lexically_normal();
  auto rel = normal.lexically_relative(dir);
  if (rel.empty() || *rel.begin() == "..") __builtin_trap();
  return 0;
}
