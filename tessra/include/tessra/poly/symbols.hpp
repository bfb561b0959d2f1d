#pragma once
// The monomial key: ascending variable indices in a small vector with four inline slots; a
// repeated index is a power, the empty key the constant term.

#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <utility>

#include "tessra/runtime/memory.hpp"
#include "tessra/variable/variable_type.hpp"

namespace tessra {

class Symbols {
 public:
  static constexpr std::uint32_t kInline = 4;

  /// The empty key (the constant term).
  Symbols() noexcept : inline_{}, size_(0), capacity_(kInline) {}
  /// The one-index key {i}.
  explicit Symbols(IndexType i) noexcept : inline_{i, 0, 0, 0}, size_(1), capacity_(kInline) {}
  /// The two-index key of a and b in ascending order ({7, 3} gives {3, 7}).
  Symbols(IndexType a, IndexType b) noexcept : inline_{a < b ? a : b, a < b ? b : a, 0, 0}, size_(2), capacity_(kInline) {}
  /// Copies [first, last) in the order given: inline up to 4, else a heap array of exactly n.
  /// More than 4,294,967,295 indices: std::length_error "SmallVector size overflow".
  Symbols(const IndexType* first, const IndexType* last) : Symbols(WithCapacity(static_cast<std::uint64_t>(last - first))) {
    if (first != last) std::memcpy(data(), first, static_cast<std::size_t>(last - first) * sizeof(IndexType));
    size_ = static_cast<std::uint32_t>(last - first);
  }
  /// Copies a span of indices (see the range constructor).
  explicit Symbols(std::span<const IndexType> s) : Symbols(s.data(), s.data() + s.size()) {}

  /// A copy is inline up to four indices, else holds exactly as many as the source.
  Symbols(const Symbols& o) : Symbols(o.data(), o.data() + o.size_) {}
  /// Moving leaves the source empty and inline.
  Symbols(Symbols&& o) noexcept : size_(o.size_), capacity_(o.capacity_) {
    std::memcpy(inline_, o.inline_, sizeof inline_);
    o.size_ = 0;
    o.capacity_ = kInline;
  }
  Symbols& operator=(const Symbols& o) {
    if (this != &o) *this = Symbols(o);
    return *this;
  }
  Symbols& operator=(Symbols&& o) noexcept {
    if (this != &o) {
      Release();
      size_ = o.size_;
      capacity_ = o.capacity_;
      std::memcpy(inline_, o.inline_, sizeof inline_);
      o.size_ = 0;
      o.capacity_ = kInline;
    }
    return *this;
  }
  ~Symbols() { Release(); }

  /// An empty key whose storage holds `capacity` indices (inline up to 4, else exactly that
  /// many on the heap); fill through data() and SetSize.
  static Symbols WithCapacity(std::uint64_t capacity) {
    if (capacity > 0xFFFFFFFFull) throw std::length_error("SmallVector size overflow");
    Symbols s;
    if (capacity > kInline) {
      void* p = detail::HeapAllocate(static_cast<std::size_t>(capacity) * sizeof(IndexType));
      if (p == nullptr) throw std::bad_alloc();
      s.heap_ = static_cast<IndexType*>(p);
      s.capacity_ = static_cast<std::uint32_t>(capacity);
    }
    return s;
  }

  /// Number of indices (the degree), capacity and storage; indices are read in order.
  std::uint32_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::uint32_t capacity() const noexcept { return capacity_; }
  bool IsInline() const noexcept { return capacity_ <= kInline; }
  const IndexType* data() const noexcept { return capacity_ > kInline ? heap_ : inline_; }
  IndexType* data() noexcept { return capacity_ > kInline ? heap_ : inline_; }
  const IndexType* begin() const noexcept { return data(); }
  const IndexType* end() const noexcept { return data() + size_; }
  IndexType operator[](std::size_t i) const noexcept { return data()[i]; }
  IndexType front() const noexcept { return data()[0]; }
  IndexType back() const noexcept { return data()[size_ - 1]; }
  /// Sets the number of indices (at most the capacity); the indices are written through data().
  void SetSize(std::uint32_t n) noexcept { size_ = n; }

  friend bool operator==(const Symbols& a, const Symbols& b) noexcept {
    return a.size_ == b.size_ && std::memcmp(a.data(), b.data(), a.size_ * sizeof(IndexType)) == 0;
  }

 private:
  void Release() noexcept {
    if (capacity_ > kInline) detail::HeapFree(heap_);
  }
  union {
    IndexType inline_[kInline];
    IndexType* heap_;
  };
  std::uint32_t size_;
  std::uint32_t capacity_;
};

namespace detail {
__extension__ typedef unsigned __int128 Uint128;

/// The 128-bit product with the golden-ratio constant, folded by exclusive-or.
inline std::uint64_t MixHash(std::uint64_t w) noexcept {
  const Uint128 p = static_cast<Uint128>(w) * 0x9e3779b97f4a7c15ull;
  return static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64);
}
}  // namespace detail

/// The key hash: indices packed two per word (earlier index low), words mixed and combined.
/// A one-index key {a} hashes to MixHash(a), {a, b} to MixHash(a + b * 2^32); {} to 0.
struct SymbolsHash {
  std::size_t operator()(const Symbols& s) const noexcept {
    const std::uint32_t n = s.size();
    if (n == 0) return 0;
    const IndexType* d = s.data();
    auto word = [&](std::uint32_t i) -> std::uint64_t {
      return i + 1 < n ? (std::uint64_t{d[i]} | (std::uint64_t{d[i + 1]} << 32)) : std::uint64_t{d[i]};
    };
    std::uint64_t h = detail::MixHash(word(0));
    for (std::uint32_t i = 2; i < n; i += 2)
      h ^= (h << 6) + (h >> 2) + 0x517cc1b727220a95ull + detail::MixHash(word(i));
    return h;
  }
};

/// The hash of integer keys (variable indices) in the value and substitution maps.
struct IndexHash {
  std::size_t operator()(IndexType i) const noexcept { return detail::MixHash(i); }
};

}  // namespace tessra
