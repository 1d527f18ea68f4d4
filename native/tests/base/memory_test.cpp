#include "base/memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace qvn::base {
namespace {

constexpr std::size_t kGiB = std::size_t{1} << 30;

TEST(LargeReservationsTest, OnlyLargeAnonymousWritableDataMappingsAreTaken) {
  const std::string maps =
      // the engine's 64 GiB buffer reservation, and one of 4 GiB
      "7f5000000000-7f5fec26a000 rw-p 00000000 00:00 0 \n"
      "7f6b00000000-7f6c00000000 rw-p 00000000 00:00 0\n"
      // executable (the JIT's region), or not writable
      "7f6c5fdfe000-7f6c9fe00000 rwxp 00000000 00:00 0\n"
      "7f7000000000-7f7100000000 ---p 00000000 00:00 0\n"
      "7f7100000000-7f7200000000 r--p 00000000 00:00 0\n"
      // a file, a named mapping, and one just under the bound
      "7f7200000000-7f7300000000 rw-s 00000000 00:05 1234   /memfd:bytes (deleted)\n"
      "7f7300000000-7f7400000000 rw-p 00000000 00:00 0      [anon:heap]\n"
      "7f7400000000-7f743fffffff rw-p 00000000 00:00 0\n"
      // the heap and the stack, small
      "55d5c0000000-55d5c0100000 rw-p 00000000 00:00 0      [heap]\n"
      "7ffd00000000-7ffd00021000 rw-p 00000000 00:00 0      [stack]\n"
      // lines that are not maps lines
      "garbage\n"
      "7f8000000000 rw-p 00000000 00:00 0\n"
      "7f9000000000-7f8000000000 rw-p 00000000 00:00 0\n"
      "\n";
  const std::vector<AddressRange> expected = {{0x7f5000000000, 0x7f5fec26a000},
                                              {0x7f6b00000000, 0x7f6c00000000}};
  EXPECT_EQ(large_reservations(maps, kGiB), expected);
}

TEST(LargeReservationsTest, TheLastLineNeedsNoNewline) {
  EXPECT_EQ(large_reservations("7f5000000000-7f6000000000 rw-p 00000000 00:00 0", kGiB),
            (std::vector<AddressRange>{{0x7f5000000000, 0x7f6000000000}}));
}

TEST(HugePageAdviceTest, AReservationOfThisProcessTakesTheAdvice) {
  // A reservation as the engine makes one; the advice fails only where the system has no
  // transparent huge pages at all.
  const std::size_t size = 2 * kGiB;
  void* reserved = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(reserved, MAP_FAILED);
  const bool huge_pages = access("/sys/kernel/mm/transparent_hugepage/enabled", F_OK) == 0;
  EXPECT_EQ(advise_huge_pages_for_large_reservations() >= 1, huge_pages);
  munmap(reserved, size);
}

}  // namespace
}  // namespace qvn::base
