/*
 * Tunes glibc's allocator and asks the kernel for huge pages in very large mappings. The second
 * job is a pipeline: the text of /proc/self/maps is read whole, `large_reservations` cuts it into
 * lines and fields and keeps the ranges that fit, and each of those is passed to madvise. The
 * parsing works on text alone, so it can be run on any maps text.
 */
#include "base/memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

namespace qvn::base {

void keep_large_buffers_for_reuse() {
  // Both are fixed from here on: glibc's own threshold would rise only after such a buffer was
  // freed once, and fall back after a trim.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  // Kept above the mmap threshold, so that freeing one 32 MiB buffer at the heap's top does not by
  // itself trigger a trim.
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
}

namespace {

// The next field of a maps line, its separating blanks skipped.
std::string_view next_field(std::string_view& line) {
  // `line` is the caller's cursor: it is moved past the field returned, so successive calls yield
  // successive columns, and empty views once nothing is left.
  const auto start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const auto end = line.find(' ');
  std::string_view field = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  return field;
}

bool parse_hex(std::string_view text, std::uintptr_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // The whole text must be digits: "7f00" passes, while "7f00z" and an empty text fail.
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::vector<AddressRange> large_reservations(std::string_view maps, std::size_t at_least) {
  std::vector<AddressRange> found;
  while (!maps.empty()) {
    const auto newline = maps.find('\n');
    std::string_view line = maps.substr(0, newline);
    maps.remove_prefix(newline == std::string_view::npos ? maps.size() : newline + 1);

    // address perms offset device inode [name]
    const std::string_view address = next_field(line);
    const std::string_view perms = next_field(line);
    next_field(line);  // offset
    next_field(line);  // device
    const std::string_view inode = next_field(line);
    // After five fields only blanks may remain; a name such as "[heap]" rules the mapping out.
    const bool unnamed = line.find_first_not_of(' ') == std::string_view::npos;
    const auto dash = address.find('-');
    AddressRange range;
    if (dash == std::string_view::npos || !parse_hex(address.substr(0, dash), range.start) ||
        !parse_hex(address.substr(dash + 1), range.end) || range.end <= range.start) {
      continue;
    }
    if (perms.size() < 3 || perms[0] != 'r' || perms[1] != 'w' || perms[2] == 'x') continue;
    // The size test keeps an exact match: 7f0000000000-7f0040000000 spans 0x40000000 bytes, which
    // is 1 GiB and passes a limit of 1 << 30.
    if (inode != "0" || !unnamed || range.end - range.start < at_least) continue;
    found.push_back(range);
  }
  return found;
}

std::size_t advise_huge_pages_for_large_reservations() {
  std::ifstream file("/proc/self/maps");
  // If the file cannot be opened the text is empty, no range is found and the result is 0.
  const std::string maps((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::size_t advised = 0;
  for (const AddressRange& range : large_reservations(maps, std::size_t{1} << 30)) {
    if (madvise(reinterpret_cast<void*>(range.start), range.end - range.start, MADV_HUGEPAGE) ==
        0) {
      ++advised;
    }
  }
  return advised;
}

}  // namespace qvn::base
