/*
 * Implements the clock and file access of `Env` on POSIX calls. The methods that take a path first
 * refuse one with an embedded NUL, then turn a failed call's errno into a std::error_code. Both
 * ways of opening a file end in regular_file, which owns the descriptor from then on and either
 * wraps it in a PosixFile or closes it. Two outcomes for which errno has no fitting text get an
 * error category of their own.
 */
#include "backup/env.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>

#include "base/files.h"

namespace qvn::backup {

namespace {

using base::has_nul;
using base::last_os_error;

// Owns the descriptor and closes it on destruction. Copying is deleted because two owners would
// close the same number twice, perhaps after it had been reused for another file.
class PosixFile final : public ReadableFile {
 public:
  // `size` is a snapshot from opening; the file may grow or shrink afterwards, so the end is known
  // only from a read of 0 bytes.
  PosixFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~PosixFile() override { ::close(fd_); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> buffer) override {
    // Only a read interrupted by a signal is repeated. A short count is returned as it is, and the
    // caller reads on until it gets 0.
    for (;;) {
      ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(last_os_error());
    }
  }
  std::uint64_t size() const override { return size_; }

 private:
  int fd_;
  std::uint64_t size_;
};

EntryType type_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::file;
  if (S_ISDIR(mode)) return EntryType::directory;
  if (S_ISLNK(mode)) return EntryType::symlink;
  return EntryType::other;
}

class FileKindCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "file kind"; }
  std::string message(int kind) const override {
    return kind == kSymlink ? "Is a symbolic link" : "not a regular file";
  }
  static constexpr int kNotRegular = 1;
  static constexpr int kSymlink = 2;
};

const FileKindCategory& file_kind() {
  // Error codes compare equal only when their categories are the same object, so there must be a
  // single instance.
  static const FileKindCategory category;
  return category;
}

// Takes over `fd`, opened for reading: answers it as a file when it is a regular file.
std::expected<std::unique_ptr<ReadableFile>, std::error_code> regular_file(int fd) {
  // The open descriptor is examined, not the path, so the file that is checked is the very one
  // that will be read, even if the name is replaced meanwhile.
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Saved before the close, which may overwrite errno.
    std::error_code ec = last_os_error();
    ::close(fd);
    return std::unexpected(ec);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(S_ISDIR(st.st_mode) ? std::make_error_code(std::errc::is_a_directory)
                                               : not_regular_file());
  }
  // O_NONBLOCK only kept the open of a pipe from waiting; a regular file ignores it.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::make_unique<PosixFile>(fd, static_cast<std::uint64_t>(st.st_size));
}

// "/"-separated names; nothing when one is empty, "." or "..".
std::optional<std::vector<std::string>> names_of(const std::string& relative) {
  // "a/b" gives "a" and "b". A leading, doubled or trailing "/" yields an empty name and is
  // refused, as is the empty text, so a returned list has at least one name.
  std::vector<std::string> names;
  std::size_t i = 0;
  for (;;) {
    std::size_t j = relative.find('/', i);
    std::string name = relative.substr(i, j == std::string::npos ? std::string::npos : j - i);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    names.push_back(std::move(name));
    if (j == std::string::npos) return names;
    i = j + 1;
  }
}

}  // namespace

std::error_code not_regular_file() { return {FileKindCategory::kNotRegular, file_kind()}; }

std::error_code symbolic_link() { return {FileKindCategory::kSymlink, file_kind()}; }

std::int64_t Env::unix_seconds() const {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 counts as 0, so callers never see a negative time.
  return secs < 0 ? 0 : secs;
}

