/*
 * Turns an objective and its constraints into the JSON body of a DA service request:
 * BuildFujitsuDA4Problem assembles the problem and WriteFujitsuDA4Request puts it out as text.
 * Each constraint takes one of three roads: a one-hot group covers it and it is left out, it
 * becomes a native inequality, or its weighted penalty joins the polynomials. The groups are
 * searched first, since they decide which constraints to leave out and how many leading variables
 * the binary polynomial must name. Unless the caller skips them, degree checks throw
 * std::invalid_argument on what is not a binary polynomial of degree two at most.
 */
#include "tessra/client/da/request.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <boost/container/throw_exception.hpp>

#include "tessra/client/da/client.hpp"
#include "tessra/constraint/constraint.hpp"
#include "tessra/constraint/range.hpp"
#include "tessra/model/model.hpp"
#include "tessra/poly/tolerance.hpp"
#include "tessra/variable/variable_type.hpp"

namespace tessra {

// ---- parameters ----

void FujitsuDA4ClientParameterValues::CheckTimeLimitSec(const std::optional<std::int64_t>& v) {
  // Both ends are allowed and an unset value passes: 1 and 3600 are accepted, 0 and 3601 throw.
  if (v && (*v < 1 || *v > 3600)) throw std::invalid_argument("time_limit_sec must be in [1, 3600]");
}

void FujitsuDA4ClientParameterValues::CheckNumRun(const std::optional<std::int64_t>& v) {
  if (v && (*v < 1 || *v > 1024)) throw std::invalid_argument("num_run must be in [1, 1024]");
}

namespace {

// An unset map leaves the key out of the body, while a set but empty map still writes an empty
// object.
void WriteFlagMap(JsonWriter& w, std::string_view key,
                  const std::optional<std::vector<std::pair<std::string, bool>>>& map) {
  if (!map) return;
  w.BeginObject(key);
  for (const auto& [k, flag] : *map) w.Member(k, flag);
  w.EndObject();
}

// The sizes sit one level down, under "numbers": sizes 3 and 3 under a key give an object whose
// "numbers" is [3, 3].
void WriteGroups(JsonWriter& w, std::string_view key, const std::optional<std::vector<std::uint32_t>>& sizes) {
  if (!sizes) return;
  w.BeginObject(key);
  w.BeginArray("numbers");
  for (const std::uint32_t n : *sizes) w.Uint(n);
  w.EndArray();
  w.EndObject();
}

}  // namespace

void WriteFujitsuDA4Parameters(JsonWriter& w, const FujitsuDA4ClientParameterValues& p) {
  w.MemberIfSet("time_limit_sec", p.time_limit_sec);
  w.MemberIfSet("target_energy", p.target_energy);
  w.MemberIfSet("num_run", p.num_run);
  w.MemberIfSet("num_group", p.num_group);
  w.MemberIfSet("num_output_solution", p.num_output_solution);
  w.MemberIfSet("gs_level", p.gs_level);
  w.MemberIfSet("gs_cutoff", p.gs_cutoff);
  w.MemberIfSet("penalty_auto_mode", p.penalty_auto_mode);
  w.MemberIfSet("penalty_coef", p.penalty_coef);
  w.MemberIfSet("penalty_inc_rate", p.penalty_inc_rate);
  w.MemberIfSet("max_penalty_coef", p.max_penalty_coef);
  WriteFlagMap(w, "guidance_config", p.guidance_config);
  WriteFlagMap(w, "fixed_config", p.fixed_config);
  WriteGroups(w, "one_way_one_hot_groups", p.one_way_one_hot_groups);
  WriteGroups(w, "two_way_one_hot_groups", p.two_way_one_hot_groups);
  w.MemberIfSet("one_hot_level", p.one_hot_level);
  w.MemberIfSet("one_hot_cutoff", p.one_hot_cutoff);
  w.MemberIfSet("internal_penalty", p.internal_penalty);
}

// ---- one-hot groups ----

namespace {

// An equality over evenly spaced variables that must sum to one. `position` is its index in the
// constraint list, kept because sorting by `first` loses that order and the caller leaves
// constraints out by index.
struct OneHotCandidate {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t stride = 0;
  std::size_t position = 0;
};

/// 1 within the tolerances of a unit coefficient.
bool NearOne(double d) noexcept { return d <= kOnePlusTolerance && d + kZeroTolerance >= 1.0; }

std::vector<OneHotCandidate> OneHotCandidates(const ConstraintList& constraints) {
  std::vector<OneHotCandidate> out;
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    Constraint& c = *constraints[i];
    if (c.Condition().op != Conditional::Operator::EQ) continue;
    const BinarySumForm& form = c.GetBinarySumForm();
    // The sum must equal the right side less the form's constant, so x0 + x1 - 1 == 0 counts as
    // one-hot too: 0 - (-1) = 1.
    if (!form.matches || !NearOne(c.Condition().right - form.constant)) continue;
    const auto& v = form.variables;
    OneHotCandidate k{v.front(), v.back(), 1, i};
    if (v.size() > 1) {
      // Variables 1, 4, 7 give stride 3, and a differing later gap drops the candidate. A single
      // variable keeps stride 1 and can thus be a block of size 1 in the one-way chain.
      k.stride = static_cast<std::uint32_t>(v[1] - v[0]);
      bool even = true;
      for (std::size_t j = 2; j < v.size() && even; ++j) even = static_cast<std::uint32_t>(v[j] - v[j - 1]) == k.stride;
      if (!even) continue;
    }
    out.push_back(k);
  }
  // Only `first` orders the candidates; equal ones keep their list order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace

// Rows are chained even when only two-way groups are wanted, as the squares are built from them.
// On return at most one of the two size lists is filled, and `used` holds the ascending positions
// of the constraints the groups cover.
FujitsuDA4OneHotGroups FindFujitsuDA4OneHotGroups(const ConstraintList& constraints, bool one_way, bool two_way) {
  FujitsuDA4OneHotGroups out;
  if (!one_way && !two_way) return out;
  const std::vector<OneHotCandidate> candidates = OneHotCandidates(constraints);

  // The one-way chain: consecutive blocks from variable 0, ending at the first gap.
  std::vector<const OneHotCandidate*> rows;
  std::uint64_t expected = 0;
  for (const OneHotCandidate& k : candidates) {
    if (k.stride != 1) continue;
    // The candidates are sorted by `first`, so no later one can close the gap. Blocks 0-2, 3-5 and
    // 7-8 give sizes 3, 3 and stop at 7, where 6 was expected.
    if (k.first > expected) break;
    // This block overlaps or repeats one already taken. It stays out of `rows`, so its constraint
    // is still sent in another way.
    if (k.first < expected) continue;
    rows.push_back(&k);
    out.one_way_sizes.push_back(static_cast<std::uint32_t>(k.last - expected + 1));
    expected = k.last + 1;
  }
  if (out.one_way_sizes.empty()) return out;

  std::vector<std::size_t> two_way_used;
  if (two_way) {
    std::size_t g = 0;
    std::uint64_t offset = 0;
    const auto& sizes = out.one_way_sizes;
    while (g < sizes.size()) {
      // A square is n rows in succession of size n, plus n columns of stride n. With n = 3 and
      // offset 0, column 1 is variables 1, 4, 7: first = 1, last = 1 + 3 * 2. The test for enough
      // remaining rows also keeps sizes[g + k] in range.
      const std::uint64_t n = sizes[g];
      if (n < 2 || sizes.size() - g < n) break;
      std::vector<std::size_t> block;
      bool ok = true;
      for (std::uint64_t k = 0; k < n && ok; ++k) {
        ok = sizes[g + k] == n;
        const std::uint64_t first = offset + k;
        const std::uint64_t last = first + n * (n - 1);
        const auto column = std::find_if(candidates.begin(), candidates.end(), [&](const OneHotCandidate& c) {
          return c.first == first && c.last == last && c.stride == n;
        });
        ok = ok && column != candidates.end();
        if (ok) {
          block.push_back(rows[g + k]->position);
          block.push_back(column->position);
        }
      }
      // The first failed square ends the search but keeps those before it. Its own rows and
      // columns were only gathered in `block`, so none of them reach `two_way_used`.
      if (!ok) break;
      out.two_way_sizes.push_back(static_cast<std::uint32_t>(n * n));
      two_way_used.insert(two_way_used.end(), block.begin(), block.end());
      offset += n * n;
      g += n;
    }
  }

  // With squares found, rows outside them are not marked used and keep their penalties. No
  // position occurs twice: rows have stride 1, columns a stride of at least 2.
  if (!out.two_way_sizes.empty()) {
    out.used = std::move(two_way_used);
  } else if (one_way) {
    for (const OneHotCandidate* k : rows) out.used.push_back(k->position);
  }
  // Two-way groups, once found, are the only groups sent.
  if (!one_way || !out.two_way_sizes.empty()) out.one_way_sizes.clear();
  // BuildFujitsuDA4Problem walks this list with one iterator beside the constraint index, which
  // works only in ascending order.
  std::sort(out.used.begin(), out.used.end());
  return out;
}

// ---- terms ----

std::int64_t FujitsuDA4Lambda(double weight) {
  // This must precede the clamp, which would let a NaN through to the integer cast. Other weights
  // are clamped and then cut to whole numbers: 0.2 gives 1, 2.7 gives 2.
  if (std::isnan(weight)) throw std::invalid_argument("the weight of an inequality constraint is NaN");
  return static_cast<std::int64_t>(std::clamp(weight, 1.0, 1e9));
}

// Besides the terms of p, the result names each variable below `group_variables` in a linear term,
// with coefficient 0 if need be, and has a constant term. For 2 x0 x1 + 3 x1 and three group
// variables, it gains zero terms for x0 and x2 and a zero constant.
std::vector<FujitsuDA4Term> ToFujitsuDA4Terms(const Poly& p, std::uint64_t group_variables) {
  std::vector<FujitsuDA4Term> out;
  std::vector<bool> has_linear(group_variables, false);
  std::uint64_t missing = group_variables;
  bool has_constant = false;
  out.reserve(p.TermCount() + 1);
  p.ForEachTerm([&](const Symbols& key, double c) {
    FujitsuDA4Term& t = out.emplace_back();
    t.c = c;
    if (key.size() > t.p.capacity()) boost::container::throw_bad_alloc();
    for (std::uint32_t i = 0; i < key.size(); ++i) t.p.push_back(key[i]);
    if (key.empty()) has_constant = true;
    // The has_linear test counts a variable once, so `missing` stays exact; the padding loop below
    // relies on it to stop early.
    if (key.size() == 1 && key[0] < group_variables && !has_linear[key[0]]) {
      has_linear[key[0]] = true;
      --missing;
    }
  });
  out.reserve(out.size() + missing + 1);
  for (std::uint64_t i = 0; i < group_variables && missing > 0; ++i)
    if (!has_linear[i]) {
      out.push_back({0.0, {i}});
      --missing;
    }
  if (!has_constant) out.push_back({});
  return out;
}

// ---- the problem ----

namespace {

// True only if no Ising, integer or real variable occurs and the binary degree is within the
// limit.
bool WithinDegrees(const DegreeTable& d, std::int32_t binary) noexcept {
  return d[static_cast<std::size_t>(VariableType::Binary)] <= binary && d[static_cast<std::size_t>(VariableType::Ising)] == 0 &&
         d[static_cast<std::size_t>(VariableType::Integer)] == 0 && d[static_cast<std::size_t>(VariableType::Real)] == 0;
}

/// The native inequalities of a linear binary left-hand side L with the constraint's operator.
void AppendInequalities(const Constraint& c, std::vector<FujitsuDA4Inequality>& out) {
  const Conditional& cond = c.Condition();
  // Taken before anything is appended, so a NaN weight throws with `out` unchanged. Both halves of
  // a two-sided constraint share this lambda.
  const std::int64_t lambda = FujitsuDA4Lambda(c.Weight());
  const auto below = [&](double bound) {  // L - bound <= 0
    Poly q = cond.lhs;
    q += -bound;
    out.push_back({ToFujitsuDA4Terms(q), lambda});
  };
  const auto above = [&](double bound) {  // -L + bound <= 0
    Poly q = -cond.lhs;
    q += bound;
    out.push_back({ToFujitsuDA4Terms(q), lambda});
  };
  switch (cond.op) {
    case Conditional::Operator::LE:
    case Conditional::Operator::LT: below(cond.right); break;
    case Conditional::Operator::GE:
    case Conditional::Operator::GT: above(cond.right); break;
    // 2 <= L <= 5 becomes two entries, L - 5 <= 0 and -L + 2 <= 0.
    case Conditional::Operator::BW:
      below(cond.right);
      above(cond.leftmost);
      break;
    case Conditional::Operator::EQ: break;
  }
}

}  // namespace

FujitsuDA4Problem BuildFujitsuDA4Problem(const FujitsuDA4Client& client, const Poly& objective,
                                         const ConstraintList& constraints, bool skip_checks) {
  if (!skip_checks) {
    if (!WithinDegrees(MaxDegreeByVariableType(objective), 2))
      throw std::invalid_argument(
          "the degree of the objective polynomial is too high to solve. The binary quadratic polynomial or binary "
          "matrix is required.");
    CommonAllocator(objective, constraints);
  }

  FujitsuDA4Problem problem;
  // A copy, so the groups found below replace the client's own group settings for this request
  // only. When none are found, the client's values are sent as they are.
  problem.parameters = client.parameters;

  FujitsuDA4OneHotGroups groups =
      FindFujitsuDA4OneHotGroups(constraints, client.set_one_way_one_hot_groups, client.set_two_way_one_hot_groups);
  std::uint64_t group_variables = 0;
  const auto sum = [](const std::vector<std::uint32_t>& v) {
    std::uint64_t s = 0;
    for (const std::uint32_t n : v) s += n;
    return s;
  };
  if (!groups.one_way_sizes.empty()) {
    group_variables = sum(groups.one_way_sizes);
    problem.parameters.one_way_one_hot_groups = std::move(groups.one_way_sizes);
  } else if (!groups.two_way_sizes.empty()) {
    group_variables = sum(groups.two_way_sizes);
    problem.parameters.two_way_one_hot_groups = std::move(groups.two_way_sizes);
  }
  // The service adds the groups' penalties itself only with internal_penalty on.
  if (!problem.parameters.internal_penalty || *problem.parameters.internal_penalty == 0) groups.used.clear();

  Poly penalty;
  // The list is set even if no constraint ends up in it, and the body then carries an empty
  // "inequalities" array.
  if (client.set_inequalities) problem.inequalities.emplace().reserve(constraints.size() - groups.used.size());
  auto used = groups.used.begin();
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    if (used != groups.used.end() && *used == i) {
      ++used;
      continue;
    }
    Constraint& c = *constraints[i];
    // Equalities and left sides that are not linear and binary fall through to the penalty. An
    // inequality sent natively must not reach it, or it would count twice.
    if (client.set_inequalities && c.Condition().op != Conditional::Operator::EQ &&
        WithinDegrees(MaxDegreeByVariableType(c.Condition().lhs), 1)) {
      AppendInequalities(c, *problem.inequalities);
      continue;
    }
    const Poly& weighted = c.WeightedPenalty();
    if (!skip_checks && !WithinDegrees(MaxDegreeByVariableType(weighted), 2))
      throw std::invalid_argument("the degree of the penalty polynomial is too high to solve");
    penalty += weighted;
  }

