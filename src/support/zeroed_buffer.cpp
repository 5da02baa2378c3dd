/*
 * Gets the buffer's zero-filled pages from the platform memory layer and gives them back; allocate
 * releases first, so the buffer holds one block at most.
 */
#include "support/zeroed_buffer.h"

#include <new>

#include "platform/platform_memory.h"

void zeroedBuffer::allocate(size_t size) {
  release();
  if (size == 0) return;
  void* block = platform::allocateZeroedPages(size);
  if (block == nullptr) throw std::bad_alloc();
  data_ = static_cast<uint8_t*>(block);
  size_ = size;
}

void zeroedBuffer::release() {
  platform::releasePages(data_, size_);
  data_ = nullptr;
  size_ = 0;
}
