/*
 * Checks an identifier's text before joining it to a folder.
 */
#include "offline/path.h"

namespace qvn::offline {

std::optional<std::filesystem::path> offline_path_for(const std::filesystem::path& dir,
                                                      std::string_view file_id) {
  if (file_id.empty()) return std::nullopt;
  if (file_id.find_first_of("/\\:") != std::string_view::npos) return std::nullopt;
  // Also refuses a name such as "a..b", and keeps the store's own "..pin-" files out of reach of
  // identifiers.
  if (file_id.find("..") != std::string_view::npos) return std::nullopt;
  return dir / std::filesystem::path(file_id);
}

}  // namespace qvn::offline