std::expected<FileInfo, std::error_code> Env::stat(const std::string& path) const {
  // c_str() would end at the NUL, and the call would then act on a different, shorter path.
  if (has_nul(path)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_os_error());
  FileInfo info;
  info.is_directory = S_ISDIR(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  // 2 s and 5 ns become 2,000,000,005. Times before 1970 keep the default 0.
  if (st.st_mtim.tv_sec >= 0) {
    info.mtime_ns =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  }
  return info;
}

std::expected<void, std::error_code> Env::check_listable_folder(const std::string& path) const {
  if (has_nul(path)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  // Opening the folder tests in one step that it exists, is a folder and may be read; no entry is
  // fetched.
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return std::unexpected(last_os_error());
  ::closedir(dir);
  return {};
}

std::expected<std::vector<DirEntry>, std::error_code> Env::list_dir(const std::string& path) const {
  if (has_nul(path)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  // The whole listing is read before the caller descends, so a deep tree never holds more than
  // one folder open at a time.
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return std::unexpected(last_os_error());
  std::vector<DirEntry> entries;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(dir);
    if (!e) break;  // the end, or an entry that cannot be read: the rest is skipped
    // This view points into the buffer of readdir, which the next call may overwrite, so the name
    // is copied when the entry is stored.
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    EntryType type;
    switch (e->d_type) {
      case DT_REG:
        type = EntryType::file;
        break;
      case DT_DIR:
        type = EntryType::directory;
        break;
      case DT_LNK:
        type = EntryType::symlink;
        break;
      // Some file systems do not report a type in the listing, so it is looked up without
      // following a link. An entry that fails here, perhaps because it was just deleted, is left
      // out.
      case DT_UNKNOWN: {
        struct stat st;
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = type_of_mode(st.st_mode);
        break;
      }
      default:
        type = EntryType::other;
        break;
    }
    entries.push_back({std::string(name), type});
  }
  ::closedir(dir);
  return entries;
}

std::expected<std::unique_ptr<ReadableFile>, std::error_code> Env::open_read(
    const std::string& path) const {
  if (has_nul(path)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  // O_NONBLOCK keeps the open of a pipe without a writer from waiting; regular files ignore it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(last_os_error());
  return regular_file(fd);
}

std::expected<std::unique_ptr<ReadableFile>, std::error_code> Env::open_read_beneath(
    const std::string& root, const std::string& relative) const {
  if (has_nul(root) || has_nul(relative)) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  auto names = names_of(relative);
  if (!names) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  // O_PATH gives a handle that serves only as the starting point for openat, so the folder needs
  // no read permission. Without O_NOFOLLOW here, the root itself may be a link.
  int dir = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected(last_os_error());
  // Each folder below the root is opened by name within the one before, never through a link.
  for (std::size_t i = 0; i + 1 < names->size(); ++i) {
    // For "a/b/c.txt" the loop opens "a", then "b" within it, and leaves "c.txt" for the final
    // open. With a single name it does not run. Only one folder handle is kept from step to step.
    const char* name = (*names)[i].c_str();
    int next = ::openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      // Copied before fstatat can change errno; it stays the answer unless the name proves to be a
      // link.
      std::error_code ec = last_os_error();
      struct stat st;
      // A link there fails as "not a directory"; say what it is.
      if (errno == ENOTDIR && ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        ec = symbolic_link();
      }
      ::close(dir);
      return std::unexpected(ec);
    }
    ::close(dir);
    dir = next;
  }
  // O_NOFOLLOW makes a link in the last place fail with ELOOP, translated below. O_NOCTTY keeps a
  // terminal device from becoming the process's controlling terminal before regular_file turns it
  // away.
  int fd = ::openat(dir, names->back().c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // Taken before the folder is closed, since the close may alter errno.
  std::error_code ec = fd < 0 ? last_os_error() : std::error_code();
  ::close(dir);
  if (fd < 0) return std::unexpected(ec.value() == ELOOP ? symbolic_link() : ec);
  return regular_file(fd);
}

std::shared_ptr<const Env> system_env() {
  // Initialisation of a local static is thread-safe, so the first call may come from any thread.
  static const auto env = std::make_shared<const Env>();
  return env;
}

std::string format_timestamp(std::int64_t unix_seconds) {
  // The longest result is 17 characters, 19 digits, "Z" and the terminator: 38 bytes.
  char buf[48];
  // 5 becomes "1970-01-01T00:00:0000000005Z". The zero padding makes text order equal time order
  // as long as the number fits in ten digits.
  std::snprintf(buf, sizeof buf, "1970-01-01T00:00:%010lldZ",
                static_cast<long long>(unix_seconds < 0 ? 0 : unix_seconds));
  return buf;
}

std::string now_timestamp(const Env& env) { return format_timestamp(env.unix_seconds()); }

std::string now_timestamp() { return now_timestamp(*system_env()); }

}  // namespace qvn::backup
