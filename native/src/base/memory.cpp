#include "base/memory.h"

#include <malloc.h>

namespace qvn::base {

void keep_large_buffers_for_reuse() {
  // Both are fixed from here on: glibc's own threshold would rise only after such a buffer was
  // freed once, and fall back after a trim.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
}

}  // namespace qvn::base
