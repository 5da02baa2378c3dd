/*
 * Converts bytes to standard Base64 text and back in caller-owned buffers. Either function, given
 * a null output, returns a size for the caller's buffer, so it can be called once to size and
 * again to fill.
 */
#include "support/base64.h"

namespace {

const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct decodeTable {
  uint8_t values[256];
  decodeTable() {
    // 255 marks every byte outside the alphabet, '=' included; the decoder tells '=' apart from
    // the other such bytes itself.
    for (int i = 0; i < 256; ++i) values[i] = 255;
    for (int i = 0; i < 64; ++i) values[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
  }
};

const decodeTable table;

}  // namespace

size_t base64Encode(const uint8_t* input, size_t length, char* output, size_t capacity) {
  // Each started group of 3 bytes gives 4 characters: 5 bytes give (5 + 2) / 3 * 4 = 8.
  size_t needed = (length + 2) / 3 * 4;
  if (output == nullptr) return needed;
  if (capacity < needed) return 0;
  size_t out = 0;
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    uint8_t b0 = input[i], b1 = input[i + 1], b2 = input[i + 2];
    output[out++] = alphabet[b0 >> 2];
    output[out++] = alphabet[((b0 & 3) << 4) | (b1 >> 4)];
    output[out++] = alphabet[((b1 & 15) << 2) | (b2 >> 6)];
    output[out++] = alphabet[b2 & 63];
  }
  size_t left = length - i;
  // One leftover byte gives two digits and "==", two give three digits and one '='.
  if (left > 0) {
    uint8_t b0 = input[i];
    uint8_t b1 = left == 2 ? input[i + 1] : 0;
    output[out++] = alphabet[b0 >> 2];
    output[out++] = alphabet[((b0 & 3) << 4) | (b1 >> 4)];
    output[out++] = left == 2 ? alphabet[(b1 & 15) << 2] : '=';
    output[out++] = '=';
  }
  return out;
}

size_t base64Decode(const char* input, size_t length, uint8_t* output, size_t capacity) {
  size_t bound = (length + 3) / 4 * 3;
  if (output == nullptr) return bound;
  if (length == 0) return 0;
  if (capacity < bound) return 0;
  uint8_t group[4];
  int collected = 0;
  int padding = 0;
  size_t out = 0;
  for (size_t i = 0; i < length; ++i) {
    uint8_t c = static_cast<uint8_t>(input[i]);
    uint8_t value = table.values[c];
    if (value == 255) {
      if (c != '=') continue;
      group[collected++] = 0;
      ++padding;
    } else {
      group[collected++] = value;
      padding = 0;
    }
    if (collected == 4) {
      output[out++] = static_cast<uint8_t>((group[0] << 2) | (group[1] >> 4));
      if (padding != 2) output[out++] = static_cast<uint8_t>(((group[1] & 15) << 4) | (group[2] >> 2));
      if (padding != 1 && padding != 2) output[out++] = static_cast<uint8_t>(((group[2] & 3) << 6) | group[3]);
      // A group ending in one '=' gives 2 bytes, in two gives 1, and anything after it is ignored;
      // a final group of fewer than four characters yields nothing.
      if (padding != 0) break;
      collected = 0;
    }
  }
  return out;
}
