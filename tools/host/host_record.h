// The 192-byte record that the plug-in hands to its host's callback, as a
// host reads it: little-endian fields at fixed offsets. Shared by
// varnholt-host and the tests' recording host.
#pragma once

#include <cstdint>

namespace hostrecord {

inline uint32_t le32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}
inline uint64_t le64(const uint8_t* at) { return le32(at) | static_cast<uint64_t>(le32(at + 4)) << 32; }

// The fields of a record whose bytes `holder` gives through bytes().
template <typename holder>
struct fields {
  uint32_t size() const { return le32(at(0)); }
  uint32_t version() const { return le32(at(4)); }
  uint32_t length() const { return le32(at(8)); }
  uint64_t address() const { return le64(at(16)); }
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address())); }
  uint32_t typeWord() const { return le32(at(24)); }
  uint32_t kind() const { return le32(at(32)); }
  uint32_t formatWord() const { return le32(at(36)); }
  uint32_t level() const { return le32(at(48)); }
  uint32_t seconds() const { return le32(at(52)); }
  uint16_t milliseconds() const { return static_cast<uint16_t>(*at(56) | *at(57) << 8); }
  uint8_t frameType() const { return *at(58); }
  uint8_t frameFlags() const { return *at(59); }
  uint32_t extraLength() const { return le32(at(60)); }

 private:
  const uint8_t* at(unsigned offset) const { return static_cast<const holder*>(this)->bytes() + offset; }
};

// A record in the plug-in's memory, read during the callback.
struct view : fields<view> {
  explicit view(const uint8_t* raw) : raw(raw) {}
  const uint8_t* bytes() const { return raw; }
  const uint8_t* raw;
};

}  // namespace hostrecord
