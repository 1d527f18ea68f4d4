/*
 * Writes files and makes folders with POSIX calls, returning OS failures as error codes.
 * `replace_file` relies on `write_all`: it fills a fresh temporary file, syncs it, and only then
 * renames it over the target. The two umask functions share the atomic `user_umask`: one stores
 * the mask it displaced, the other reads it to work out a mode, and does nothing until a mask is
 * stored.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

namespace qvn::base {

std::error_code os_error(int err) { return {err, std::generic_category()}; }

std::error_code last_os_error() { return os_error(errno); }

std::string os_error_text(int err) { return os_error(err).message(); }

std::expected<void, std::error_code> write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      // A signal came before any byte was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) return std::unexpected(os_error(EIO));  // no progress: never loop on it
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

namespace {

std::string random_suffix() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uint8_t bytes[12];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::string out;
  // The remainder picks one of 36 characters, so byte 37 gives 'b'.
  for (std::uint8_t b : bytes) out += kLetters[b % 36];
  return out;
}

}  // namespace

std::expected<void, std::error_code> replace_file(const std::filesystem::path& path,
                                                  std::string_view content,
                                                  std::string_view temp_prefix, mode_t mode) {
  const std::string& target = path.native();
  if (has_nul(target)) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  // rename() would answer "." and ".." with a less telling error than the one a direct write gets.
  struct stat st;
  if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  }

  // Empty for a bare name such as "a.txt"; the temporary file then lands in the working directory,
  // still beside the target, since rename cannot cross file systems.
  std::filesystem::path folder = path.parent_path();
  std::string temp;
  int fd = -1;
  for (int tries = 0; fd < 0; ++tries) {
    temp = (folder / (std::string(temp_prefix) + random_suffix())).native();
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    // O_EXCL turns a taken name into EEXIST and the loop draws another; the tenth collision in a
    // row, or a different error at once, ends it.
    if (fd < 0 && (errno != EEXIST || tries > 8)) return std::unexpected(last_os_error());
  }

  // The error code comes in as an argument, so errno is read before close and unlink can change
  // it.
  auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(ec);
  };
  if (auto w = write_all(fd, content); !w) return fail(w.error());
  if (::fsync(fd) != 0) return fail(last_os_error());
  int closed = ::close(fd);
  // The descriptor is given up even if close reported an error, so `fail` must not close it a
  // second time.
  fd = -1;
  if (closed != 0) return fail(last_os_error());
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(last_os_error());

  // Make the rename itself durable; a folder that cannot be synced changes nothing for readers.
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

namespace {
// The umask the program started with; -1 while it is still the process's own.
std::atomic<int> user_umask{-1};
}  // namespace

void create_privately_from_now_on() {
  const mode_t previous = ::umask(077);
  // Only the first call finds -1 and stores its mask; a later one would get 077 back from umask
  // and must not record that as the user's.
  int expected = -1;
  user_umask.compare_exchange_strong(expected, static_cast<int>(previous));
}

void give_user_mode(int fd, mode_t mode) {
  // With a stored mask of 022, mode 0666 becomes 0644 and 0777 becomes 0755.
  const int mask = user_umask.load();
  if (mask < 0 || fd < 0) return;
  (void)::fchmod(fd, mode & ~static_cast<mode_t>(mask) & 07777);
}

std::expected<void, std::error_code> make_private_dir(const std::filesystem::path& dir) {
  if (has_nul(dir.native())) return std::unexpected(os_error(EINVAL));
  if (dir.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return std::unexpected(ec);
  }
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  // An existing name is no failure yet: the checks below decide whether it is a folder, and then
  // narrow its mode, for example 0755 to 0700.
  if (errno != EEXIST) return std::unexpected(last_os_error());
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(last_os_error());
  if (!S_ISDIR(st.st_mode)) return std::unexpected(os_error(ENOTDIR));
  if ((st.st_mode & 077) != 0) (void)::chmod(dir.c_str(), st.st_mode & 0700);
  return {};
}

}  // namespace qvn::base
