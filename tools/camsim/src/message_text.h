// Request texts shared by the HTTP and RTSP endpoints: "METHOD target VERSION"
// then "Name: value" lines, ended by an empty line.
#pragma once

#include <string>

namespace camsim {

struct RequestHead {
  std::string method;
  std::string target;   // URI as sent, may contain spaces
  std::string version;  // "HTTP/1.0", "RTSP/1.0", ...
};

// Splits the first line of `head` at its first and last space. False when the
// line does not have three parts.
bool parseRequestLine(const std::string& head, RequestHead& out);

// Value of the first header line named `name` (case-insensitive), with leading
// and trailing blanks removed; `found` tells whether the header was there.
std::string headerValue(const std::string& head, const std::string& name, bool* found = nullptr);

// True when the Authorization header carries Basic `expected` (the Base64 of
// "user:password").
bool basicAuthorized(const std::string& head, const std::string& expected);

}  // namespace camsim
