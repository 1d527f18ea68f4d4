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

bool is_temp_file(std::string_view name) { return name.starts_with(kPinTempPrefix); }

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
  std::expected<void, std::string> result;
  for (;;) {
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
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      result = std::unexpected(os_error_text(errno));
      break;
    }
    Listed entry{std::string(name), S_ISREG(st.st_mode), static_cast<std::int64_t>(st.st_size)};
    if (auto r = each(::dirfd(d), entry); !r) {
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
  // A decrypted copy: readable by its user alone, like the folder it is in.
  auto written = base::replace_file(*path, bytes, kPinTempPrefix, 0600);
  if (!written) return std::unexpected(written.error().message());
  return {};
}

std::expected<std::optional<std::string>, std::string> offline_read(const OfflineStore& store,
                                                                    std::string_view file_id) {
  auto path = offline_path_for(store.dir, file_id);
  if (!path) return std::optional<std::string>();
  if (has_nul(path->native())) return std::unexpected(os_error_text(EINVAL));
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return std::optional<std::string>();
    return std::unexpected(os_error_text(err));
  }
  std::string bytes;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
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
