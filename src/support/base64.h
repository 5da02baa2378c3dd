// Base64 (standard alphabet, "=" padding) over caller-supplied buffers.
#pragma once

#include <cstddef>
#include <cstdint>

// Encodes `length` bytes. With a null `output` returns the size needed,
// 4 * ceil(length / 3), and writes nothing; returns 0 and writes nothing when
// `capacity` is smaller than that. Writes no NUL and no line breaks.
size_t base64Encode(const uint8_t* input, size_t length, char* output, size_t capacity);

// Decodes `length` characters, skipping every byte that is neither a base64
// digit nor "=". With a null `output` returns the bound 3 * ceil(length / 4);
// returns 0 and writes nothing when `capacity` is below that bound. Stops
// after the first group that holds padding.
size_t base64Decode(const char* input, size_t length, uint8_t* output, size_t capacity);
