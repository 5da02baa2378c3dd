/*
 * Turns a raw CGI reply text into a key/value map, names the section the map belongs to, and reads
 * its numbers.
 */
#include "camera/cgi_reply.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

// Splits one line [begin, end) at '=' characters and stores key and value.
void takeLine(const char* begin, const char* end, setupSection& reply) {
  const char* p = begin;
  while (p < end && *p == '=') ++p;
  const char* keyBegin = p;
  while (p < end && *p != '=') ++p;
  const char* keyEnd = p;
  // Example: "==codec0=h264=x" gives key codec0 and value h264; "mode=" and "=x" store nothing.
  if (keyBegin == keyEnd) return;
  while (p < end && *p == '=') ++p;
  const char* valueBegin = p;
  while (p < end && *p != '=') ++p;
  if (valueBegin == p) return;  // a key without a value
  reply[std::string(keyBegin, keyEnd)] = std::string(valueBegin, p);
}

}  // namespace

setupSection parseReplyText(const char* text) {
  setupSection reply;
  const char* body = std::strstr(text, "\r\n\r\n");
  if (body == nullptr) return reply;
  const char* p = body + 4;
  // Each round skips a run of CR and LF first, so blank lines yield no empty line.
  while (*p != '\0') {
    while (isLineBreak(*p)) ++p;
    const char* lineBegin = p;
    while (*p != '\0' && !isLineBreak(*p)) ++p;
    if (p != lineBegin) takeLine(lineBegin, p, reply);
  }
  return reply;
}

const char* replySectionName(const setupSection& reply) {
  static const struct {
    const char* key;
    const char* section;
  } naming[] = {
      {"install_mode", "video.install"}, {"img_bright", "video.camera"},    {"codec0", "video.codec"},
      {"audioon", "audio.setup"},        {"in_enable", "event.alarm_port"}, {"sensitivity0", "event.motion"},
  };
  for (const auto& entry : naming) {
    // Table order decides: a map holding both img_bright and codec0 is filed under video.camera.
    if (reply.count(entry.key) != 0) return entry.section;
  }
  return nullptr;
}

// Example: "1a" gives 26 and "0x10" gives 16.
unsigned long parseReturnCode(const std::string& value) { return std::strtoul(value.c_str(), nullptr, 16); }

int32_t parseReplyInteger(const std::string& value) {
  long number = std::strtol(value.c_str(), nullptr, 10);
  // Clamped because long may be wider than 32 bits: "9999999999" gives INT32_MAX.
  if (number > INT32_MAX) return INT32_MAX;
  if (number < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(number);
}
