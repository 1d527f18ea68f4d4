// memory_file.h: anonymous memory files, the carrier of the byte channel's bytes.
//
// A memory file (memfd) lives in RAM and crosses to the other process as a file descriptor
// attached to a WebKit user message, so the bytes of a large file go from one process to the
// other in one copy instead of through the web view's network pieces. The writer seals the file
// against growing and shrinking, so a receiver that maps it cannot be cut short under its feet;
// a receiver that does not trust its sender reads it with `read_memory_file`, which never maps.
// Any thread; the descriptors returned belong to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace qvn::shell {

// A new memory file of `size` bytes, sealed against growing and shrinking; the descriptor, or
// the failure text. Its pages are taken at once, so a full memory fails here, not half-way.
std::expected<int, std::string> make_memory_file(std::uint64_t size);

// Writes `parts` end to end from the start of the sealed memory file `fd`, over what it held.
// A file kept and written again costs a copy, where a new one also takes its pages anew.
std::expected<void, std::string> fill_memory_file(
    int fd, std::span<const std::span<const std::uint8_t>> parts);

// Writes `bytes` into the memory file `fd` at `offset`, over what it held there.
std::expected<void, std::string> write_memory_file_at(int fd, std::span<const std::uint8_t> bytes,
                                                      std::uint64_t offset);

// A new sealed memory file holding `parts` end to end; the descriptor, or the failure text.
std::expected<int, std::string> write_memory_file(
    std::span<const std::span<const std::uint8_t>> parts);

// The size of `fd` when it is a memory file sealed against growing and shrinking, as one offered
// by the other process must be before this one writes into it: a write into it then never
// blocks or reaches anything but that memory. Fails for any other descriptor.
std::expected<std::uint64_t, std::string> sealed_memory_file_size(int fd);

// `size` bytes of the file `fd` from `offset` on (the caller keeps the descriptor), read straight
// into the string's own memory. Fails when the file holds fewer, and when memory runs short.
std::expected<std::string, std::string> read_memory_file(int fd, std::uint64_t size,
                                                         std::uint64_t offset = 0);

// Fills `out` from the file `fd` from `offset` on. Fails when the file holds fewer bytes.
std::expected<void, std::string> read_memory_file_into(int fd, std::span<char> out,
                                                       std::uint64_t offset = 0);

// How many bytes the file `fd` holds.
std::expected<std::uint64_t, std::string> memory_file_size(int fd);

}  // namespace qvn::shell
