#pragma once
// What the D-Wave clients do through the vendor's Python packages, on the interpreter's thread
// with the interpreter lock held: the cached sampler and the solver identity, the QUBO and Ising
// dictionaries, the keyword arguments of the parameter sets, the sampling of binary and Ising
// polynomials (kinds 0 and 1) and of constrained models (kind 2), the readers of a returned
// sample set, and the hardware graph of a QPU solver. Every Python reference made here is
// released on every path.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "tessra/client/dwave/client.hpp"
#include "tessra/constraint/constraint_list.hpp"
#include "tessra/embedding/physical_graph.hpp"
#include "tessra/poly/poly.hpp"

namespace tolvane::dwave {

template <int K>
using Client = tessra::dwave_client_detail::DWaveSamplerClientBase<K>;
template <int K>
using Record = typename tessra::dwave_client_detail::KindTraits<K>::Result;

/// An owned handle of `o` for the core's records: released under the interpreter lock, and
/// never once the interpreter has finalised.
std::shared_ptr<void> OwnPythonObject(pybind11::object o);
/// A new reference to the object behind such a handle.
pybind11::object Borrow(const std::shared_ptr<void>& handle);

// ---- sampler access ------------------------------------------------------------------------------

/// The client's sampler: the cached one, else a new one of the kind's vendor class made with
/// the keyword arguments token, endpoint, proxy, solver and (when set) compress_qpu_problem_data.
template <int K>
pybind11::object GetSampler(const Client<K>& client);
/// sampler.solver.identity.to_id(), asked of the vendor every time; "bad cast" for a non-str.
template <int K>
std::string GetSolverId(const Client<K>& client);
/// The ids of the online solvers the vendor's cloud client lists (a new vendor client each time).
template <int K>
pybind11::list SolverNames(const Client<K>& client);
/// The sampler's `properties` dict itself.
template <int K>
pybind11::dict SamplerProperties(const Client<K>& client);
/// properties.get("version"), or the `solver` property when that is None.
template <int K>
std::string SamplerVersion(const Client<K>& client);
/// Installs GetSolverId as the kind's solver-identity reader.
template <int K>
void InstallSolverIdReader();

// ---- dictionaries and keyword arguments -------------------------------------------------------------

// Hidden like the Python handles they hold (pybind11's types are hidden).
struct __attribute__((visibility("hidden"))) QuboDict {
  pybind11::dict q;
  double offset = 0.0;
};
struct __attribute__((visibility("hidden"))) IsingDicts {
  double offset = 0.0;
  pybind11::dict h;
  pybind11::dict j;
};
/// Q[(i, j)] (Q[(i, i)] for a linear term) in term order; the constants sum into the offset;
/// std::invalid_argument "Input polynomial must be quadratic" for a longer term. O(terms).
QuboDict PolyToQuboDict(const tessra::Poly& p);
/// h[i] and J[(i, j)] in term order, the constants into the offset; the same refusal.
IsingDicts PolyToIsingDicts(const tessra::Poly& p);

/// The set parameters as keyword arguments, in record order.
pybind11::dict ToKwargs(const tessra::DWaveSamplerClientParameters& p);
/// "label" (str) and "time_limit" (float seconds), each when set.
template <int K>
pybind11::dict ToKwargs(const tessra::LeapHybridParameters<K>& p);

// ---- sampling of a polynomial (kinds 0 and 1) ----------------------------------------------------------

/// The checks (unless `skip_checks`), the sampler, the dictionaries, the request dump, the call
/// of sample_qubo or sample_ising, the response dump (a dump that cannot be written is logged
/// as a warning) and the offset added to the record's energies in place.
template <int K>
Record<K> SolvePoly(const Client<K>& client, const tessra::Poly& p, bool skip_checks);
/// The checks, the dictionaries and the request dump; no sampler, nothing sent.
template <int K>
void DryRunPoly(const Client<K>& client, const tessra::Poly& p, bool skip_checks);

// ---- constrained models (kind 2) ------------------------------------------------------------------------

/// A new, empty dimod.ConstrainedQuadraticModel.
pybind11::object NewDimodCQM();
/// A new dimod.QuadraticModel holding the polynomial: each variable added once, before its first
/// term, with its vartype and bounds; then add_linear, add_quadratic or the offset per term.
pybind11::object PolyToDimodQuadraticModel(const tessra::Poly& p);

/// Objective and constraints: the checks (unless `skip_checks`), the build, the request dump,
/// and (Solve) the submission and the response dump.
tessra::LeapHybridCQMSamplerClientResult SolveModel(const Client<2>& client, const tessra::Poly& objective,
                                                    const tessra::ConstraintList& constraints, bool skip_checks);
void DryRunModel(const Client<2>& client, const tessra::Poly& objective, const tessra::ConstraintList& constraints,
                 bool skip_checks);
/// The objective alone, always checked.
tessra::LeapHybridCQMSamplerClientResult SolveObjective(const Client<2>& client, const tessra::Poly& objective);
void DryRunObjective(const Client<2>& client, const tessra::Poly& objective);

// ---- sample sets ---------------------------------------------------------------------------------------

/// info["timing"]["qpu_access_time"] / 1000 (microseconds to milliseconds).
double QpuAccessTimeMs(pybind11::handle sample_set);
/// info["run_time"] / 1000.
double RunTimeMs(pybind11::handle sample_set);
/// array.astype("float64", order="C").
pybind11::object CallAstypeFloat64(pybind11::handle array);
/// One row of `width` values per record of the sample set (NaN for every variable it does not
/// list), the samples read in place from the float64 copy of record.sample. std::runtime_error,
/// nothing read, when the array does not cover the set's length and labels, or a label is at or
/// beyond `width`. O(samples x labels).
std::vector<std::vector<double>> DecodeSampleRows(pybind11::handle sample_set, std::size_t width);

// ---- hardware graph (kind 0) -----------------------------------------------------------------------------

/// The built-in graph of the solver name or identity, else the cached graph of the identity,
/// else the one read from the sampler (every qubit index below num_qubits, else
/// std::runtime_error) and stored; a graph stored meanwhile is kept and its view returned.
tessra::PhysicalGraphView GetGraph(const Client<0>& client);

}  // namespace tolvane::dwave
