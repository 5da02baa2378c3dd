// The assembly area's pages become resident only where they are written
// (mincore() tells which are).
#include "support/zeroed_buffer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace {

// Pages of the buffer that are resident.
size_t residentPages(zeroedBuffer& buffer) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> map((buffer.size() + page - 1) / page);
  if (::mincore(buffer.data(), buffer.size(), map.data()) != 0) return SIZE_MAX;
  size_t resident = 0;
  for (unsigned char entry : map) resident += entry & 1;
  return resident;
}

// A 2 MiB assembly area in which only small units are built must not cost
// 2 MiB of resident memory per camera.
TEST(ZeroedBuffer, OnlyWrittenPagesBecomeResident) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "under AddressSanitizer the block comes from its checked heap, not from lazy pages";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "under AddressSanitizer the block comes from its checked heap, not from lazy pages";
#endif
#endif
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  zeroedBuffer buffer;
  buffer.allocate(2097152);
  ASSERT_EQ(residentPages(buffer), 0u);
  for (size_t i = 0; i < 65536; ++i) buffer[i] = static_cast<uint8_t>(i);
  size_t resident = residentPages(buffer);
  EXPECT_GE(resident, 65536 / page);
  EXPECT_LE(resident, 65536 / page + 16);  // read-ahead of the kernel, if any
}

}  // namespace
