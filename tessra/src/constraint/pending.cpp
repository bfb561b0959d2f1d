// Placeholder bodies until the constraint core is written.
#include <stdexcept>

#include "tessra/constraint/factories.hpp"
#include "tessra/constraint/format.hpp"
#include "tessra/constraint/penalty.hpp"

namespace tessra {
namespace {
[[noreturn]] void Pending() { throw std::logic_error("constraints are not built yet"); }
}  // namespace

Conditional::Conditional(const Poly& l, Operator o, double a, double b) : lhs(l), op(o), leftmost(a), right(b) {}
Conditional::Conditional(Poly&& l, Operator o, double a, double b) : lhs(std::move(l)), op(o), leftmost(a), right(b) {}
bool Conditional::IsSatisfiedBy(double) const noexcept { return false; }
std::string_view OperatorName(Conditional::Operator) noexcept { return {}; }
Conditional MakeBoundsConditional(const Poly&, std::optional<double>, std::optional<double>) { Pending(); }
DegreeTable MaxDegreeByVariableType(const Poly&) { Pending(); }
std::optional<ValueRange> EstimateRange(const Poly&) { Pending(); }
std::optional<ValueRange> EstimateLinearBinaryRange(const Poly&) { Pending(); }
double EstimateBinaryBound(const Poly&, std::size_t, BoundDirection) { Pending(); }
std::optional<PenaltyFormulation> ParsePenaltyFormulation(std::string_view) { Pending(); }
PenaltyFormulation PenaltyFormulationFromString(std::string_view) { Pending(); }
BinarySumForm MakeBinarySumForm(const Poly&) { Pending(); }
Constraint::Constraint(Conditional&&, std::shared_ptr<const Poly>, std::string, PenaltyFormulation,
                       std::optional<double>) { Pending(); }
Constraint::Constraint(Conditional&&, const Poly&, std::string, std::optional<double>) { Pending(); }
Constraint::Constraint(Conditional&&, const Poly&, std::string, PenaltyFormulation, std::optional<double>) {
  Pending();
}
Constraint::Constraint(Conditional&&, std::optional<ValueRange>, std::shared_ptr<const Poly>, std::string,
                       std::optional<double>) { Pending(); }
Constraint::Constraint(Conditional&&, std::optional<ValueRange>, Poly&&, std::string, PenaltyFormulation,
                       std::optional<double>) { Pending(); }
const std::shared_ptr<const Poly>& Constraint::Penalty() { Pending(); }
const Poly& Constraint::WeightedPenalty() { Pending(); }
bool Constraint::MayIssueVariable() const noexcept { return false; }
void Constraint::SetWeight(double) { Pending(); }
Constraint& Constraint::operator*=(double) { Pending(); }
Constraint& Constraint::operator/=(double) { Pending(); }
const BinarySumForm& Constraint::GetBinarySumForm() { Pending(); }
bool Constraint::IsSatisfied(const std::shared_ptr<VariableAllocator>&, std::span<const double>) const { Pending(); }
bool Constraint::IsSatisfied(const std::shared_ptr<VariableAllocator>&, const ValueMap&) const { Pending(); }
bool operator==(const Constraint&, const Constraint&) noexcept { return false; }
Constraint operator*(const Constraint&, double) { Pending(); }
Constraint operator*(double, const Constraint&) { Pending(); }
Constraint operator/(const Constraint&, double) { Pending(); }
double EvaluatePolyWithMapping(const Poly&, const ValueMap&) { Pending(); }
ConstraintList CopyConstraints(const ConstraintList&) { Pending(); }
ConstraintList Concatenate(const ConstraintList&, const ConstraintList&) { Pending(); }
void AppendList(ConstraintList&, const ConstraintList&) { Pending(); }
void MultiplyWeights(ConstraintList&, double) { Pending(); }
void DivideWeights(ConstraintList&, double) { Pending(); }
ConstraintList MultipliedWeights(const ConstraintList&, double) { Pending(); }
ConstraintList DividedWeights(const ConstraintList&, double) { Pending(); }
bool ListsEqual(const ConstraintList&, const ConstraintList&) noexcept { return false; }
std::size_t NormalizeListIndex(const ConstraintList&, std::int64_t) { Pending(); }
void InsertClamped(ConstraintList&, std::int64_t, std::shared_ptr<Constraint>) { Pending(); }
void RemoveByIdentity(ConstraintList&, const Constraint*) { Pending(); }
std::shared_ptr<Constraint> PopEntry(ConstraintList&, std::optional<std::int64_t>) { Pending(); }
std::size_t CountByIdentity(const ConstraintList&, const Constraint*) noexcept { return 0; }
std::size_t IndexByIdentity(const ConstraintList&, const Constraint&, std::optional<std::int64_t>,
                            std::optional<std::int64_t>) { Pending(); }
Poly GeneratePenalty(const Constraint&) { Pending(); }
Poly GeneratePenaltyUnknownRange(const Constraint&) { Pending(); }
bool HasIntegerCoefficients(const Poly&) noexcept { return false; }
bool IsAtMostLinear(const Poly&) noexcept { return false; }
Poly NewAuxiliaryVariable(const Poly&, VariableType, double, double) { Pending(); }
Constraint EqualTo(const Poly&, double, const std::string&) { Pending(); }
Constraint EqualTo(Poly&&, double, const std::string&) { Pending(); }
Constraint LessEqual(const Poly&, double, const std::string&, PenaltyFormulation) { Pending(); }
Constraint LessEqual(Poly&&, double, const std::string&, PenaltyFormulation) { Pending(); }
Constraint GreaterEqual(const Poly&, double, const std::string&, PenaltyFormulation) { Pending(); }
Constraint GreaterEqual(Poly&&, double, const std::string&, PenaltyFormulation) { Pending(); }
Constraint Clamp(const Poly&, std::optional<double>, std::optional<double>, const std::string&, PenaltyFormulation) {
  Pending();
}
Constraint Clamp(Poly&&, std::optional<double>, std::optional<double>, const std::string&, PenaltyFormulation) {
  Pending();
}
Constraint DomainWall(const StridedPolySpan&, const std::string&, bool) { Pending(); }
std::string IndexedLabel(const std::string&, std::size_t) { Pending(); }
void FormatConditional(const Conditional&, TextKind, fmt::memory_buffer&) { Pending(); }
void FormatConstraint(const Constraint&, TextKind, fmt::memory_buffer&) { Pending(); }
void FormatConstraintList(const ConstraintList&, TextKind, fmt::memory_buffer&) { Pending(); }
std::string EscapeLatexText(std::string_view) { Pending(); }
int PrintPrecision() noexcept { return 15; }
}  // namespace tessra
