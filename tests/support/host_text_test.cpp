#include "support/host_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HostText, IntegersReadAsTinyXmlReadsThemWithinThirtyTwoBits) {
  struct row {
    const char* text;
    bool integer;
    int32_t value;
  } rows[] = {
      {"0", true, 0},           {" \t\n42", true, 42},        {"+7x", true, 7},
      {"-15&a=b", true, -15},   {"2147483647", true, 2147483647}, {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0}, {"-2147483649", false, 0},       {"4294967297", false, 0},
      {"99999999999999999999", false, 0}, {"", false, 0},       {"-", false, 0},
      {"x1", false, 0},         {" + 1", false, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    int32_t value = 99;
    EXPECT_EQ(readHostInteger(r.text, value), r.integer);
    EXPECT_EQ(value, r.integer ? r.value : 99);  // unchanged when not an integer
  }
  int32_t value = 0;
  EXPECT_FALSE(readHostInteger(nullptr, value));
}

TEST(HostText, OnlyBytesThatSplitARequestAreEscaped) {
  EXPECT_EQ(escapeQueryText("1920x1080"), "1920x1080");
  EXPECT_EQ(escapeQueryText("a/b?c=d:e+f"), "a/b?c=d:e+f");
  EXPECT_EQ(escapeQueryText("Front door&x=1#y%\r\n"), "Front%20door%26x=1#y%%0D%0A");
  // '%' and '#' split nothing: a camera that keeps "50%" as it came gets it back so.
  EXPECT_EQ(escapeQueryText("50%"), "50%");
  EXPECT_EQ(escapeQueryText("%25#1"), "%25#1");
  EXPECT_EQ(escapeQueryText(std::string("\x7f\x01", 2)), "%7F%01");
  EXPECT_EQ(escapeUrlHost("192.0.2.10"), "192.0.2.10");
  EXPECT_EQ(escapeUrlHost("[::1]"), "[::1]");
  EXPECT_EQ(escapeUrlHost("cam.example/x?y@z#"), "cam.example%2Fx%3Fy%40z%23");
}

}  // namespace
