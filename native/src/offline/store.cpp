/*
 * Keeps pinned copies as plain files, worked on mostly through direct system calls. Commands that
 * take an identifier first send it through `offline_path_for`; a refused one is an error when
 * pinning, but simply no copy when reading or unpinning. Listing and clearing share
 * `for_each_entry` and tell temporary files from copies by the prefix of their names. Nothing is
 * held in memory between calls, so the length of the pending file is what links one piece of a pin
 * to the next.
 */
#include "offline/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/files.h"
#include "base/text.h"

namespace qvn::offline {

namespace {

using base::has_nul;
using base::os_error_text;

// Covers the pending files of a pin in pieces too, since "..pin-part-" itself begins with
// "..pin-".
bool is_temp_file(std::string_view name) { return name.starts_with(kPinTempPrefix); }

// Copies are decrypted files: readable by their user alone, like the folder they are in, whole
// or in pieces alike.
constexpr mode_t kCopyMode = 0600;

// One listed entry: its name and, through the listing's own type when it has one, whether it is a
// regular file. `size` is filled for regular files.
struct Listed {
  std::string name;
  bool regular = false;
  std::int64_t size = 0;
};

// Lists `dir`, calling `each` for every entry; the first failure (of the listing, of an entry,
// or one that `each` returns) ends the walk with its OS text.
template <typename Each>
std::expected<void, std::string> for_each_entry(const std::filesystem::path& dir, Each each) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::unexpected(os_error_text(errno));
  const int fd = ::dirfd(d);
  if (fd < 0) {
    // Saved first, because `closedir` may change `errno`.
    const int err = errno;
    ::closedir(d);
    return std::unexpected(os_error_text(err));
  }
  std::expected<void, std::string> result;
  for (;;) {
    // `readdir` returns null both at the end and on a failure; only an `errno` cleared beforehand
    // tells the two apart.
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) result = std::unexpected(os_error_text(errno));
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // The entry's own metadata, links not followed, as the listing reports it.
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry removed since it was listed ends the walk as well, as its metadata can no longer
      // be read.
      result = std::unexpected(os_error_text(errno));
      break;
    }
    Listed entry{std::string(name), S_ISREG(st.st_mode), static_cast<std::int64_t>(st.st_size)};
    if (auto r = each(fd, entry); !r) {
      result = std::unexpected(r.error());
      break;
    }
  }
  ::closedir(d);
  return result;
}

}  // namespace

std::expected<void, std::string> offline_pin(const OfflineStore& store, std::string_view file_id,
                                             std::string_view bytes) {
  auto path = offline_path_for(store.dir, file_id);
  if (!path) return std::unexpected(std::string("bad file_id"));
  auto written = base::replace_file(*path, bytes, kPinTempPrefix, kCopyMode);
  if (!written) return std::unexpected(written.error().message());
  return {};
}

