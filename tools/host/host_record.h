// The 192-byte record that the plug-in hands to its host's callback, as a
// host reads it: little-endian fields at the offsets of the plug-in's record
// layout. Shared by varnholt-host and the tests' recording host.
#pragma once

#include <cstdint>

#include "delivery/record_layout.h"

namespace hostrecord {

namespace layout = recordLayout::hostRecord;

inline uint32_t le32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}
inline uint64_t le64(const uint8_t* at) { return le32(at) | static_cast<uint64_t>(le32(at + 4)) << 32; }

// The fields of a record whose bytes `holder` gives through bytes().
template <typename holder>
struct fields {
  uint32_t size() const { return le32(at(layout::size)); }
  uint32_t version() const { return le32(at(layout::version)); }
  uint32_t length() const { return le32(at(layout::length)); }
  uint64_t address() const { return le64(at(layout::data)); }
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address())); }
  uint32_t typeWord() const { return le32(at(layout::typeWord)); }
  uint32_t kind() const { return le32(at(layout::kind)); }
  uint32_t formatWord() const { return le32(at(layout::formatWord)); }
  uint32_t level() const { return le32(at(layout::level)); }
  uint32_t seconds() const { return le32(at(layout::seconds)); }
  uint16_t milliseconds() const {
    return static_cast<uint16_t>(*at(layout::milliseconds) | *at(layout::milliseconds + 1) << 8);
  }
  uint8_t frameType() const { return *at(layout::frameType); }
  uint8_t frameFlags() const { return *at(layout::frameFlags); }
  uint32_t extraLength() const { return le32(at(layout::extraLength)); }

 private:
  const uint8_t* at(size_t offset) const { return static_cast<const holder*>(this)->bytes() + offset; }
};

// A record in the plug-in's memory, read during the callback.
struct view : fields<view> {
  explicit view(const uint8_t* raw) : raw(raw) {}
  const uint8_t* bytes() const { return raw; }
  const uint8_t* raw;
};

}  // namespace hostrecord
