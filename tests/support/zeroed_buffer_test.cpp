/*
 * Checks that zeroedBuffer gives zero-filled storage on every allocate, even when the same size is
 * allocated again after writes. It also checks that release, and an allocate of size 0, leave the
 * buffer empty.
 */
#include "support/zeroed_buffer.h"

#include <gtest/gtest.h>

namespace {

bool allZero(const zeroedBuffer& buffer) {
  for (size_t i = 0; i < buffer.size(); ++i) {
    if (buffer[i] != 0) return false;
  }
  return true;
}

TEST(ZeroedBuffer, EveryAllocationStartsZeroedAndReleaseEmptiesIt) {
  zeroedBuffer buffer;
  EXPECT_TRUE(buffer.empty());
  for (size_t size : {size_t{1}, size_t{4096}, size_t{70000}, size_t{2097152}}) {
    SCOPED_TRACE(size);
    buffer.allocate(size);
    ASSERT_EQ(buffer.size(), size);
    EXPECT_TRUE(allZero(buffer));
    // Writing the first and last bytes means a re-allocate that cleared only part of the buffer
    // would still leave a nonzero byte behind.
    buffer[0] = 0x5A;
    buffer[size - 1] = 0xA5;
    buffer.allocate(size);  // what the last session wrote is gone
    EXPECT_TRUE(allZero(buffer));
  }
  buffer.release();
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(buffer.data(), nullptr);
  buffer.allocate(0);
  EXPECT_TRUE(buffer.empty());
}

}  // namespace
