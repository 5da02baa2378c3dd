/*
 * Parses the leading status line of an HTTP or RTSP response into a code and a printable reason,
 * writing the result only when the whole line reads.
 */
#include "support/status_line.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool readStatusLine(std::string_view text, std::string_view protocol, statusLine& status) {
  // Needs the exact protocol name then '/': with protocol "RTSP", "RTSP/1.0 200 OK" passes and
  // "RTSPS/1.0" fails.
  if (text.substr(0, protocol.size()) != protocol || text.size() <= protocol.size() ||
      text[protocol.size()] != '/') {
    return false;
  }
  // The version ends at the first space; a CR or LF there, or no separator at all, means no code
  // follows.
  size_t at = text.find_first_of(" \r\n", protocol.size());
  if (at == std::string_view::npos || text[at] != ' ') return false;
  while (at < text.size() && text[at] == ' ') ++at;
  if (text.size() - at < 3 || !isDigit(text[at]) || !isDigit(text[at + 1]) || !isDigit(text[at + 2])) return false;
  const size_t after = at + 3;
  // A byte glued to the code, as in "2000", rejects the line.
  if (after < text.size() && text[after] != ' ' && text[after] != '\r' && text[after] != '\n') return false;

  statusLine read;
  // For "401": 4 * 100 + 0 * 10 + 1 = 401.
  read.code = (text[at] - '0') * 100 + (text[at + 1] - '0') * 10 + (text[at + 2] - '0');
  size_t reason = after;
  while (reason < text.size() && text[reason] == ' ') ++reason;
  while (reason < text.size() && read.reason.size() < statusLine::reasonLimit && text[reason] >= 0x20 &&
         text[reason] < 0x7f) {
    read.reason.push_back(text[reason++]);
  }
  while (!read.reason.empty() && read.reason.back() == ' ') read.reason.pop_back();
  // Built in a local first, so `status` stays unchanged on every false return.
  status = std::move(read);
  return true;
}
