// Large blocks from the system: alignment, zeroed memory, the process's
// count of them, and a system that gives none.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

#include "rovodaro/fault_injection.h"
#include "rovodaro/vel_alloc.h"

namespace {

using rovodaro::kLargeBlockBytes;

#if defined(_WIN32)

TEST(LargeBlocks, WindowsGivesNoneAndCountsNone) {
  EXPECT_EQ(rovodaro::AllocateLargeBlocks(1), nullptr);
  EXPECT_EQ(rovodaro::LargeBlockBytes(), 0u);
}

#else

TEST(LargeBlocks, AreAlignedZeroedWritableAndCounted) {
  const size_t before = rovodaro::LargeBlockBytes();
  unsigned char* block = static_cast<unsigned char*>(rovodaro::AllocateLargeBlocks(3));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kLargeBlockBytes, 0u);
  EXPECT_EQ(rovodaro::LargeBlockBytes(), before + 3 * kLargeBlockBytes);
  // Every page of all three blocks is there, zeroed, and keeps what is
  // written to it (the sanitizer sees a cut too short).
  for (size_t at = 0; at < 3 * kLargeBlockBytes; at += 4096) {
    ASSERT_EQ(block[at], 0) << at;
    block[at] = static_cast<unsigned char>(at >> 12);
  }
  block[3 * kLargeBlockBytes - 1] = 0x5A;
  for (size_t at = 0; at < 3 * kLargeBlockBytes; at += 4096)
    ASSERT_EQ(block[at], static_cast<unsigned char>(at >> 12)) << at;
  rovodaro::FreeLargeBlocks(block, 3);
  EXPECT_EQ(rovodaro::LargeBlockBytes(), before);
}

TEST(LargeBlocks, NoneWhenTheSystemGivesNoneOrTheCountIsImpossible) {
  const size_t before = rovodaro::LargeBlockBytes();
  {
    rovodaro_test::ScopedFault fault(rovodaro_test::Call::kMmap, 1, ENOMEM);
    EXPECT_EQ(rovodaro::AllocateLargeBlocks(1), nullptr);
    EXPECT_EQ(fault.Failures(), 1u);
  }
  EXPECT_EQ(rovodaro::AllocateLargeBlocks(0), nullptr);
  EXPECT_EQ(rovodaro::AllocateLargeBlocks(SIZE_MAX / kLargeBlockBytes), nullptr);
  EXPECT_EQ(rovodaro::LargeBlockBytes(), before);
  rovodaro::FreeLargeBlocks(nullptr, 1);  // nothing to give back
  EXPECT_EQ(rovodaro::LargeBlockBytes(), before);
}

#endif

}  // namespace
