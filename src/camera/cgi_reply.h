// The camera's CGI replies: the key=value body after the first blank line,
// the setup section a reply is filed under, and the return code.
//
// Every function reads a NUL-terminated text and never looks past its NUL;
// the device writes that NUL at the end of the bytes received, so a reply of
// any size and content (binary bytes, NULs, no blank line) is read safely.
#pragma once

#include <cstdint>
#include <string>

#include "camera/setup_map.h"

// The key/value map of a reply text: everything up to and including the
// first "\r\n\r\n" is skipped (no blank line: empty map); the rest is split
// into lines at runs of CR and LF; in each line the key is the first
// non-empty run free of '=', the value the next such run; a line without a
// value is skipped; a repeated key keeps its last value.
setupSection parseReplyText(const char* text);

// The section a reply is filed under, named by the first of the keys
// install_mode, img_bright, codec0, audioon, in_enable, sensitivity0 that the
// map holds; null when it holds none of them.
const char* replySectionName(const setupSection& reply);

// The value of a return_code: an unsigned hexadecimal number, as the C
// library's strtoul reads it with base 16 (text after the digits is
// ignored, no digits give 0).
unsigned long parseReturnCode(const std::string& value);

// Leading decimal number of a text, as strtol reads it, limited to the
// signed 32-bit range (text without digits gives 0).
int32_t parseReplyInteger(const std::string& value);
