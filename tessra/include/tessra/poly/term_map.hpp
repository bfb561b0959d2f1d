#pragma once
// The term map and the other insertion-ordered maps of the polynomial core, and the mimalloc
// vectors of the compressed form and the builder.

#include <cstdint>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include <tsl/ordered_map.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "tessra/poly/symbols.hpp"
#include "tessra/runtime/memory.hpp"

namespace tessra::detail {

/// The allocator of the core's containers, on the heap of runtime/memory.hpp (mimalloc unless
/// the build turns it off). Large arrays are advised onto transparent huge pages: their first
/// touch then costs one fault per 2 MiB instead of one per 4 KiB, and random access into them
/// (hash buckets, scattered rows) misses the TLB far less.
template <class T>
struct MiAllocator {
  using value_type = T;
  using propagate_on_container_copy_assignment = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::true_type;
  template <class U>
  struct rebind {
    using other = MiAllocator<U>;
  };
  MiAllocator() noexcept = default;
  MiAllocator(const MiAllocator&) noexcept = default;
  template <class U>
  MiAllocator(const MiAllocator<U>&) noexcept {}
  MiAllocator& operator=(const MiAllocator&) noexcept = default;
  MiAllocator select_on_container_copy_construction() const { return *this; }

  T* allocate(std::size_t n) {
    // A failed allocation must be a std::bad_alloc (MemoryError), never an abort.
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    void* raw = alignof(T) > alignof(std::max_align_t) ? HeapAllocateAligned(n * sizeof(T), alignof(T))
                                                       : HeapAllocate(n * sizeof(T));
    if (raw == nullptr && n != 0) throw std::bad_alloc();
    T* p = static_cast<T*>(raw);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= 2 * kHuge) {
      const auto begin = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
      const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kHuge - 1);
      if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#endif
    return p;
  }
  void deallocate(T* p, std::size_t) noexcept { HeapFree(p); }
  template <class U>
  friend bool operator==(const MiAllocator&, const MiAllocator<U>&) noexcept {
    return true;
  }
};

/// MiAllocator, except that value-less construction leaves trivial elements uninitialised:
/// resize() of entry and staging arrays that are written at once costs no zero-fill pass.
template <class T>
struct UninitAllocator : MiAllocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() noexcept = default;
  UninitAllocator(const UninitAllocator&) noexcept = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  UninitAllocator& operator=(const UninitAllocator&) noexcept = default;
  UninitAllocator select_on_container_copy_construction() const { return *this; }

  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  friend bool operator==(const UninitAllocator&, const UninitAllocator<U>&) noexcept {
    return true;
  }
};

/// A std::vector on mimalloc whose resize() does not initialise trivial elements.
template <class T>
using MiVector = std::vector<T, UninitAllocator<T>>;

/// An insertion-ordered open-addressing map: entries in one dense vector in insertion order,
/// maximum load factor 0.8, and erasing moves the last entry into the gap (O(1)). Wraps
/// tsl::ordered_map only to fix those two choices; every other member is the library's.
template <class Key, class T, class Hash, class KeyEqual = std::equal_to<Key>>
class DenseOrderedMap
    : public tsl::ordered_map<Key, T, Hash, KeyEqual, MiAllocator<std::pair<Key, T>>,
                              std::vector<std::pair<Key, T>, MiAllocator<std::pair<Key, T>>>, std::uint32_t> {
 public:
  using Base = tsl::ordered_map<Key, T, Hash, KeyEqual, MiAllocator<std::pair<Key, T>>,
                                std::vector<std::pair<Key, T>, MiAllocator<std::pair<Key, T>>>, std::uint32_t>;
  using typename Base::const_iterator;
  using typename Base::iterator;
  using typename Base::size_type;
  static constexpr float kMaxLoadFactor = 0.8f;

  DenseOrderedMap() { this->max_load_factor(kMaxLoadFactor); }
  DenseOrderedMap(const DenseOrderedMap&) = default;
  DenseOrderedMap(DenseOrderedMap&&) noexcept = default;
  DenseOrderedMap& operator=(const DenseOrderedMap&) = default;
  DenseOrderedMap& operator=(DenseOrderedMap&&) noexcept = default;

  /// Erases by moving the last entry into the gap; returns the position that now holds the
  /// next entry to visit (the moved one, or end()).
  iterator erase(const_iterator pos) { return Base::unordered_erase(pos); }
  iterator erase(iterator pos) { return Base::unordered_erase(pos); }
  /// Erases the key if present (last entry moves into its place); returns 0 or 1.
  size_type erase(const Key& key) { return Base::unordered_erase(key); }
};

/// The term map of a tessra::Poly: monomial key to coefficient.
using PolyMapType = DenseOrderedMap<Symbols, double, SymbolsHash>;

}  // namespace tessra::detail

namespace tessra {

/// Variable index to number, in insertion order (number substitution, parsed mappings).
using ValueMap = detail::DenseOrderedMap<IndexType, double, IndexHash>;

}  // namespace tessra
