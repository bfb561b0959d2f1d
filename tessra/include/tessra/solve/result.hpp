#pragma once
// tessra::Result: everything one solve call (or one parallel job) produced: the solutions of all
// its solves, the model conversion, the embedding where the client needs one, the client's raw
// record of every solve and the timing. One class template instance per client kind, so each
// kind keeps its own record type; everything but the records lives in ResultCore, which every
// kind-independent operation works on.
//
// Invariant: the solution lists, the value lists of both conversion records, the client records
// and the three per-solve timing lists have one entry per solve, and the value lists follow the
// solutions' active index. Copies share every list and record and copy only indexes, flags,
// counts and timings.

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tessra/solve/client_kind.hpp"
#include "tessra/solve/conversion_records.hpp"
#include "tessra/solve/solution.hpp"
#include "tessra/solve/timing.hpp"

namespace tessra {

class ResultCore {
 public:
  SolutionListView solutions;
  ModelConversion model_conversion;
  std::optional<GraphConversion> graph_conversion;
  Timing timing;

  std::size_t NumSolves() const noexcept { return solutions.NumSolves(); }
  /// Sorts the solutions (once) and realigns the value lists.
  void Sort();
  /// Sets the filter and realigns the value lists.
  void SetFilter(bool filter);
  /// MatchSolutions on the model conversion's value list and, with an embedding, on its value
  /// list and its chain-break fractions.
  void MatchValueLists();

 protected:
  /// The default result: no solves, filter on, not sorted, an empty model conversion.
  ResultCore() = default;
  /// Builds the solution view from the lists, takes the parts and aligns the value lists; then
  /// "solutions and client_result size mismatch" or "solutions and timing size mismatch"
  /// (std::runtime_error) when the per-solve counts disagree.
  ResultCore(SolutionLists solution_lists, ModelConversion model_conversion,
             std::optional<GraphConversion> graph_conversion, Timing timing, bool filter, bool sort,
             std::size_t client_result_count);
  /// The parts of the one-solve result of solve i (everything but the client records).
  ResultCore(const ResultCore& source, std::size_t i, int);
};

template <class Client>
class Result : public ResultCore {
 public:
  using ClientResult = ClientResultType<Client>;
  using ClientResults = std::vector<std::shared_ptr<ClientResult>>;

  /// One entry per solve; null where the solve kept no record (a dry run, a trivial model).
  ClientResults client_results;

  Result() = default;
  Result(SolutionLists solution_lists, ModelConversion model_conversion,
         std::optional<GraphConversion> graph_conversion, ClientResults client_results, Timing timing, bool filter,
         bool sort)
      : ResultCore(std::move(solution_lists), std::move(model_conversion), std::move(graph_conversion),
                   std::move(timing), filter, sort, client_results.size()),
        client_results(std::move(client_results)) {}

  /// The result of solve i alone, sharing its lists and record; std::out_of_range
  /// "Index out of range" when i is not below the number of solves.
  Result Split(std::size_t i) const {
    Result r(static_cast<const ResultCore&>(*this), i);
    r.client_results.push_back(client_results.at(i));
    return r;
  }

 private:
  Result(const ResultCore& source, std::size_t i) : ResultCore(source, i, 0) {}
};

}  // namespace tessra
