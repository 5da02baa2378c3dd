/*
 * Tests base64Encode and base64Decode through fixed 64-byte buffers: padding of one- and two-byte
 * tails, a size query with no output buffer, refusal of a buffer too small, decoding that skips
 * bytes outside the alphabet and stops at padding, and a refusal based on a length bound from the
 * input.
 */
#include "support/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string encode(const std::string& input) {
  char out[64];
  size_t n = base64Encode(reinterpret_cast<const uint8_t*>(input.data()), input.size(), out, sizeof out);
  return std::string(out, n);
}

std::string decode(const std::string& input) {
  uint8_t out[64];
  size_t n = base64Decode(input.data(), input.size(), out, sizeof out);
  return std::string(reinterpret_cast<char*>(out), n);
}

TEST(Base64, EncodesGroupsAndPadding) {
  struct row {
    const char* plain;
    const char* encoded;
  } rows[] = {{"", ""}, {"M", "TQ=="}, {"Ma", "TWE="}, {"Man", "TWFu"}, {":", "Og=="},
              {"ADMIN:5813", "QURNSU46NTgxMw=="}, {"\xff\xfe\xfd", "//79"}};
  for (const row& r : rows) EXPECT_EQ(encode(r.plain), r.encoded) << r.plain;
}

TEST(Base64, SizeQueryAndTooSmallBuffer) {
  const uint8_t bytes[4] = {1, 2, 3, 4};
  // With no buffer the encoder returns the length it needs: 4 bytes make two groups, 8 characters.
  EXPECT_EQ(base64Encode(bytes, 4, nullptr, 0), 8u);
  char small[7] = {'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  // Seven characters are one short, so 0 comes back and the buffer is left untouched.
  EXPECT_EQ(base64Encode(bytes, 4, small, sizeof small), 0u);
  EXPECT_EQ(small[0], 'x');
  EXPECT_EQ(base64Decode("TWFu", 4, nullptr, 0), 3u);
}

TEST(Base64, DecodeSkipsForeignBytesAndStopsAtPadding) {
  EXPECT_EQ(decode("TW Fu"), "Man");
  EXPECT_EQ(decode("T\tW\r\nFu"), "Man");
  EXPECT_EQ(decode("TWE="), "Ma");
  EXPECT_EQ(decode("TQ=="), "M");
  // Everything after the first padding is ignored.
  EXPECT_EQ(decode("TQ==TWFu"), "M");
  EXPECT_EQ(decode("TWFuTW"), "Man");  // incomplete last group dropped
  EXPECT_EQ(decode(""), "");
}

// The 341 characters count as 86 groups, a bound of 258 bytes over the 256 available, so nothing
// is decoded even though the 85 complete groups would give only 255 bytes; 340 characters are
// exactly 85 groups.
TEST(Base64, DecodeRefusesInputWhoseBoundExceedsTheBuffer) {
  std::string item(341, 'A');
  uint8_t out[256];
  EXPECT_EQ(base64Decode(item.data(), item.size(), out, sizeof out), 0u);
  std::string fits(340, 'A');
  EXPECT_EQ(base64Decode(fits.data(), fits.size(), out, sizeof out), 255u);
}

}  // namespace
