#include <sys/mman.h>

#include <cstdlib>

#include "platform/platform_memory.h"

// Under AddressSanitizer the blocks come from its checked heap instead of
// mmap: a read or write past the end of a frame buffer is then reported at
// once, where past the end of mapped pages it would land unseen in whatever
// mapping follows. The sanitizer and fuzz builds are the only users.
#if defined(__SANITIZE_ADDRESS__)
#define VARNHOLT_CHECKED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARNHOLT_CHECKED_HEAP 1
#endif
#endif

namespace platform {

void* allocateZeroedPages(size_t size) {
  if (size == 0) return nullptr;
#ifdef VARNHOLT_CHECKED_HEAP
  return std::calloc(1, size);
#else
  void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
#endif
}

void releasePages(void* block, size_t size) {
#ifdef VARNHOLT_CHECKED_HEAP
  (void)size;
  std::free(block);
#else
  if (block != nullptr) ::munmap(block, size);
#endif
}

}  // namespace platform
