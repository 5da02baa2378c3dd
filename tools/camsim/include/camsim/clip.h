// An H.264 clip read from an Annex B file, ready to be streamed one slice per
// access unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace camsim {

struct ClipUnit {
  size_t offset = 0;  // first byte of the picture's first slice NAL unit (its header) in Clip::data
  size_t size = 0;    // bytes of the picture's slice NAL units, back to back, without start codes
  bool idr = false;   // NAL unit type 5
  std::vector<size_t> slices;  // size of each slice NAL unit, in order; they add up to `size`
};

struct Clip {
  std::vector<uint8_t> sps;    // first sequence parameter set, without start code
  std::vector<uint8_t> pps;    // first picture parameter set, without start code
  std::vector<uint8_t> data;   // the slice NAL units, back to back
  std::vector<ClipUnit> units; // one per access unit (picture), in stream order; units[0] is IDR
  int width = 0;               // from the SPS; 0 when it could not be read
  int height = 0;

  const uint8_t* unitData(size_t i) const { return data.data() + units[i].offset; }
  size_t keyFrames() const;
};

// Parses Annex B bytes. Keeps the first SPS (type 7) and PPS (type 8), drops
// SEI (6), access unit delimiters (9) and every other non-slice type, and keeps
// the slices (types 1 and 5) of each picture as one access unit: a slice whose
// first_mb_in_slice is 0 begins a picture, the others join the one before.
// Pictures before the first IDR are dropped. Fails with a message in `error`
// when there is no SPS, no PPS or no IDR slice.
bool parseClip(const uint8_t* bytes, size_t size, Clip& out, std::string& error);

// Reads and parses a file; fails with a message when it cannot be read.
bool loadClip(const std::string& path, Clip& out, std::string& error);

// Picture size from an SPS (without start code). Returns false for SPS
// variants it does not handle (scaling matrices).
bool spsPictureSize(const std::vector<uint8_t>& sps, int& width, int& height);

}  // namespace camsim
