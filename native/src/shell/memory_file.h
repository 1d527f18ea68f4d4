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

// A new sealed memory file holding `parts` end to end; the descriptor, or the failure text.
std::expected<int, std::string> write_memory_file(
    std::span<const std::span<const std::uint8_t>> parts);

// `size` bytes from the start of the file `fd` (the caller keeps the descriptor). Fails when
// the file holds fewer.
std::expected<std::string, std::string> read_memory_file(int fd, std::uint64_t size);

}  // namespace qvn::shell
