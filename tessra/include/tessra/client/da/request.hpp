#pragma once
// The request of a Digital Annealer job: the parameter record copied into every request, the
// problem built from an objective and its constraints (one-hot groups found among the
// equalities, linear binary inequalities sent natively, every other constraint folded into a
// penalty polynomial) and its compact JSON body.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/container/static_vector.hpp>

#include "tessra/client/common/json_writer.hpp"
#include "tessra/constraint/constraint_list.hpp"
#include "tessra/poly/poly.hpp"

namespace tessra {

class FujitsuDA4Client;

/// The parameters sent under "fujitsuDA3"; each only when set.
struct FujitsuDA4ClientParameterValues {
  std::optional<std::int64_t> time_limit_sec;  ///< whole seconds, in [1, 3600]
  std::optional<double> target_energy;
  std::optional<std::int64_t> num_run;  ///< in [1, 1024]
  std::optional<std::int64_t> num_group;
  std::optional<std::int64_t> num_output_solution;
  std::optional<std::int64_t> gs_level;
  std::optional<std::int64_t> gs_cutoff;
  std::optional<std::int64_t> penalty_auto_mode;
  std::optional<std::int64_t> penalty_coef;
  std::optional<std::int64_t> penalty_inc_rate;
  std::optional<std::int64_t> max_penalty_coef;
  /// Insertion-ordered maps from a text key to a flag; nothing in the system fills them.
  std::optional<std::vector<std::pair<std::string, bool>>> guidance_config;
  std::optional<std::vector<std::pair<std::string, bool>>> fixed_config;
  /// Group sizes; the request builder puts the detected groups into its own copy.
  std::optional<std::vector<std::uint32_t>> one_way_one_hot_groups;
  std::optional<std::vector<std::uint32_t>> two_way_one_hot_groups;
  std::optional<std::int64_t> one_hot_level;
  std::optional<std::int64_t> one_hot_cutoff;
  std::optional<std::int64_t> internal_penalty;

  /// The range checks of the two checked scalars: std::invalid_argument "time_limit_sec must
  /// be in [1, 3600]" and "num_run must be in [1, 1024]"; an empty value passes.
  static void CheckTimeLimitSec(const std::optional<std::int64_t>& v);
  static void CheckNumRun(const std::optional<std::int64_t>& v);
};

/// Writes the members of "fujitsuDA3" (the set parameters in the service's order) into the
/// object being written.
void WriteFujitsuDA4Parameters(JsonWriter& w, const FujitsuDA4ClientParameterValues& p);

/// One term as the service takes it: coefficient and at most two variable indices (ascending;
/// none for the constant term).
struct FujitsuDA4Term {
  double c = 0.0;
  boost::container::static_vector<std::uint64_t, 2> p;
};

/// A native inequality: the polynomial `terms` is at most 0, with penalty weight `lambda`.
struct FujitsuDA4Inequality {
  std::vector<FujitsuDA4Term> terms;
  std::int64_t lambda = 1;
};

/// The request of one job; the client's parameters copied, groups put into the copy.
struct FujitsuDA4Problem {
  FujitsuDA4ClientParameterValues parameters;
  std::vector<FujitsuDA4Term> binary_polynomial;
  std::optional<std::vector<FujitsuDA4Term>> penalty_binary_polynomial;
  std::optional<std::vector<FujitsuDA4Inequality>> inequalities;
};

/// The one-hot groups found among the constraints: the positions of the constraints that form
/// them (ascending) and the group sizes.
struct FujitsuDA4OneHotGroups {
  std::vector<std::size_t> used;
  std::vector<std::uint32_t> two_way_sizes;
  std::vector<std::uint32_t> one_way_sizes;
};

/// One-way groups: equalities sum(x_i) = 1 over consecutive Binary variables forming a chain of
/// blocks from variable 0 to the first gap; two-way groups: square blocks whose rows are such
/// groups and whose columns are equalities of stride n. One sort of the candidates, linear
/// walks otherwise. Fills the constraints' binary-sum forms.
FujitsuDA4OneHotGroups FindFujitsuDA4OneHotGroups(const ConstraintList& constraints, bool one_way, bool two_way);

/// The penalty weight of a native inequality: the weight clamped to [1, 1e9], then truncated
/// toward zero (0 and 1.9 give 1, 2.5 gives 2, 1e12 gives 1e9); NaN throws
/// std::invalid_argument.
std::int64_t FujitsuDA4Lambda(double weight);

/// The terms of a polynomial in its own order (the term map's, or the compressed form's rows),
/// then a zero linear term for each variable below `group_variables` that has none, then the
/// zero constant when the polynomial has no constant term. A term of more than two variables
/// throws boost::container::bad_alloc. O(terms + group_variables).
std::vector<FujitsuDA4Term> ToFujitsuDA4Terms(const Poly& p, std::uint64_t group_variables = 0);

/// Builds the request. With `skip_checks` false the objective must be a binary polynomial of
/// degree 2 at most, every constraint must share its allocator, and every penalty must be
/// binary of degree 2 at most (std::invalid_argument otherwise). Reads the client's switches
/// and parameters; fills the constraints' caches.
FujitsuDA4Problem BuildFujitsuDA4Problem(const FujitsuDA4Client& client, const Poly& objective,
                                         const ConstraintList& constraints, bool skip_checks);

/// The compact JSON body of a problem: "fujitsuDA3", "binary_polynomial",
/// "penalty_binary_polynomial" and "inequalities" (the last two when present). A non-finite
/// coefficient throws JsonWriteError. O(terms).
JsonText WriteFujitsuDA4Request(const FujitsuDA4Problem& problem);

}  // namespace tessra
