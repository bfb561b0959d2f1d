#pragma once
// The one place that names the heap behind the polynomial core's own containers (term maps,
// compressed forms, builder buffers, long monomial keys): mimalloc, or the standard allocator
// when the build sets TOLVANE_MIMALLOC=OFF, so that sanitizers see every allocation. Code that
// wants mimalloc uses these functions, never mi_* directly.

#include <cstddef>
#include <cstdlib>

#if TESSRA_USE_MIMALLOC
#include <mimalloc.h>
#endif

namespace tessra::detail {

/// `bytes` from the heap, or null when it has none to give.
inline void* HeapAllocate(std::size_t bytes) noexcept {
#if TESSRA_USE_MIMALLOC
  return mi_malloc(bytes);
#else
  return std::malloc(bytes);
#endif
}

/// `bytes` aligned to `alignment` (a power of two), or null.
inline void* HeapAllocateAligned(std::size_t bytes, std::size_t alignment) noexcept {
#if TESSRA_USE_MIMALLOC
  return mi_malloc_aligned(bytes, alignment);
#else
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
  if (rounded < bytes) return nullptr;
  return std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
#endif
}

/// Returns memory of HeapAllocate or HeapAllocateAligned; null is ignored.
inline void HeapFree(void* p) noexcept {
#if TESSRA_USE_MIMALLOC
  mi_free(p);
#else
  std::free(p);
#endif
}

/// How long (ms) the heap keeps freed memory before giving it back to the system; only the
/// default, which the environment may override. Nothing on the standard allocator.
inline void SetHeapReturnDelay(long milliseconds) noexcept {
#if TESSRA_USE_MIMALLOC
  mi_option_set_default(mi_option_decommit_delay, milliseconds);
#else
  (void)milliseconds;
#endif
}

}  // namespace tessra::detail