std::expected<void, std::string> offline_pin_piece(const OfflineStore& store,
                                                   std::string_view file_id, std::string_view bytes,
                                                   std::uint64_t offset, bool last) {
  auto path = offline_path_for(store.dir, file_id);
  if (!path) return std::unexpected(std::string("bad file_id"));
  // The system calls below take C strings, which would end at an embedded NUL and so name a
  // different file.
  if (has_nul(path->native())) return std::unexpected(os_error_text(EINVAL));
  const std::filesystem::path pending =
      store.dir / (std::string(kPinPiecesPrefix) + std::string(file_id));
  // Offset 0 creates or empties the pending file. A later piece opens it without `O_CREAT`, so a
  // piece whose beginning was never sent fails with ENOENT instead of starting a file in the
  // middle. `O_NOFOLLOW` makes the open fail when a link stands in the file's place.
  const int flags =
      O_WRONLY | O_CLOEXEC | O_NOFOLLOW | (offset == 0 ? O_CREAT | O_TRUNC : O_APPEND);
  int fd = ::open(pending.c_str(), flags, kCopyMode);
  if (fd < 0) {
    if (offset != 0 && errno == ENOENT)
      return std::unexpected(std::string("pin piece out of order"));
    return std::unexpected(os_error_text(errno));
  }
  // The shared way out once the pending file is open: close it, unlink it, answer the text.
  // Callers build the text from `errno` before the call, so the close and the unlink cannot change
  // it. `fd` is set to -1 once it has been closed, which keeps this from closing it a second time.
  auto drop = [&](std::string text) -> std::expected<void, std::string> {
    if (fd >= 0) ::close(fd);
    ::unlink(pending.c_str());
    return std::unexpected(std::move(text));
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return drop(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return drop(os_error_text(EINVAL));
  // The file's length counts the bytes received so far: after pieces of 100 and 50 bytes the next
  // offset must be 150, or 0 to start over. Anything else drops the pending file, and the pin has
  // to begin again at 0.
  if (static_cast<std::uint64_t>(st.st_size) != offset) return drop("pin piece out of order");
  if (auto w = base::write_all(fd, bytes); !w) return drop(w.error().message());
  if (!last) {
    if (::close(fd) != 0) {
      fd = -1;
      return drop(os_error_text(errno));
    }
    return {};
  }
  // The contents must reach the disk before the rename makes them the copy; otherwise a crash
  // could leave the copy's name on incomplete data.
  if (::fsync(fd) != 0) return drop(os_error_text(errno));
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return drop(os_error_text(errno));
  // As a whole pin: a folder in the copy's place is no copy to replace.
  if (::stat(path->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return drop(os_error_text(EISDIR));
  // The rename replaces the old copy in one step, so a reader opens either the old file or the new
  // one, never a mixture.
  if (::rename(pending.c_str(), path->c_str()) != 0) return drop(os_error_text(errno));
  // Syncs the folder so that the rename itself lasts through a crash. Failures are ignored here,
  // because the new copy is already in place.
  if (int dir = ::open(store.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::expected<std::optional<std::string>, std::string> offline_read(const OfflineStore& store,
                                                                    std::string_view file_id) {
  auto path = offline_path_for(store.dir, file_id);
  if (!path) return std::optional<std::string>();
  if (has_nul(path->native())) return std::unexpected(os_error_text(EINVAL));
  // `O_NONBLOCK` keeps the open from waiting for a writer should the name belong to a FIFO; reads
  // of a regular file are not affected by it.
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return std::optional<std::string>();
    return std::unexpected(os_error_text(err));
  }
  std::string bytes;
  struct stat st;
  // The reserve only spares the string from growing step by step; the loop below reads to the end
  // whatever size was reported here.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal interrupted the read before it got any bytes, so it is simply tried again.
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(os_error_text(err));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(bytes));
}

std::expected<void, std::string> offline_unpin(const OfflineStore& store,
                                               std::string_view file_id) {
  auto path = offline_path_for(store.dir, file_id);
  // No file name can hold a NUL, so such an identifier has no copy to remove, just like a refused
  // one.
  if (!path || has_nul(path->native())) return {};
  struct stat st;
  if (::stat(path->c_str(), &st) != 0) return {};  // whatever the cause: nothing to remove
  if (::unlink(path->c_str()) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

std::expected<std::vector<OfflineEntry>, std::string> offline_list(const OfflineStore& store) {
  std::vector<OfflineEntry> entries;
  auto walked =
      for_each_entry(store.dir, [&](int, const Listed& e) -> std::expected<void, std::string> {
        if (e.regular && !is_temp_file(e.name)) {
          entries.push_back({base::lossy_utf8(e.name), e.size});
        }
        return {};
      });
  if (!walked) return std::unexpected(walked.error());
  return entries;
}

std::expected<std::uint64_t, std::string> offline_clear(const OfflineStore& store) {
  std::uint64_t removed = 0;
  auto walked = for_each_entry(store.dir,
                               [&](int dirfd, const Listed& e) -> std::expected<void, std::string> {
                                 if (!e.regular) return {};
                                 if (::unlinkat(dirfd, e.name.c_str(), 0) != 0)
                                   return std::unexpected(os_error_text(errno));
                                 // A pin's temporary file left by an interrupted run is removed
                                 // too, but it was no copy.
                                 if (!is_temp_file(e.name)) ++removed;
                                 return {};
                               });
  if (!walked) return std::unexpected(walked.error());
  return removed;
}

}  // namespace qvn::offline
