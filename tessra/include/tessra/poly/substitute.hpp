#pragma once
// Substitution of variables by numbers or polynomials. All substitutions are simultaneous: a
// replacement is never itself substituted.

#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "tessra/poly/poly.hpp"
#include "tessra/poly/term_map.hpp"

namespace tessra {

/// Variable index to replacement polynomial, in insertion order.
using SubstitutionMap = detail::DenseOrderedMap<IndexType, Poly, IndexHash>;

namespace detail {

/// A non-owning reference to a callable, cheaper than std::function for per-occurrence calls.
template <class Signature>
class FunctionRef;
template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, Args...>)
  FunctionRef(F&& f) noexcept  // NOLINT: implicit by design
      : object_(const_cast<void*>(static_cast<const void*>(&f))), call_([](void* o, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(args)...);
        }) {}
  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_;
  R (*call_)(void*, Args...);
};

/// For a variable index, its replacement, or null when the variable stays.
using SubstitutionLookup = FunctionRef<const Poly*(IndexType)>;

/// The result of reading a Python mapping of numbers: the map and the keys' allocator.
struct ParsedValueMapping {
  ValueMap values;
  std::shared_ptr<VariableAllocator> allocator;
};
/// The result of reading a Python mapping of polynomials: the map and the keys' allocator.
struct ParsedPolyMapping {
  SubstitutionMap polys;
  std::shared_ptr<VariableAllocator> allocator;
};

/// p with every variable that has a replacement replaced by it (types of the target allocator
/// fold repeated variables). Counts the expanded terms first and streams them into a planned
/// builder. Allocator mismatches throw before anything is built.
Poly SubstitutePolys(const Poly& p, const std::shared_ptr<VariableAllocator>& target, SubstitutionLookup lookup);

/// SubstitutePolys with a lookup into the map; an empty map gives a copy. A null target means
/// p's own allocator.
Poly SubstituteByMap(const Poly& p, const SubstitutionMap& map, const std::shared_ptr<VariableAllocator>& target);

}  // namespace detail
}  // namespace tessra
