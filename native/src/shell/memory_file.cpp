/*
 * Creates anonymous in-memory files of fixed size, fills them and reads them back.
 * write_memory_file chains the steps: total the parts, make a file of that size, copy the parts in
 * one after another. A returned descriptor is the caller's to close; one passed in stays open,
 * even on failure. Transfers use explicit offsets, so the descriptor's file position does not
 * move.
 */
#include "shell/memory_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>

namespace qvn::shell {

namespace {

std::string os_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::expected<int, std::string> make_memory_file(std::uint64_t size) {
  int fd = memfd_create("qvn-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return std::unexpected(os_error("memfd_create"));
  if (size > 0 && ftruncate(fd, static_cast<off_t>(size)) != 0) {
    // The text is built before close, which may overwrite errno.
    std::string error = os_error("ftruncate");
    close(fd);
    return std::unexpected(error);
  }
  // Sealing must follow ftruncate, since the size is frozen from here on. No write seal is set, so
  // the contents can still be filled in.
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    std::string error = os_error("seal");
    close(fd);
    return std::unexpected(error);
  }
  return fd;
}

std::expected<void, std::string> write_memory_file_at(int fd, std::span<const std::uint8_t> bytes,
                                                      std::uint64_t offset) {
  std::size_t done = 0;
  // pwrite may take fewer bytes than asked. With 10 bytes at offset 100 and 4 written, the next
  // round sends the other 6 to offset 104.
  while (done < bytes.size()) {
    ssize_t n =
        pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(os_error("write"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::string> fill_memory_file(
    int fd, std::span<const std::span<const std::uint8_t>> parts) {
  std::uint64_t at = 0;
  for (auto part : parts) {
    if (auto written = write_memory_file_at(fd, part, at); !written) return written;
    at += part.size();
  }
  return {};
}

std::expected<int, std::string> write_memory_file(
    std::span<const std::span<const std::uint8_t>> parts) {
  std::uint64_t total = 0;
  for (auto part : parts) total += part.size();
  auto fd = make_memory_file(total);
  if (!fd) return fd;
  if (auto filled = fill_memory_file(*fd, parts); !filled) {
    close(*fd);
    return std::unexpected(filled.error());
  }
  return fd;
}

std::expected<std::uint64_t, std::string> sealed_memory_file_size(int fd) {
  const int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0) return std::unexpected(std::string("not a memory file"));
  // Both seals are required, so the size returned below cannot change after this check.
  if ((seals & (F_SEAL_SHRINK | F_SEAL_GROW)) != (F_SEAL_SHRINK | F_SEAL_GROW)) {
    return std::unexpected(std::string("a memory file that can change its size"));
  }
  return memory_file_size(fd);
}

std::expected<std::uint64_t, std::string> memory_file_size(int fd) {
  struct stat st{};
  if (fstat(fd, &st) != 0) return std::unexpected(os_error("fstat"));
  return static_cast<std::uint64_t>(st.st_size);
}

std::expected<void, std::string> read_memory_file_into(int fd, std::span<char> out,
                                                       std::uint64_t offset) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t got =
        pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(os_error("read"));
    // Zero means end of file; without this exit the loop would never finish.
    if (got == 0) return std::unexpected(std::string("the byte file ended early"));
    done += static_cast<std::size_t>(got);
  }
  return {};
}

std::expected<std::string, std::string> read_memory_file(int fd, std::uint64_t size,
                                                         std::uint64_t offset) {
  auto held = memory_file_size(fd);
  if (!held) return std::unexpected(held.error());
  // Subtracting avoids a sum that could wrap. With 10 bytes held, offset 4 and size 7, 10 - 4 = 6
  // is less than 7, so the read is refused.
  if (*held < offset || *held - offset < size) {
    return std::unexpected("the byte file holds " + std::to_string(*held) + " bytes, not " +
                           std::to_string(offset + size));
  }
  // A larger size would throw std::length_error, which the handler below does not catch.
  if (size > std::string().max_size()) return std::unexpected(std::string("out of memory"));
  std::string out;
  std::optional<std::string> failure;
  try {
    // Filled by the reads alone: no page is written twice. The size is our own, not the one the
    // operation is handed: libstdc++ 12 hands it the capacity.
    const auto n = static_cast<std::size_t>(size);
    out.resize_and_overwrite(n, [&](char* data, std::size_t) {
      auto read = read_memory_file_into(fd, std::span(data, n), offset);
      if (!read) failure = read.error();
      // The callback can only return a length, so the error text leaves through `failure`.
      return read ? n : 0;
    });
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  }
  if (failure) return std::unexpected(*failure);
  return out;
}

}  // namespace qvn::shell
