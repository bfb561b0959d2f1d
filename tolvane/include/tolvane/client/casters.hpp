#pragma once
// The argument types that every client binding shares, each with its pybind11 caster: texts
// (str only), optional texts, optional paths (str, bytes, os.PathLike), durations in
// milliseconds and in seconds, the objective of a client's own solve (Poly or Matrix), and the conversion of
// stored paths and durations back to Python. Enumerations given as a member or by name use
// EnumOrName (tolvane/enum.hpp), constraints ConstraintArg (tolvane/model.hpp), bools
// StrictBool and LiteralBool (tolvane/casters.hpp), 32-bit ints Int32 (tolvane/poly.hpp).

#include <filesystem>
#include <optional>
#include <string>

#include <pybind11/pybind11.h>

#include "tessra/constraint/constraint_list.hpp"
#include "tessra/poly/poly.hpp"
#include "tolvane/matrix.hpp"
#include "tolvane/model.hpp"

namespace tolvane {

/// A `str` (or subclass); bytes and every other object do not match.
struct TextArg {
  std::string value;
};
/// None (empty) or a `str`.
struct OptionalTextArg {
  std::optional<std::string> value;
};
/// None (empty), or a `str`, `bytes` or `os.PathLike` read through os.fspath and the
/// interpreter's file-system encoding.
struct OptionalPathArg {
  std::optional<std::filesystem::path> value;
};
/// A duration in milliseconds: a float or any number that converts to float (milliseconds), or
/// a datetime.timedelta; None (empty).
struct OptionalMillisecondsArg {
  std::optional<double> value;
};
/// A duration in seconds: a float or anything FloatFromPython takes (seconds), or a
/// datetime.timedelta (TimedeltaSeconds); None (empty).
struct OptionalSecondsArg {
  std::optional<double> seconds;
};

/// None gives an empty text, a `str` its UTF-8 text; false (nothing stored) for anything else.
bool OptionalStringFromPython(pybind11::handle src, std::optional<std::string>& out);
/// None gives an empty path, a `str`, `bytes` or `os.PathLike` the decoded path; false for
/// anything else (no Python error left set).
bool OptionalPathFromPython(pybind11::handle src, std::optional<std::filesystem::path>& out);
/// A pathlib.Path of the path's text (pathlib is imported once and kept).
pybind11::object PathToPython(const std::filesystem::path& path);
/// The same, None for an empty path.
pybind11::object PathToPython(const std::optional<std::filesystem::path>& path);
/// None, or the datetime.timedelta of the milliseconds (MillisecondsToTimedelta).
pybind11::object MillisecondsToPython(const std::optional<double>& ms);
/// The seconds of a datetime.timedelta (or a subclass): its whole count of microseconds divided
/// by 1,000,000 in one step, so that 9 microseconds are 9e-06 seconds exactly as written; none
/// for another object.
std::optional<double> TimedeltaSeconds(pybind11::handle o);
/// Python's float conversion (__float__, then __index__); false, with no error left, when it fails.
bool FloatFromPython(pybind11::handle src, double& out);

/// The objective of a client's own solve: the `Poly` or the `Matrix` object itself (tried in
/// this order, first without and then with implicit conversions); it stays referenced by the
/// call's arguments while the method runs.
struct PolyOrMatrix {
  const tessra::Poly* poly = nullptr;
  const Matrix* matrix = nullptr;
};

/// The polynomial of an objective argument: the Poly itself, or the Matrix's ToPoly after the
/// warning "the first variable id in the matrix is not 0, which may cause an inefficiency in
/// the solver." for a matrix whose first variable index is not 0.
class ObjectivePoly {
 public:
  explicit ObjectivePoly(const PolyOrMatrix& objective);
  const tessra::Poly& get() const noexcept { return *poly_; }

 private:
  std::optional<tessra::Poly> owned_;
  const tessra::Poly* poly_ = nullptr;
};

/// The constraints of a constraint argument: the ConstraintList itself, or a list of one that
/// shares the single Constraint (kept in `storage`).
const tessra::ConstraintList& ConstraintsOf(const ConstraintArg& arg, tessra::ConstraintList& storage);

}  // namespace tolvane

namespace pybind11::detail {

template <>
struct type_caster<tolvane::TextArg> {
  PYBIND11_TYPE_CASTER(tolvane::TextArg, const_name("str"));
  bool load(handle src, bool);
};
template <>
struct type_caster<tolvane::OptionalTextArg> {
  PYBIND11_TYPE_CASTER(tolvane::OptionalTextArg, const_name("str | None"));
  bool load(handle src, bool) { return tolvane::OptionalStringFromPython(src, value.value); }
};
template <>
struct type_caster<tolvane::OptionalPathArg> {
  PYBIND11_TYPE_CASTER(tolvane::OptionalPathArg, const_name("str | os.PathLike | None"));
  bool load(handle src, bool) {
    if (!tolvane::OptionalPathFromPython(src, value.value)) return false;
    // The file is opened by a C text: a NUL would cut the path short and name another file.
    if (value.value && value.value->native().find('\0') != std::string::npos) throw value_error("embedded null byte");
    return true;
  }
};
template <>
struct type_caster<tolvane::OptionalMillisecondsArg> {
  PYBIND11_TYPE_CASTER(tolvane::OptionalMillisecondsArg, const_name("float | datetime.timedelta | None"));
  bool load(handle src, bool convert);
};
template <>
struct type_caster<tolvane::OptionalSecondsArg> {
  PYBIND11_TYPE_CASTER(tolvane::OptionalSecondsArg, const_name("float | datetime.timedelta | None"));
  bool load(handle src, bool convert);
};
template <>
struct type_caster<tolvane::PolyOrMatrix> {
  PYBIND11_TYPE_CASTER(tolvane::PolyOrMatrix, const_name("tolvane.Poly | tolvane.Matrix"));
  bool load(handle src, bool convert);
};

}  // namespace pybind11::detail
