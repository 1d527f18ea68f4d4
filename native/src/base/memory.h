// memory.h: how the process's allocator treats large buffers.
//
// A transfer moves each piece of a file through a few buffers of several MiB (a response body,
// the bytes of a call, a memory file's copy), made and freed many times a second. glibc gives a
// freed buffer of that size back to the system at once, so the next one is fresh memory that
// faults in page by page; on a virtual machine those faults cost far more than the copy itself
// (measured: three ranged reads of 10 MiB at once at about 100 MiB/s, against 500–700 MiB/s with
// the buffers kept). Main thread, before any other thread starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qvn::base {

// Keeps freed buffers of up to 32 MiB, and up to 128 MiB of free memory at the heap's top, in
// the process for reuse instead of handing them back to the system.
void keep_large_buffers_for_reuse();

struct AddressRange {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  bool operator==(const AddressRange&) const = default;
};

// The anonymous, unnamed, readable and writable, not executable mappings of at least
// `at_least` bytes in the text of a /proc/<pid>/maps file: the address space a JavaScript
// engine reserves at start for its heaps.
std::vector<AddressRange> large_reservations(std::string_view maps, std::size_t at_least);

// Asks for transparent huge pages in this process's large reservations (1 GiB and more), where
// the system hands them out only to memory that asks (its "madvise" mode, the default of many
// distributions). The web engine's buffers live there, and each new 10 MiB buffer of a transfer
// otherwise takes 2560 page faults: measured during a 256 MiB download, the web process's page
// thread took 0.6–4.3 k faults instead of 21–24 k, and a download after the client's first took
// 0.55–0.98 s instead of 0.79–1.29 s. Advice only, for memory taken from here on: where the
// system has no huge pages, nothing changes. Returns how many ranges took the advice.
std::size_t advise_huge_pages_for_large_reservations();

}  // namespace qvn::base
