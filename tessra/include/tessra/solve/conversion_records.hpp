#pragma once
// What a result keeps of how the user's model became what the solver received: the model
// conversion (intermediate model, mapping, intermediate values of every solution) and, for the
// clients bound to a hardware graph, the embedding (graphs, chains, embedded polynomial,
// hardware values and chain-break fraction of every solution). The shared parts are never
// changed after construction; the value lists are copied with their record.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "tessra/model/model.hpp"
#include "tessra/poly/conversion_mapping.hpp"
#include "tessra/solve/flattenable_list.hpp"
#include "tessra/solve/values.hpp"

namespace tessra {

/// The embedding subsystem's view of a hardware graph; graph clients supply it complete.
struct PhysicalGraphView;

using ValuesList = FlattenableList<Values>;
using FractionList = FlattenableList<double>;

/// The allocator shared by the objective and every constraint left-hand side that has one (the
/// objective's, else the first constraint's); std::invalid_argument with the allocator
/// mismatch text when two differ. Null when none has one.
std::shared_ptr<VariableAllocator> ModelAllocator(const Model& model);

class ModelConversion {
 public:
  /// No model, no mapping, an empty values list, no variables.
  ModelConversion() = default;
  /// Moves the model and the mapping into shared objects and takes the per-solve lists;
  /// num_variables is the variable count of the model's allocator (allocator check included).
  ModelConversion(Model&& model, IntermediateMapping&& mapping, ValuesList::Lists values_lists);
  /// The shared parts of another record with other value lists (a one-solve cut).
  ModelConversion(std::shared_ptr<Model> model, std::shared_ptr<IntermediateMapping> mapping, ValuesList values_list);

  const std::shared_ptr<Model>& SharedModel() const noexcept { return model_; }
  const std::shared_ptr<IntermediateMapping>& SharedMapping() const noexcept { return mapping_; }
  const ValuesList& ValuesListOf() const noexcept { return values_list_; }
  ValuesList& ValuesListOf() noexcept { return values_list_; }
  std::uint64_t NumVariables() const noexcept { return num_variables_; }

  /// The record of solve i alone, sharing model, mapping and that solve's values.
  ModelConversion Split(std::size_t i) const;

 private:
  std::shared_ptr<Model> model_;
  std::shared_ptr<IntermediateMapping> mapping_;
  ValuesList values_list_;
  std::uint64_t num_variables_ = 0;
};

using GraphEdges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
using Chains = std::vector<std::vector<std::uint32_t>>;

class GraphConversion {
 public:
  /// The graph client's record. The destination view is held by a shared immutable copy (it
  /// refers to a graph that lives for the rest of the process).
  GraphConversion(GraphEdges source_edges, std::shared_ptr<const PhysicalGraphView> destination, Chains chains,
                  const Poly& embedded, ValuesList::Lists values_lists, FractionList::Lists fraction_lists);

  const std::shared_ptr<const GraphEdges>& SourceEdges() const noexcept { return src_graph_; }
  const std::shared_ptr<const PhysicalGraphView>& Destination() const noexcept { return dst_graph_; }
  const std::shared_ptr<const Chains>& ChainList() const noexcept { return chains_; }
  const std::shared_ptr<Poly>& EmbeddedPoly() const noexcept { return poly_; }
  const ValuesList& ValuesListOf() const noexcept { return values_list_; }
  ValuesList& ValuesListOf() noexcept { return values_list_; }
  const FractionList& ChainBreakFractions() const noexcept { return chain_break_fractions_; }
  FractionList& ChainBreakFractions() noexcept { return chain_break_fractions_; }
  /// The total chain length.
  std::uint64_t NumVariables() const noexcept { return num_variables_; }

  /// The record of solve i alone; std::out_of_range "Index out of range".
  GraphConversion Split(std::size_t i) const;

 private:
  GraphConversion() = default;

  std::shared_ptr<const GraphEdges> src_graph_;
  std::shared_ptr<const PhysicalGraphView> dst_graph_;
  std::shared_ptr<const Chains> chains_;
  std::shared_ptr<Poly> poly_;
  ValuesList values_list_;
  FractionList chain_break_fractions_;
  std::uint64_t num_variables_ = 0;
};

}  // namespace tessra
