// safe_path.h: the one road from a path the page names to the file the fs plugin touches.
//
// A path is decided on in its real form: the lexical normal form first (".", ".." and repeated
// "/" resolved), then its parent folder opened (O_PATH) and named by the kernel, which resolves
// every symbolic link above the final component. The plugin checks that real form against its
// scope and then works relative to the opened folder, with O_NOFOLLOW on the final component, so
// neither ".." nor a symbolic link (swapped in before or after the check) can leave the scope.
//
//   auto path = resolve_path("/home/u/Downloads/../Downloads/a.txt");
//   if (path && admitted(path->real)) openat(path->dir.get(), path->base.c_str(), O_NOFOLLOW ...);
//
// Pure functions over the file system; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/capability.h"

namespace qvn::plugins {

// An open file descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  ~Fd();
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct ResolvedPath {
  std::string lexical;  // the normal form of what the page gave
  std::string real;     // the real parent folder + "/" + base: what scopes are checked against
  std::string base;     // the final component
  Fd dir;               // the parent folder, opened O_PATH
};

enum class ResolveFailure {
  kNotAbsolute,  // relative, empty, a NUL inside, or the root itself
  kNoParent,     // the parent folder cannot be opened (missing, not a folder, no access)
};

struct ResolveError {
  ResolveFailure kind;
  std::string lexical;  // the normal form when there is one, else the text given
  std::string reason;   // the system's text for kNoParent
};

std::expected<ResolvedPath, ResolveError> resolve_path(std::string_view path);

// The scope with the wildcard-free start of every path pattern in its real form (a Downloads
// folder that is a symbolic link to elsewhere still admits its files, decided on their real
// paths). A start that does not exist stays as written.
shell::ScopeSet with_real_pattern_roots(const shell::ScopeSet& scopes);

}  // namespace qvn::plugins
