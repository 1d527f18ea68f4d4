#include "shell/memory_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qvn::shell {

namespace {

std::string os_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::expected<int, std::string> write_memory_file(
    std::span<const std::span<const std::uint8_t>> parts) {
  int fd = memfd_create("qvn-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return std::unexpected(os_error("memfd_create"));
  std::uint64_t total = 0;
  for (auto part : parts) total += part.size();
  // Sized up front, so the pages are taken once and a full memory fails here, not half-way.
  if (total > 0 && ftruncate(fd, static_cast<off_t>(total)) != 0) {
    std::string error = os_error("ftruncate");
    close(fd);
    return std::unexpected(error);
  }
  off_t at = 0;
  for (auto part : parts) {
    std::size_t done = 0;
    while (done < part.size()) {
      ssize_t n = pwrite(fd, part.data() + done, part.size() - done, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        std::string error = os_error("write");
        close(fd);
        return std::unexpected(error);
      }
      done += static_cast<std::size_t>(n);
      at += n;
    }
  }
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    std::string error = os_error("seal");
    close(fd);
    return std::unexpected(error);
  }
  return fd;
}

std::expected<std::string, std::string> read_memory_file(int fd, std::uint64_t size) {
  struct stat st{};
  if (fstat(fd, &st) != 0) return std::unexpected(os_error("fstat"));
  if (static_cast<std::uint64_t>(st.st_size) < size) {
    return std::unexpected("the byte file holds " + std::to_string(st.st_size) + " bytes, not " +
                           std::to_string(size));
  }
  std::string out(static_cast<std::size_t>(size), '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error("read"));
    if (n == 0) return std::unexpected("the byte file ended early");
    done += static_cast<std::size_t>(n);
  }
  return out;
}

}  // namespace qvn::shell
