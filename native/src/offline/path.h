// path.h: `offline_path_for`, the one place an identifier from the page becomes a path.
//
// Pure and lexical: it looks at nothing on disk. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace qvn::offline {

// `dir` joined with `file_id` unchanged, or nothing when `file_id` is empty or holds a "/", a
// "\\", a ":" or two full stops in a row anywhere: none of those can then leave `dir` or name
// anything but one entry directly inside it. No other character is examined; a name the file
// system refuses fails there.
std::optional<std::filesystem::path> offline_path_for(const std::filesystem::path& dir,
                                                      std::string_view file_id);

}  // namespace qvn::offline
