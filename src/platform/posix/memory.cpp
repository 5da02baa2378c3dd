#include <sys/mman.h>

#include "platform/platform_memory.h"

namespace platform {

void* allocateZeroedPages(size_t size) {
  if (size == 0) return nullptr;
  void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

void releasePages(void* block, size_t size) {
  if (block != nullptr) ::munmap(block, size);
}

}  // namespace platform
