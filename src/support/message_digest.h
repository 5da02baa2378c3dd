// MD5 (RFC 1321) and SHA-256 (FIPS 180-4) of a byte string, as lower-case
// hexadecimal text: what a Digest login needs, nothing more. Neither is used
// for secrecy here; both only answer a camera's login challenge.
#pragma once

#include <string>
#include <string_view>

std::string md5Hex(std::string_view data);
std::string sha256Hex(std::string_view data);
