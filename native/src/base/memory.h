// memory.h: how the process's allocator treats large buffers.
//
// A transfer moves each piece of a file through a few buffers of several MiB (a response body,
// the bytes of a call, a memory file's copy), made and freed many times a second. glibc gives a
// freed buffer of that size back to the system at once, so the next one is fresh memory that
// faults in page by page; on a virtual machine those faults cost far more than the copy itself
// (measured: three ranged reads of 10 MiB at once at about 100 MiB/s, against 500–700 MiB/s with
// the buffers kept). Main thread, before any other thread starts.
#pragma once

namespace qvn::base {

// Keeps freed buffers of up to 32 MiB, and up to 128 MiB of free memory at the heap's top, in
// the process for reuse instead of handing them back to the system.
void keep_large_buffers_for_reuse();

}  // namespace qvn::base
