/*
 * Parses the text of HTTP and RTSP requests held as one CRLF-separated string: splits the request
 * line, looks up header values by case-insensitive name, and checks a Basic Authorization header
 * against the expected encoded credentials.
 */
#include "message_text.h"

#include <cctype>

namespace camsim {

namespace {
// Lengths must match exactly, so "Auth" never matches "Authorization".
bool equalsNoCase(const std::string& a, size_t pos, size_t len, const std::string& b) {
  if (len != b.size()) return false;
  for (size_t i = 0; i < len; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[pos + i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  // An all-blank string trims to empty.
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}
}  // namespace

bool parseRequestLine(const std::string& head, RequestHead& out) {
  std::string line = head.substr(0, head.find("\r\n"));
  size_t first = line.find(' ');
  size_t last = line.rfind(' ');
  // Needs two distinct spaces, neither at the start nor the end; "GET /a b HTTP/1.0" gives target
  // "/a b".
  if (first == std::string::npos || last == first || first == 0 || last + 1 == line.size())
    return false;
  out.method = line.substr(0, first);
  out.target = line.substr(first + 1, last - first - 1);
  out.version = line.substr(last + 1);
  return true;
}

std::string headerValue(const std::string& head, const std::string& name, bool* found) {
  if (found) *found = false;
  size_t pos = head.find("\r\n");
  while (pos != std::string::npos) {
    size_t start = pos + 2;
    size_t end = head.find("\r\n", start);
    if (end == std::string::npos) end = head.size();
    if (end == start) break;  // the empty line ends the header
    size_t colon = head.find(':', start);
    if (colon != std::string::npos && colon < end && equalsNoCase(head, start, colon - start, name)) {
      if (found) *found = true;
      return trim(head.substr(colon + 1, end - colon - 1));
    }
    // A last line without CRLF ends the search after it has been checked.
    pos = end < head.size() ? end : std::string::npos;
  }
  return {};
}

bool basicAuthorized(const std::string& head, const std::string& expected) {
  bool found = false;
  std::string value = headerValue(head, "Authorization", &found);
  // The scheme matches in any case but must be followed by exactly one space before the
  // credentials.
  if (!found || value.size() < 6 || !equalsNoCase(value, 0, 5, "Basic") || value[5] != ' ')
    return false;
  return trim(value.substr(6)) == expected;
}

}  // namespace camsim
