/*
 * Whole pages from VirtualAlloc, reserved and committed at once; the system hands them out
 * zero-filled.
 */
#include <windows.h>

#include "platform/platform_memory.h"

namespace platform {

void* allocateZeroedPages(size_t size) {
  if (size == 0) return nullptr;
  return ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void releasePages(void* block, size_t /*size*/) {
  if (block != nullptr) ::VirtualFree(block, 0, MEM_RELEASE);
}

}  // namespace platform
