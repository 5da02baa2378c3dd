// The CGI reply parser: key=value tokenising, section naming, return codes.
#include "camera/cgi_reply.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The head ends with the blank line that separates headers from the body, so every case appended
// to it is read as body text.
const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";

struct tokenCase {
  const char* name;
  std::string text;
  setupSection expected;
};

// A pair is kept only when both key and value are non-empty. Leading '=' characters before a key
// or value are skipped, a value ends at the next '=', a later duplicate key overwrites, and any
// run of CR or LF separates lines.
TEST(CgiReply, TokenisesBodyLines) {
  const tokenCase cases[] = {
      {"plain", head + "a=1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}},
      {"no blank line", "HTTP/1.0 200 OK\r\na=1\r\n", {}},
      {"nothing after the blank line", head, {}},
      {"second equals drops the rest", head + "a=b=c\r\n", {{"a", "b"}}},
      {"leading equals skipped", head + "=x\r\n==k=v\r\n", {{"k", "v"}}},
      {"double equals between", head + "k==v\r\n", {{"k", "v"}}},
      {"key without value", head + "lonely\r\nempty=\r\nk=v", {{"k", "v"}}},
      {"last value wins", head + "k=1\r\nk=2\r\n", {{"k", "2"}}},
      {"runs of CR and LF", head + "\r\n\n\ra=1\n\n\n\rb=2\r\r", {{"a", "1"}, {"b", "2"}}},
      {"bare LF lines", head + "a=1\nb=2", {{"a", "1"}, {"b", "2"}}},
      {"values keep spaces and ampersands", head + "name=a b&c\r\n", {{"name", "a b&c"}}},
      {"headers are not parsed", "HTTP/1.0 200 OK\r\nX=1\r\n\r\ny=2", {{"y", "2"}}},
      {"only the first blank line ends the head", head + "a=1\r\n\r\nb=2", {{"a", "1"}, {"b", "2"}}},
  };
  for (const tokenCase& c : cases) EXPECT_EQ(parseReplyText(c.text.c_str()), c.expected) << c.name;
}

// c_str hands the parser a NUL-terminated string, so everything after the embedded NUL is never
// seen.
TEST(CgiReply, StopsAtTheFirstNul) {
  std::string text = head + "a=1\r\nb=2";
  text.push_back('\0');
  text += "c=3\r\n";
  EXPECT_EQ(parseReplyText(text.c_str()), (setupSection{{"a", "1"}, {"b", "2"}}));
}

// Bytes 1..255 include '=', CR and LF, so the trailing bytes may add entries of their own; hence
// the size check is a lower bound.
TEST(CgiReply, BinaryBytesAndThousandsOfLines) {
  std::string text = head;
  for (int i = 0; i < 5000; ++i) text += "key" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
  for (int b = 1; b < 256; ++b) text.push_back(static_cast<char>(b));
  setupSection reply = parseReplyText(text.c_str());
  EXPECT_EQ(reply["key0"], "0");
  EXPECT_EQ(reply["key4999"], "4999");
  EXPECT_GE(reply.size(), 5000u);
}

// The section is chosen by a fixed table order, not by map order: a reply holding both
// sensitivity0 and audioon names audio.setup.
TEST(CgiReply, NamesTheSectionByTheFirstKeyInTableOrder) {
  struct {
    setupSection reply;
    const char* section;
  } cases[] = {
      {{{"install_mode", "on"}}, "video.install"},
      {{{"img_bright", "1"}}, "video.camera"},
      {{{"codec0", "h264"}}, "video.codec"},
      {{{"audioon", "no"}}, "audio.setup"},
      {{{"in_enable", "yes"}}, "event.alarm_port"},
      {{{"sensitivity0", "5"}}, "event.motion"},
      {{{"in_enable", "no"}, {"install_mode", "on"}}, "video.install"},
      {{{"sensitivity0", "5"}, {"audioon", "no"}}, "audio.setup"},
      {{{"mfz", "1"}}, nullptr},
      {{}, nullptr},
  };
  for (const auto& c : cases) {
    const char* section = replySectionName(c.reply);
    if (c.section == nullptr) {
      EXPECT_EQ(section, nullptr);
    } else {
      ASSERT_NE(section, nullptr);
      EXPECT_STREQ(section, c.section);
    }
  }
}

// Digits are read as hexadecimal up to the first non-hex character, and a string with no leading
// hex digit gives 0.
TEST(CgiReply, ReadsReturnCodesAsHexadecimal) {
  EXPECT_EQ(parseReturnCode("0"), 0u);
  EXPECT_EQ(parseReturnCode("1f"), 31u);
  EXPECT_EQ(parseReturnCode("1F trailing"), 31u);
  EXPECT_EQ(parseReturnCode("zz"), 0u);
  EXPECT_EQ(parseReturnCode("10"), 16u);
}

TEST(CgiReply, ReadsLeadingDecimals) {
  EXPECT_EQ(parseReplyInteger("2"), 2);
  EXPECT_EQ(parseReplyInteger("3abc"), 3);
  EXPECT_EQ(parseReplyInteger("x"), 0);
  EXPECT_EQ(parseReplyInteger(""), 0);
  // A decimal too large for int32 is clamped to INT32_MAX rather than wrapping.
  EXPECT_EQ(parseReplyInteger("99999999999999999999"), INT32_MAX);
}

}  // namespace
