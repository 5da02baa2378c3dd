/*
 * Checks the text helpers that build requests to a host. readHostInteger must accept exactly the
 * 32-bit integers listed below and leave its output untouched otherwise. escapeQueryText must pass
 * ordinary values unchanged while letting any byte string survive a form-decoding server.
 * escapeUrlHost escapes what would move a host into the path. formDecoded is a local model of such
 * a server that the round-trip test decodes against.
 */
#include "support/host_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(HostText, IntegersReadAsTinyXmlReadsThemWithinThirtyTwoBits) {
  struct row {
    const char* text;
    bool integer;
    // Leading white space and a sign are read, and text after the digits is ignored. Values
    // outside the 32-bit range fail, among them 4294967297, which a 32-bit wrap would read as 1.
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
    // 99 is a sentinel that shows the output untouched on failure.
    int32_t value = 99;
    EXPECT_EQ(readHostInteger(r.text, value), r.integer);
    EXPECT_EQ(value, r.integer ? r.value : 99);  // unchanged when not an integer
  }
  int32_t value = 0;
  EXPECT_FALSE(readHostInteger(nullptr, value));
}

// A query as a CGI server decodes it, the way HTML forms are decoded: the
// target ends at '#', '&' splits the pairs, the first '=' ends a key, '+' is
// a space and %XX is the byte XX.
std::vector<std::pair<std::string, std::string>> formDecoded(const std::string& query) {
  // '%' becomes a byte only when two hex digits follow it, so "50%" and "%%2" keep their percent
  // signs.
  auto decode = [](const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '+') {
        out.push_back(' ');
      } else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                 std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(text[i]);
      }
    }
    return out;
  };
  const std::string target = query.substr(0, query.find('#'));
  std::vector<std::pair<std::string, std::string>> pairs;
  // `<=` yields one pair even for an empty target, and a trailing '&' yields a final empty pair.
  for (size_t start = 0; start <= target.size();) {
    size_t end = target.find('&', start);
    if (end == std::string::npos) end = target.size();
    const std::string item = target.substr(start, end - start);
    const size_t eq = item.find('=');
    // Without '=', substr(0, npos) makes the whole item the key, and the value is empty.
    pairs.emplace_back(decode(item.substr(0, eq)), eq == std::string::npos ? "" : decode(item.substr(eq + 1)));
    start = end + 1;
  }
  return pairs;
}

TEST(HostText, TheFamilysOwnValuesGoAsTheyAre) {
  // Characters such as / ? ; @ ' ( ) pass through, since a form decoder gives them back as they
  // are.
  for (const char* value : {"1920x1080", "12.5", "-3", "00:00-23:59", "1,2,3", "02:43:53:0A:0B:0C", "useroff",
                            "a/b?c;d@e!f$g'h(i)j*k~l_m.n"}) {
    EXPECT_EQ(escapeQueryText(value), value);
  }
  EXPECT_EQ(escapeQueryText("Door #2"), "Door%20%232");
  // '+', '=', '&' and '%' are escaped because the decoder would turn them into a space, a
  // separator or an escape.
  EXPECT_EQ(escapeQueryText("a+b=c&d%41\"<>[\\]^`{|}"), "a%2Bb%3Dc%26d%2541%22%3C%3E%5B%5C%5D%5E%60%7B%7C%7D");
  // Control and high bytes become %XX in upper-case hex.
  EXPECT_EQ(escapeQueryText(std::string("\x7f\x01\xc3\xa0", 4)), "%7F%01%C3%A0");
}

TEST(HostText, AFormDecodingServerReadsExactlyTheBytesGiven) {
  std::vector<std::string> values = {"Door #2", "%41", "50%", "a+b", "x&y=z", "two  spaces", "=", "&", "#", "+",
                                     "caf\xc3\xa9 \xa0\xff", "%%2", ""};
  std::string everyByte;
  // Bytes 1 to 255, so every non-NUL byte is covered.
  for (int byte = 1; byte < 256; ++byte) everyByte.push_back(static_cast<char>(byte));
  values.push_back(everyByte);
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    // The value sits between two other pairs, so a leaked '&' or '=' would change the decoded
    // pairs.
    const std::string query = "gnz_api=set_setup.event.alarm_port&in_label=" + escapeQueryText(value) + "&in_type=nc";
    // Nothing that would end or split the request line.
    EXPECT_EQ(query.find_first_of(std::string(" #\r\n\0", 5)), std::string::npos);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"gnz_api", "set_setup.event.alarm_port"}, {"in_label", value}, {"in_type", "nc"}};
    EXPECT_EQ(formDecoded(query), expected);
  }
}

TEST(HostText, UrlHostsEscapeWhatWouldMoveThePath) {
  EXPECT_EQ(escapeUrlHost("192.0.2.10"), "192.0.2.10");
  EXPECT_EQ(escapeUrlHost("[::1]"), "[::1]");
  // '/', '?', '@' and '#' are escaped, while the dots, colons and brackets of IP literals are
  // kept.
  EXPECT_EQ(escapeUrlHost("cam.example/x?y@z#"), "cam.example%2Fx%3Fy%40z%23");
}

}  // namespace
