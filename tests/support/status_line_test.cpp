// The status line of a response, read only to name a refusal in the log.
#include <gtest/gtest.h>

#include <string>

#include "support/status_line.h"

namespace {

// A line is read only if the protocol name matches, a slash follows, and the code has exactly
// three digits on the same line.
TEST(StatusLine, ReadsCodeAndReasonOfWellFormedLinesOnly) {
  struct row {
    std::string text;
    const char* protocol;
    bool read;
    int code;
    std::string reason;
  } rows[] = {
      {"HTTP/1.0 401 Unauthorized\r\n\r\n", "HTTP", true, 401, "Unauthorized"},
      {"HTTP/1.1 200 OK", "HTTP", true, 200, "OK"},
      {"RTSP/1.0 454 Session Not Found\r\nCSeq: 2", "RTSP", true, 454, "Session Not Found"},
      {"HTTP/1.0 404\r\n", "HTTP", true, 404, ""},
      {"HTTP/1.0  503   Busy  \r\n", "HTTP", true, 503, "Busy"},
      // The reason stops at a byte outside printable ASCII and at 64 characters.
      {"HTTP/1.0 500 Bad\x01tail", "HTTP", true, 500, "Bad"},
      {std::string("HTTP/1.0 500 ") + std::string(100, 'r'), "HTTP", true, 500, std::string(64, 'r')},
      {"RTSP/1.0 200 OK", "HTTP", false, 0, ""},
      {"HTTP 200 OK", "HTTP", false, 0, ""},
      {"HTTP/1.0 20 OK", "HTTP", false, 0, ""},
      {"HTTP/1.0 2000 OK", "HTTP", false, 0, ""},
      {"HTTP/1.0\r\n401 Unauthorized", "HTTP", false, 0, ""},
      {"HTTP/1.0 4x1 Unauthorized", "HTTP", false, 0, ""},
      {"return_code=0\r\n", "HTTP", false, 0, ""},
      {"HTTP/", "HTTP", false, 0, ""},
      {"", "HTTP", false, 0, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    statusLine status;
    // A fresh statusLine per row shows that a failed read leaves code 0 and an empty reason.
    ASSERT_EQ(readStatusLine(r.text, r.protocol, status), r.read);
    EXPECT_EQ(status.code, r.code);
    EXPECT_EQ(status.reason, r.reason);
  }
  statusLine status;
  // success() holds only for 200 to 299, so 199 and 300 bound the range on both sides.
  for (int code : {199, 300, 401}) {
    ASSERT_TRUE(readStatusLine("HTTP/1.0 " + std::to_string(code), "HTTP", status));
    EXPECT_FALSE(status.success()) << code;
  }
  for (int code : {200, 299}) {
    ASSERT_TRUE(readStatusLine("HTTP/1.0 " + std::to_string(code), "HTTP", status));
    EXPECT_TRUE(status.success()) << code;
  }
}

}  // namespace
