// Standard Base64 (RFC 4648 alphabet, padded, no line breaks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace camsim {

std::string base64Encode(const void* data, size_t size);
inline std::string base64Encode(const std::string& s) { return base64Encode(s.data(), s.size()); }

// Decodes; returns false on characters outside the alphabet or bad length.
bool base64Decode(const std::string& text, std::vector<uint8_t>& out);

}  // namespace camsim
