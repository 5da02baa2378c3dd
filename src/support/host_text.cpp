#include "support/host_text.h"

#include <limits>

#include <tinyxml.h>

namespace {

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Control bytes, space and DEL always; bytes from 0x80 up when `high`; and
// the bytes of `special`.
std::string escape(std::string_view text, std::string_view special, bool high) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || (high && byte >= 0x80) || special.find(c) != std::string_view::npos) {
      out.push_back('%');
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 0x0F]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

bool readDecimal(const char* text, int64_t& value) {
  while (isSpace(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') {
    negative = *text == '-';
    ++text;
  }
  if (!isDigit(*text)) return false;
  constexpr int64_t beyondRange = int64_t{1} << 32;
  int64_t magnitude = 0;
  for (; isDigit(*text); ++text) {
    if (magnitude <= beyondRange) magnitude = magnitude * 10 + (*text - '0');
  }
  value = negative ? -magnitude : magnitude;
  return true;
}

bool readHostInteger(const char* text, int32_t& value) {
  int64_t wide = 0;
  if (text == nullptr || !readDecimal(text, wide)) return false;
  if (wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max()) return false;
  value = static_cast<int32_t>(wide);
  return true;
}

bool hostIntegerAttribute(const TiXmlElement& element, const char* name, int32_t& value) {
  return readHostInteger(element.Attribute(name), value);
}

bool hostUnsignedAttribute(const TiXmlElement& element, const char* name, uint32_t& value) {
  const char* text = element.Attribute(name);
  int64_t wide = 0;
  if (text == nullptr || !readDecimal(text, wide)) return false;
  if (wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<uint32_t>::max()) return false;
  value = static_cast<uint32_t>(wide);
  return true;
}

// What a server that decodes the query as an HTML form would read as
// something else: '#' ends the target, '&' and '=' split the pairs, '%'
// starts an escape, '+' is a space; the rest are bytes that may not stand in
// a URL as they are.
std::string escapeQueryText(std::string_view text) { return escape(text, "\"#%&+<=>[\\]^`{|}", true); }

std::string escapeUrlHost(std::string_view text) { return escape(text, "#%&/?@\\", false); }