  const bool penalty_is_zero = penalty == 0.0;
  // Only binary_polynomial is padded with the group variables. A zero penalty leaves the separate
  // polynomial unset, and so out of the body.
  if (client.set_penalty_binary_polynomial) {
    problem.binary_polynomial = ToFujitsuDA4Terms(objective, group_variables);
    if (!penalty_is_zero) problem.penalty_binary_polynomial = ToFujitsuDA4Terms(penalty);
  } else if (penalty_is_zero) {
    problem.binary_polynomial = ToFujitsuDA4Terms(objective, group_variables);
  } else {
    // The objective is added to the penalty's own storage, so from here `penalty` holds the whole
    // sum.
    penalty += objective;
    problem.binary_polynomial = ToFujitsuDA4Terms(penalty, group_variables);
  }
  return problem;
}

// ---- the body ----

namespace {

// Each term is an object with coefficient "c" and variable indices "p": 2 x0 x1 has p [0, 1], and
// a constant has an empty p.
void WriteTerms(JsonWriter& w, const std::vector<FujitsuDA4Term>& terms) {
  w.BeginArray("terms");
  for (const FujitsuDA4Term& t : terms) {
    w.BeginObject();
    w.Key("c");
    w.Real(t.c);
    w.BeginArray("p");
    for (const std::uint64_t i : t.p) w.Uint(i);
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
}

void WritePolynomial(JsonWriter& w, std::string_view key, const std::vector<FujitsuDA4Term>& terms) {
  w.BeginObject(key);
  WriteTerms(w, terms);
  w.EndObject();
}

}  // namespace

JsonText WriteFujitsuDA4Request(const FujitsuDA4Problem& problem) {
  // About 40 characters per term.
  std::size_t terms = problem.binary_polynomial.size();
  if (problem.penalty_binary_polynomial) terms += problem.penalty_binary_polynomial->size();
  if (problem.inequalities)
    for (const auto& q : *problem.inequalities) terms += q.terms.size() + 1;
  // Only an estimate of the text's size: 1000 terms give 256 + 40 * 1000 = 40256. Each inequality
  // was counted as one term more, for its lambda and brackets.
  JsonWriter w(256 + 40 * terms);
  w.BeginObject();
  w.BeginObject("fujitsuDA3");
  WriteFujitsuDA4Parameters(w, problem.parameters);
  w.EndObject();
  WritePolynomial(w, "binary_polynomial", problem.binary_polynomial);
  if (problem.penalty_binary_polynomial) WritePolynomial(w, "penalty_binary_polynomial", *problem.penalty_binary_polynomial);
  if (problem.inequalities) {
    w.BeginArray("inequalities");
    for (const FujitsuDA4Inequality& q : *problem.inequalities) {
      w.BeginObject();
      WriteTerms(w, q.terms);
      w.Member("lambda", q.lambda);
      w.EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
  return w.Finish();
}

}  // namespace tessra
