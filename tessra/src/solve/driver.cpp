/*
 * Prepares and starts a single solve: options given as enum values or names become plain job
 * parameters, and Solve hands model, client and options to SolveWith together with the shared
 * table of client kinds.
 */
#include "tessra/solve/driver.hpp"

#include "tessra/solve/conversion_records.hpp"

namespace tessra {

namespace {
template <class E>
E ResolveName(EnumOrNameValue<E>& v) {
  if (auto* s = std::get_if<std::string>(&v)) return EnumFromString<E>(*s);
  return std::get<E>(v);
}
}  // namespace

ClientKindTable<ResultVariant>& ClientKinds() {
  // Created on the first call and shared by later callers through the reference, so a change to
  // the table is seen by them all.
  static ClientKindTable<ResultVariant> table;
  return table;
}

std::uint32_t CheckModelAllocator(const Model& model) {
  // Throws if the model mixes allocators; a model without one counts as 0 variables.
  const auto allocator = ModelAllocator(model);
  return allocator ? static_cast<std::uint32_t>(allocator->VariableCount()) : 0;
}

JobParameters ResolveSolveOptions(SolveOptions&& options) {
  if (options.num_solves < 0) throw std::invalid_argument("num_solves must be greater than or equal to 0");
  JobParameters p;
  p.embedding.method = ResolveName(options.embedding_method);
  // An unset timeout is refused here, not replaced by a default. A num_solves of 0, by contrast,
  // passes the check above.
  if (!options.embedding_timeout) throw BadVariantAccess();
  p.embedding.timeout_seconds = *options.embedding_timeout;
  p.embedding.chain_strength = options.chain_strength;
  p.conversion.integer_encoding_method = ResolveName(options.integer_encoding_method);
  p.conversion.real_encoding_method = ResolveName(options.real_encoding_method);
  p.conversion.quadratization_method = ResolveName(options.quadratization_method);
  p.conversion.substitution_multiplier = options.substitution_multiplier;
  p.dry_run = options.dry_run;
  p.num_solves = options.num_solves;
  p.filter_solution = options.filter_solution;
  p.sort_solution = options.sort_solution;
  return p;
}

ResultVariant Solve(const Model& model, ClientVariant client, SolveOptions options) {
  return SolveWith(ClientKinds(), model, client, std::move(options));
}

}  // namespace tessra
