// Placeholder bodies until model conversion is written; each throws when called.
#include <stdexcept>

#include "tessra/model/acceptable_degrees.hpp"
#include "tessra/model/conversion.hpp"
#include "tessra/model/model.hpp"
#include "tessra/poly/conversion.hpp"

namespace tessra {
namespace {
// Gives the linker bodies for the model, mapping and conversion functions, of which only a few do
// real work. The Model constructors, the two comparisons and ToQuadratizationMethod run normally;
// the other functions go straight to this helper, which throws std::logic_error before any
// argument is read or changed. They share no state, so the order of calls does not matter. Because
// the helper is marked noreturn, functions with a result need no return statement. The templates
// in detail are instantiated for Poly and PolyValRefVariant, so that callers in other source files
// can link to those two.
[[noreturn]] void Pending() { throw std::logic_error("model conversion is not built yet"); }
}  // namespace

QuadratizationMethod ToQuadratizationMethod(EnumOrNameValue<QuadratizationMethod>&& value) {
  // get_if gives null unless the value holds a string, so a name goes through
  // QuadratizationMethodFromString and an enum value falls through to std::get unchanged.
  if (auto* s = std::get_if<std::string>(&value)) return QuadratizationMethodFromString(*s);
  return std::get<QuadratizationMethod>(value);
}

// ---- model ----
Model::Model(std::shared_ptr<Poly> o) : objective(o ? std::move(o) : std::make_shared<Poly>()) {}
Model::Model(std::shared_ptr<Constraint> c) : constraints{std::move(c)} {}
Model::Model(const ConstraintList& l) : constraints(l) {}
// Delegating first reuses the null check of the objective constructor, so a null `o` still yields
// a default Poly. A delegating constructor may have no other initialisers, which is why the
// constraint is added in the body.
Model::Model(std::shared_ptr<Poly> o, std::shared_ptr<Constraint> c) : Model(std::move(o)) {
  constraints.push_back(std::move(c));
}
Model::Model(std::shared_ptr<Poly> o, const ConstraintList& l) : Model(std::move(o)) { constraints = l; }
// Wraps the polynomial in a new shared object, so the objective is neither null nor shared with
// the caller. The list is taken by move, while the const reference overloads leave the caller's
// list as it was.
Model::Model(Poly o, ConstraintList&& l)
    : objective(std::make_shared<Poly>(std::move(o))), constraints(std::move(l)) {}
Model Model::Copy() const { Pending(); }
// Throws before the model is touched, so a failed compound assignment leaves both operands as they
// were.
Model& Model::operator+=(const Poly&) { Pending(); }
Model& Model::operator+=(const std::shared_ptr<Constraint>&) { Pending(); }
Model& Model::operator+=(const ConstraintList&) { Pending(); }
Model& Model::operator-=(const Poly&) { Pending(); }
// The pointer is taken by value, so a caller that moves its pointer in has given it up even though
// the call throws.
void Model::SetObjective(std::shared_ptr<Poly>) { Pending(); }
void Model::SetConstraints(std::shared_ptr<Constraint>) { Pending(); }
void Model::SetConstraints(const ConstraintList&) { Pending(); }
std::shared_ptr<VariableAllocator> Model::CommonAllocator() const { Pending(); }
std::vector<std::reference_wrapper<const VariableRecord>> Model::GetVariables(bool) const { Pending(); }
Poly Model::CalcUnconstrainedObjectivePoly() const { Pending(); }
void Model::ParallelGetPenalty() const { Pending(); }
// Both comparisons are noexcept, so a call to Pending in either would end the program through
// std::terminate instead of reaching the caller as an exception.
bool operator==(const Model& a, const Model& b) noexcept { return a.objective == b.objective; }
bool operator!=(const Model& a, const Model& b) noexcept { return !(a == b); }
Model operator+(const Model&, const Poly&) { Pending(); }
Model operator+(const Model&, const std::shared_ptr<Constraint>&) { Pending(); }
Model operator+(const Model&, const ConstraintList&) { Pending(); }
Model operator-(const Model&, const Poly&) { Pending(); }
void FormatModel(const Model&, TextKind, fmt::memory_buffer&) { Pending(); }
void FormatDegreeRow(const DegreeRow&, bool, fmt::memory_buffer&) { Pending(); }

// ---- mapping ----
bool IntermediateMapping::Tables::Contains(IndexType) const { Pending(); }
std::optional<IndexType> IntermediateMapping::Tables::PassThrough(IndexType) const { Pending(); }
std::uint64_t IntermediateMapping::Size() const { Pending(); }
std::optional<Poly> IntermediateMapping::Find(IndexType) const { Pending(); }
void IntermediateMapping::MapValues(std::span<const double>, std::span<double>) const { Pending(); }
// The tables are bound as rvalue references and nothing moves from them, so the caller's tables
// survive the throw intact.
IntermediateMapping::Tables ComposeTables(IntermediateMapping::Tables&&, IntermediateMapping::Tables&&,
                                          const std::shared_ptr<VariableAllocator>&, std::optional<std::uint64_t>) {
  Pending();
}

// ---- conversion ----
std::string WrapConversionMessage(std::string_view) { Pending(); }
DegreeCheckResult CheckDegreesForConversion(const DegreeVector&, const DegreeRow&, QuadratizationMethod, bool) {
  Pending();
}
ConversionPlan PlanModelConversion(const Model&, const AcceptableDegrees&, const ConversionOptions&) { Pending(); }
std::pair<Model, IntermediateMapping> ConvertToIntermediateModel(const Model&, const AcceptableDegrees&,
                                                                 const ConversionOptions&) {
  Pending();
}
std::shared_ptr<VariableAllocator> ConversionReferenceAllocator(const Model&, const ConversionPlan&) { Pending(); }
void RunIntegerEncodingStep(ConversionPlan&, IntegerEncodingMethod, const std::shared_ptr<VariableAllocator>&) {
  Pending();
}
void RunRealEncodingStep(ConversionPlan&, RealEncodingMethod, const std::shared_ptr<VariableAllocator>&) { Pending(); }
void RunIsingToBinaryStep(ConversionPlan&, bool, const std::shared_ptr<VariableAllocator>&) { Pending(); }
void RunBinaryToIsingStep(ConversionPlan&, const std::shared_ptr<VariableAllocator>&) { Pending(); }
void RunQuadratizationStep(ConversionPlan&) { Pending(); }
std::vector<Constraint> RunSubstitutionStep(ConversionPlan&, Degree, Degree, Degree, double, bool,
                                            const std::shared_ptr<VariableAllocator>&) {
  Pending();
}
void AddSubstitutionConstraints(ConversionPlan&, std::vector<Constraint>&&) { Pending(); }
void CompactVariables(ConversionPlan&, const std::shared_ptr<VariableAllocator>&, std::uint64_t) { Pending(); }
std::pair<Model, IntermediateMapping::Tables> BuildIntermediateModel(ConversionPlan&, const ConstraintList&) {
  Pending();
}
void AppendConvertedConstraint(ConversionPlan&, Model&, const Constraint&, std::size_t) { Pending(); }
void CheckModelFinite(const Model&) { Pending(); }

// ---- polynomial conversions ----
std::uint64_t IntegerEncodingVariableCount(double, double, IntegerEncodingMethod) { Pending(); }
Poly QuadratizeIshikawaKZFD(const Poly&) { Pending(); }
PolyValRefVariant QuadratizeIshikawaKZFD(const PolyValRefVariant&) { Pending(); }

namespace detail {
// The template body is visible only in this source file, so another polynomial type needs its own
// explicit instantiation beside the two below or its callers fail to link. Those two also fix the
// result types: PolyConvertType must map Poly to Poly and PolyValRefVariant to itself, or they
// would not match the template.
template <class PolyType>
PolyConvertType<PolyType> RemapImpl(const PolyType&, const std::shared_ptr<VariableAllocator>&, const RemapTable&) {
  Pending();
}
template Poly RemapImpl<Poly>(const Poly&, const std::shared_ptr<VariableAllocator>&, const RemapTable&);
template PolyValRefVariant RemapImpl<PolyValRefVariant>(const PolyValRefVariant&,
                                                        const std::shared_ptr<VariableAllocator>&, const RemapTable&);
Poly ReseatPoly(const Poly&, const std::shared_ptr<VariableAllocator>&) { Pending(); }
Poly ReseatPoly(Poly&&, const std::shared_ptr<VariableAllocator>&) { Pending(); }
IntegerEncodingMethod ResolveIntegerEncodingMethod(std::uint64_t, IntegerEncodingMethod) { Pending(); }
Poly EncodeInteger(double, double, IntegerEncodingMethod, const std::shared_ptr<VariableAllocator>&) { Pending(); }
Poly EncodeReal(double, double, RealEncodingMethod, const std::shared_ptr<VariableAllocator>&) { Pending(); }

// Defines one function template and its two explicit instantiations, so each use must stand inside
// namespace detail. `Extra` is pasted as the whole type of the second parameter, reference sign
// included, and must contain no comma outside parentheses, since the preprocessor would split it
// into further arguments. The final semicolon is part of the macro, so uses need none.
#define TESSRA_PENDING_CONVERSION(Name, Extra)                                                         \
  template <class PolyType>                                                                           \
  PolyConvertType<PolyType> Name(const PolyType&, Extra, SubstitutionMap&) {                          \
    Pending();                                                                                        \
  }                                                                                                   \
  template Poly Name<Poly>(const Poly&, Extra, SubstitutionMap&);                                     \
  template PolyValRefVariant Name<PolyValRefVariant>(const PolyValRefVariant&, Extra, SubstitutionMap&);
// This use yields IntegerToBinaryImpl(const PolyType&, IntegerEncodingMethod, SubstitutionMap&)
// for both polynomial types. The encoding methods are passed by value, the VariableTypeImages as
// references that can be written to.
TESSRA_PENDING_CONVERSION(IntegerToBinaryImpl, IntegerEncodingMethod)
TESSRA_PENDING_CONVERSION(RealToBinaryImpl, RealEncodingMethod)
TESSRA_PENDING_CONVERSION(IsingToBinaryImpl, VariableTypeImages&)
TESSRA_PENDING_CONVERSION(BinaryToIsingImpl, VariableTypeImages&)
#undef TESSRA_PENDING_CONVERSION

void SubstitutionManager::CountPairs(const PolyValRefVariant&, Degree) { Pending(); }
// A member template follows the same linking rule as RemapImpl: only the two instantiations below
// are available to other source files.
template <class PolyType>
PolyConvertType<PolyType> SubstitutionManager::ReduceDegree(const PolyType&, Degree, double, bool) {
  Pending();
}
template Poly SubstitutionManager::ReduceDegree<Poly>(const Poly&, Degree, double, bool);
template PolyValRefVariant SubstitutionManager::ReduceDegree<PolyValRefVariant>(const PolyValRefVariant&, Degree,
                                                                                double, bool);
Symbols SubstitutionManager::ReduceTerm(const Symbols&, Degree, double, double, bool,
                                        const std::shared_ptr<VariableAllocator>&) {
  Pending();
}
void SubstitutionManager::ReuseSubstitutions(IndexList&, std::size_t, double) { Pending(); }
void SubstitutionManager::CreateSubstitutions(IndexList&, std::size_t, double,
                                              const std::shared_ptr<VariableAllocator>&) {
  Pending();
}
Constraint MakeSubstitutionConstraint(const std::shared_ptr<VariableAllocator>&, double, bool, IndexType, IndexType,
                                      IndexType, double) {
  Pending();
}
}  // namespace detail
}  // namespace tessra
