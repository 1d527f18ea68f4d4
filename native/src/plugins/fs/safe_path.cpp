/*
 * Turns a path into an opened parent folder plus a final name, and rewrites scope patterns into
 * real form so that the two can be compared. resolve_path opens the folder first and then asks the
 * kernel for the name of what it opened, so name and descriptor describe the same folder.
 * with_real_pattern_roots works on a copy of the scopes and uses realpath on the start of each
 * path pattern.
 */
#include "plugins/fs/safe_path.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qvn::plugins {

Fd& Fd::operator=(Fd&& o) noexcept {
  // Without this test a self-assignment would close the descriptor and keep its number.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

std::string real_path_of_fd(int fd) {
  char buffer[PATH_MAX + 1];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buffer, PATH_MAX);
  if (n <= 0) return {};
  // readlink writes no terminating NUL, so the length comes from its result.
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::string real_pattern(const std::string& pattern) {
  // The segments before the first one holding a wildcard.
  std::size_t end = pattern.find('*');
  std::string root = pattern.substr(0, end == std::string::npos ? pattern.size() : end);
  if (end != std::string::npos) root = root.substr(0, root.rfind('/'));
  if (root.empty()) return pattern;
  char buffer[PATH_MAX];
  if (!::realpath(root.c_str(), buffer)) return pattern;
  std::string real(buffer);
  if (real == root) return pattern;
  return real == "/" ? pattern.substr(root.size()) : real + pattern.substr(root.size());
}

void resolve_entries(std::vector<nlohmann::json>& entries) {
  for (auto& e : entries) {
    if (!e.is_object()) continue;
    auto it = e.find("path");
    if (it != e.end() && it->is_string()) *it = real_pattern(it->get<std::string>());
  }
}

}  // namespace

std::expected<ResolvedPath, ResolveError> resolve_path(std::string_view path) {
  auto lexical = shell::normalize_path(path);
  if (!lexical || *lexical == "/") {
    return std::unexpected(
        ResolveError{ResolveFailure::kNotAbsolute, lexical.value_or(std::string(path)), {}});
  }
  const std::size_t slash = lexical->rfind('/');
  // "/home/u/a.txt" splits into "/home/u" and "a.txt"; for "/a.txt" the slash is at 0 and the
  // parent is "/".
  const std::string parent = slash == 0 ? "/" : lexical->substr(0, slash);
  ResolvedPath out;
  out.lexical = *lexical;
  out.base = lexical->substr(slash + 1);
  out.dir = Fd(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!out.dir) {
    return std::unexpected(ResolveError{ResolveFailure::kNoParent, *lexical, std::strerror(errno)});
  }
  std::string real_parent = real_path_of_fd(out.dir.get());
  if (real_parent.empty() || real_parent[0] != '/') {
    return std::unexpected(
        ResolveError{ResolveFailure::kNoParent, *lexical, "the folder's real path is unknown"});
  }
  // A parent of "/" already ends in the separator; adding another would give "//a.txt", which no
  // scope pattern in normal form matches.
  out.real = real_parent == "/" ? "/" + out.base : real_parent + "/" + out.base;
  return out;
}

shell::ScopeSet with_real_pattern_roots(const shell::ScopeSet& scopes) {
  shell::ScopeSet out = scopes;
  resolve_entries(out.global.allow);
  resolve_entries(out.global.deny);
  for (auto& s : out.command) {
    resolve_entries(s.allow);
    resolve_entries(s.deny);
  }
  return out;
}

}  // namespace qvn::plugins
