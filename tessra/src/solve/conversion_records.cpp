/*
 * Keeps what model conversion and graph embedding produced, so that it can be looked up per solve
 * afterwards. Both record types hold their large parts behind shared pointers, and Split cuts out
 * one solve by sharing those parts and splitting the per-solve lists alone. The variable count of
 * a model comes from the one allocator that its objective and constraints must share.
 */
#include "tessra/solve/conversion_records.hpp"

#include <numeric>
#include <stdexcept>

namespace tessra {

// Allocators are compared by pointer, and the first one found, the objective's if it has one, sets
// the standard. Null constraints and constraints without an allocator are passed over; a model
// with no allocator at all gives null.
std::shared_ptr<VariableAllocator> ModelAllocator(const Model& model) {
  std::shared_ptr<VariableAllocator> found = model.objective ? model.objective->Allocator() : nullptr;
  for (const auto& c : model.constraints) {
    if (!c) continue;
    const auto& a = c->Condition().lhs.Allocator();
    if (!a) continue;
    if (!found)
      found = a;
    else if (found != a)
      throw std::invalid_argument(kAllocatorMismatchMessage);
  }
  return found;
}

namespace {
std::uint64_t VariableCountOf(const Model* model) {
  if (model == nullptr) return 0;
  const auto allocator = ModelAllocator(*model);
  return allocator ? allocator->VariableCount() : 0;
}
}  // namespace

// The count is read through model_, as the parameter has been moved from by then, so model_ must
// be initialized before num_variables_.
ModelConversion::ModelConversion(Model&& model, IntermediateMapping&& mapping, ValuesList::Lists values_lists)
    : model_(std::make_shared<Model>(std::move(model))),
      mapping_(std::make_shared<IntermediateMapping>(std::move(mapping))),
      values_list_(std::move(values_lists)),
      num_variables_(VariableCountOf(model_.get())) {}

ModelConversion::ModelConversion(std::shared_ptr<Model> model, std::shared_ptr<IntermediateMapping> mapping,
                                 ValuesList values_list)
    : model_(std::move(model)),
      mapping_(std::move(mapping)),
      values_list_(std::move(values_list)),
      num_variables_(VariableCountOf(model_.get())) {}

ModelConversion ModelConversion::Split(std::size_t i) const {
  return ModelConversion(model_, mapping_, values_list_.Split(i));
}

GraphConversion::GraphConversion(GraphEdges source_edges, std::shared_ptr<const PhysicalGraphView> destination,
                                 Chains chains, const Poly& embedded, ValuesList::Lists values_lists,
                                 FractionList::Lists fraction_lists)
    : src_graph_(std::make_shared<const GraphEdges>(std::move(source_edges))),
      dst_graph_(std::move(destination)),
      chains_(std::make_shared<const Chains>(std::move(chains))),
      poly_(std::make_shared<Poly>(embedded)),
      values_list_(std::move(values_lists)),
      chain_break_fractions_(std::move(fraction_lists)) {
  // Sums the chain lengths: chains of 2 and 3 nodes add 5.
  for (const auto& chain : *chains_) num_variables_ += chain.size();
}

GraphConversion GraphConversion::Split(std::size_t i) const {
  GraphConversion g;
  g.src_graph_ = src_graph_;
  g.dst_graph_ = dst_graph_;
  g.chains_ = chains_;
  g.poly_ = poly_;
  g.values_list_ = values_list_.Split(i);
  g.chain_break_fractions_ = chain_break_fractions_.Split(i);
  g.num_variables_ = num_variables_;
  return g;
}

}  // namespace tessra
