#pragma once
// tessra::Constraint: a shared condition, the estimated range of its left-hand side, a penalty
// polynomial (given, or generated once on first use and cached), the weighted-penalty cache, a
// weight, a satisfaction threshold, a label and the penalty formulation. Constraints are held
// by shared pointers in constraint lists, models and Python objects, so every holder sees one
// object. Nothing here takes a lock: one constraint is written by one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tessra/constraint/conditional.hpp"
#include "tessra/constraint/penalty_formulation.hpp"
#include "tessra/constraint/range.hpp"
#include "tessra/poly/poly.hpp"
#include "tessra/poly/term_map.hpp"

namespace tessra {

/// The left-hand side read as a plain sum of Binary variables (recognises one-hot groups).
struct BinarySumForm {
  double constant = 0.0;               ///< the constant term (0.0 when none, or no match)
  std::vector<IndexType> variables;    ///< ascending; empty when there is no match
  bool matches = false;                ///< every term the constant or 1·(Binary variable), one at least

  friend bool operator==(const BinarySumForm&, const BinarySumForm&) = default;
};

/// The binary-sum form of a polynomial. O(terms).
BinarySumForm MakeBinarySumForm(const Poly& lhs);

class Constraint {
 public:
  /// The factories' form: the range is estimated; the penalty (may be null) is shared as given.
  Constraint(Conditional&& conditional, std::shared_ptr<const Poly> penalty, std::string label,
             PenaltyFormulation formulation, std::optional<double> threshold = std::nullopt);
  /// The Python constructor's form: a copy of the penalty, formulation Default.
  Constraint(Conditional&& conditional, const Poly& penalty, std::string label,
             std::optional<double> threshold = std::nullopt);
  /// A copy of the penalty with a formulation (model conversion).
  Constraint(Conditional&& conditional, const Poly& penalty, std::string label, PenaltyFormulation formulation,
             std::optional<double> threshold = std::nullopt);
  /// A given range instead of the estimate; formulation Default (the domain wall).
  Constraint(Conditional&& conditional, std::optional<ValueRange> range, std::shared_ptr<const Poly> penalty,
             std::string label, std::optional<double> threshold = std::nullopt);
  /// A given range and a moved penalty with a formulation (model conversion).
  Constraint(Conditional&& conditional, std::optional<ValueRange> range, Poly&& penalty, std::string label,
             PenaltyFormulation formulation, std::optional<double> threshold = std::nullopt);

  /// Shares the condition and both penalty objects; copies everything else.
  Constraint(const Constraint&) = default;
  Constraint& operator=(const Constraint&) = default;
  Constraint(Constraint&&) noexcept = default;
  Constraint& operator=(Constraint&&) noexcept = default;
  ~Constraint() = default;

  // ---- fields ----
  const Conditional& Condition() const noexcept { return *conditional_; }
  const std::shared_ptr<const Conditional>& SharedConditional() const noexcept { return conditional_; }
  /// The range of the left-hand side, absent when none could be estimated.
  const std::optional<ValueRange>& LeftMinMax() const noexcept { return left_min_max_; }
  double Weight() const noexcept { return weight_; }
  double Threshold() const noexcept { return threshold_; }
  const std::string& Label() const noexcept { return label_; }
  void SetLabel(std::string label) { label_ = std::move(label); }
  PenaltyFormulation Formulation() const noexcept { return formulation_; }

  // ---- penalties ----
  /// The penalty, generated and stored on the first call (never empty on return). A failed
  /// generation throws and stores nothing; the next call tries again.
  const std::shared_ptr<const Poly>& Penalty();
  /// The penalty times the weight, cached until the weight changes; with the weight within
  /// 1e-10 of 1 this is the penalty object itself.
  const Poly& WeightedPenalty();
  /// The stored penalty, null before generation.
  const std::shared_ptr<const Poly>& StoredPenalty() const noexcept { return penalty_; }
  /// The weighted-penalty cache, null when empty.
  const std::shared_ptr<const Poly>& StoredWeightedPenalty() const noexcept { return weighted_penalty_; }
  /// Whether requesting the penalty may issue an auxiliary variable: not yet generated, the
  /// operator is not ==, and the formulation is Default, IntegerVariable or RealVariable. Such
  /// penalties are generated on one thread, in list order, before any parallel pass.
  bool MayIssueVariable() const noexcept;

  // ---- weight ----
  /// The weight rule: a negative or non-finite value throws std::invalid_argument and changes
  /// nothing; a value within 1e-10 of the weight changes nothing (the cache stays); otherwise
  /// the weight is stored and the weighted-penalty cache dropped.
  void SetWeight(double weight);
  /// The weight times x, by the weight rule.
  Constraint& operator*=(double x);
  /// The weight divided by x, by the weight rule.
  Constraint& operator/=(double x);

  // ---- binary-sum form ----
  /// The cached form, absent until first requested.
  const std::optional<BinarySumForm>& StoredBinarySumForm() const noexcept { return binary_sum_form_; }
  /// The binary-sum form of the left-hand side, computed on first request and kept.
  const BinarySumForm& GetBinarySumForm();

  // ---- satisfaction (the condition alone: penalty, weight and threshold play no part) ----
  /// Evaluates the left-hand side at values by index (NaN or missing: the type default) and
  /// compares. Allocators that are both set and differ throw std::invalid_argument.
  bool IsSatisfied(const std::shared_ptr<VariableAllocator>& allocator, std::span<const double> values) const;
  /// Evaluates with a mapping that must hold every variable of the left-hand side.
  bool IsSatisfied(const std::shared_ptr<VariableAllocator>& allocator, const ValueMap& mapping) const;

  /// Identity of the condition and of both penalty objects, equality of every other field.
  friend bool operator==(const Constraint& a, const Constraint& b) noexcept;

 private:
  void Init(std::optional<double> threshold, bool estimate);

  std::shared_ptr<const Conditional> conditional_;
  std::optional<ValueRange> left_min_max_;
  std::shared_ptr<const Poly> penalty_;
  std::shared_ptr<const Poly> weighted_penalty_;
  double weight_ = 1.0;
  double threshold_ = 0.0;
  std::string label_;
  PenaltyFormulation formulation_ = PenaltyFormulation::Default;
  std::optional<BinarySumForm> binary_sum_form_;
};

Constraint operator*(const Constraint& k, double x);
Constraint operator*(double x, const Constraint& k);
Constraint operator/(const Constraint& k, double x);

/// The value of p with every variable taken from the mapping: a missing or NaN entry throws
/// std::invalid_argument "Variable {} is not found in the map"; out-of-domain values warn once
/// per variable and are used.
double EvaluatePolyWithMapping(const Poly& p, const ValueMap& mapping);

}  // namespace tessra
