// Zero-filled memory straight from the operating system.
//
// The pages are mapped on first touch: a large buffer that is mostly unused
// costs resident memory (and the work of clearing it) only for the part that
// is written.
#pragma once

#include <cstddef>

namespace platform {

// `size` zero bytes, page-aligned; null when the system refuses.
void* allocateZeroedPages(size_t size);
// Gives back a block from allocateZeroedPages with the same `size`; null is ignored.
void releasePages(void* block, size_t size);

}  // namespace platform
