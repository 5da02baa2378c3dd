// The status line that begins an HTTP or RTSP response, read only to name a
// refusal in the log: nothing in the flow of a request depends on it.
#pragma once

#include <string>
#include <string_view>

struct statusLine {
  int code = 0;        // the three-digit status code
  std::string reason;  // the reason phrase: printable ASCII only, at most reasonLimit characters
  static constexpr size_t reasonLimit = 64;

  bool success() const { return code >= 200 && code <= 299; }
};

// Reads "<protocol>/<version> <three digits>[ <reason>]" at the start of
// `text`, the line ending at CR, LF or the end of the text. The reason stops
// at its first byte outside printable ASCII and is cut to reasonLimit
// characters. False, leaving `status` unchanged, when the text does not begin
// with such a line (a reply without a status line, another protocol, a code
// that is not three digits).
bool readStatusLine(std::string_view text, std::string_view protocol, statusLine& status);
