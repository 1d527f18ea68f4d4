// paths.h: lexical path rules of the scanner and the watchers (no file system access).
//
// Paths are byte strings. Components compare the way the stored folder paths were typed:
// repeated separators and inner "." parts collapse, nothing else is normalised. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvn::backup {

// `folder` + "/" + `name`, without doubling a separator `folder` already ends with.
std::string join_path(std::string_view folder, std::string_view name);

// The components of `path`; a leading "/" is one of its own.
std::vector<std::string_view> path_components(std::string_view path);

// `path` below `root`, its remaining components joined by "/" ("" for the root itself); nothing
// when the components of `root` are not a prefix of those of `path`.
std::optional<std::string> strip_root(std::string_view root, std::string_view path);

inline bool is_within(std::string_view root, std::string_view path) {
  return strip_root(root, path).has_value();
}

}  // namespace qvn::backup
