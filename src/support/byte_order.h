// Little-endian fields of the host's records, read and written byte by byte
// so that the layout is exact whatever the alignment of the record.
#pragma once

#include <cstdint>

inline void putLe16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

inline void putLe32(uint8_t* at, uint32_t value) {
  putLe16(at, static_cast<uint16_t>(value));
  putLe16(at + 2, static_cast<uint16_t>(value >> 16));
}

inline void putLe64(uint8_t* at, uint64_t value) {
  putLe32(at, static_cast<uint32_t>(value));
  putLe32(at + 4, static_cast<uint32_t>(value >> 32));
}

inline uint32_t getLe32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

inline uint64_t getLe64(const uint8_t* at) {
  return static_cast<uint64_t>(getLe32(at)) | static_cast<uint64_t>(getLe32(at + 4)) << 32;
}
