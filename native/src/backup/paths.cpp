/*
 * Joins, splits and compares paths purely as text. strip_root splits both paths with
 * path_components and matches them part by part, so "/a/b" is not taken for a root of "/a/bc".
 */
#include "backup/paths.h"

namespace qvn::backup {

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out += folder;
  // An empty folder adds no separator, which would turn a relative name into an absolute one.
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::vector<std::string_view> path_components(std::string_view path) {
  // "/a//b/./c/" gives "/", "a", "b" and "c". The parts are views into `path` and must not outlive
  // its text.
  std::vector<std::string_view> parts;
  if (path.starts_with('/')) parts.push_back("/");
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    // A "." counts only at the very start ("./x"), as a relative path's own first component.
    bool leading_dot = part == "." && i == 0;
    if (!part.empty() && (part != "." || leading_dot)) parts.push_back(part);
    i = j + 1;
  }
  return parts;
}

std::optional<std::string> strip_root(std::string_view root, std::string_view path) {
  auto r = path_components(root);
  auto p = path_components(path);
  if (r.size() > p.size()) return std::nullopt;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (r[i] != p[i]) return std::nullopt;
  }
  std::string rest;
  for (std::size_t i = r.size(); i < p.size(); ++i) {
    if (!rest.empty()) rest += '/';
    rest += p[i];
  }
  return rest;
}

}  // namespace qvn::backup
