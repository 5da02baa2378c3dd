// A byte buffer that starts zero-filled without touching its memory: the
// pages come from the operating system and become resident only where they
// are written. Suits a large area of which a session uses a small part.
#pragma once

#include <cstddef>
#include <cstdint>

class zeroedBuffer {
 public:
  zeroedBuffer() = default;
  ~zeroedBuffer() { release(); }
  zeroedBuffer(const zeroedBuffer&) = delete;
  zeroedBuffer& operator=(const zeroedBuffer&) = delete;

  // Drops what the buffer held and makes it `size` zero bytes (none for 0).
  // Throws std::bad_alloc when the system refuses the memory.
  void allocate(size_t size);
  // Gives the memory back; the buffer is then empty.
  void release();

  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  uint8_t& operator[](size_t index) { return data_[index]; }
  uint8_t operator[](size_t index) const { return data_[index]; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};
