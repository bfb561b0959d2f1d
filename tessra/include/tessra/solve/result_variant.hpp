#pragma once
// ResultVariant: the result of one solve call as one of the per-kind Result instances, in the
// kind order, or valueless. The object behind the Python class Result. Valueless arises only
// while a replacement builds its new content and that construction fails; every reader then
// throws "bad variant access".

#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "tessra/solve/client_kind.hpp"
#include "tessra/solve/result.hpp"

namespace tessra {

/// std::bad_variant_access with the same text on every platform.
class BadVariantAccess : public std::bad_variant_access {
 public:
  const char* what() const noexcept override { return "bad variant access"; }
};

/// The variant over Result<Clients>..., alternative I being Result of the I-th client.
template <class... Clients>
class BasicResultVariant {
 public:
  static constexpr std::size_t kAlternatives = sizeof...(Clients);
  template <std::size_t I>
  using Client = std::tuple_element_t<I, std::tuple<Clients...>>;
  template <std::size_t I>
  using Alternative = Result<Client<I>>;

  /// Holds an empty result of the first client.
  BasicResultVariant() : storage_(std::in_place_index<1>) {}
  BasicResultVariant(const BasicResultVariant&) = default;
  /// The source keeps its kind and is left empty.
  BasicResultVariant(BasicResultVariant&&) noexcept = default;
  BasicResultVariant& operator=(const BasicResultVariant& o) {
    CopyAssign(*this, o);
    return *this;
  }
  BasicResultVariant& operator=(BasicResultVariant&&) noexcept = default;

  /// The alternative index, none when valueless.
  std::optional<std::size_t> Index() const noexcept {
    if (Valueless()) return std::nullopt;
    return storage_.index() - 1;
  }
  bool Valueless() const noexcept { return storage_.index() == 0 || storage_.valueless_by_exception(); }

  /// Copy assignment: a valueless source leaves the target valueless; the same alternative is
  /// copy-assigned; another is destroyed first and copy-constructed (valueless if that throws).
  static void CopyAssign(BasicResultVariant& target, const BasicResultVariant& source) {
    if (&target == &source) return;
    if (source.Valueless()) return target.Reset();
    if (target.storage_.index() == source.storage_.index()) {
      target.VisitStorage([&](auto& t) { t = std::get<std::decay_t<decltype(t)>>(source.storage_); });
      return;
    }
    target.Reset();
    target.storage_ = source.storage_;  // a failed copy leaves the target valueless
  }
  /// Move assignment of alternative I (move-assign when held, else destroy and construct).
  template <std::size_t I>
  void AssignResult(Alternative<I>&& r) {
    if (storage_.index() == I + 1) {
      std::get<I + 1>(storage_) = std::move(r);
      return;
    }
    EmplaceResult<I>(std::move(r));
  }
  /// Destroys the held alternative, then move-constructs alternative I.
  template <std::size_t I>
  void EmplaceResult(Alternative<I>&& r) {
    Reset();
    storage_.template emplace<I + 1>(std::move(r));
  }
  /// Destroys the held alternative; the variant becomes valueless.
  void Reset() noexcept { storage_.template emplace<0>(); }

  /// The kind-independent part; BadVariantAccess when valueless.
  ResultCore& Core() { return *CorePointer(); }
  const ResultCore& Core() const { return *const_cast<BasicResultVariant*>(this)->CorePointer(); }

  /// Calls f(std::integral_constant<std::size_t, I>{}, Result&) for the held alternative I;
  /// BadVariantAccess when valueless.
  template <class F>
  decltype(auto) Visit(F&& f) {
    if (Valueless()) throw BadVariantAccess();
    return VisitFrom<0>(f);
  }
  template <class F>
  decltype(auto) Visit(F&& f) const {
    return const_cast<BasicResultVariant*>(this)->Visit(
        [&](auto k, auto& r) -> decltype(auto) { return f(k, static_cast<const std::decay_t<decltype(r)>&>(r)); });
  }

  /// Alternative I; BadVariantAccess when another one (or none) is held.
  template <std::size_t I>
  Alternative<I>& Get() {
    if (storage_.index() != I + 1) throw BadVariantAccess();
    return std::get<I + 1>(storage_);
  }

 private:
  template <class F>
  void VisitStorage(F&& f) {
    std::visit(
        [&](auto& alt) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(alt)>, std::monostate>) f(alt);
        },
        storage_);
  }
  // Every alternative must give f's result the same type.
  template <std::size_t I, class F>
  decltype(auto) VisitFrom(F& f) {
    if constexpr (I + 1 < kAlternatives) {
      if (storage_.index() != I + 1) return VisitFrom<I + 1>(f);
    }
    return f(std::integral_constant<std::size_t, I>{}, std::get<I + 1>(storage_));
  }
  ResultCore* CorePointer() {
    ResultCore* core = nullptr;
    VisitStorage([&](auto& alt) { core = &alt; });
    if (core == nullptr) throw BadVariantAccess();
    return core;
  }

  std::variant<std::monostate, Result<Clients>...> storage_;
};

/// The ten kinds in their fixed order.
using ResultVariant = BasicResultVariant<TolvaneAEClient, VarlentaClient, DWaveSamplerClient, LeapHybridSamplerClient,
                                         LeapHybridCQMSamplerClient, FujitsuDA4Client, ToshibaSQBM2Client, GurobiClient,
                                         HitachiClient, CustomClientWrapper>;

}  // namespace tessra
