#include "tessra/variable/generator.hpp"

#include <limits>
#include <utility>

namespace tessra {

VariableGenerator::VariableGenerator() : allocator(std::make_shared<VariableAllocator>()) {}

Poly VariableGenerator::Scalar(VariableType type, std::optional<double> lower, std::optional<double> upper,
                               std::string name) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  IndexType id;
  if (name.empty()) {
    // An absent bound is the infinity that the bound checks read as "unbounded".
    id = allocator->AddVariable(type, lower.value_or(-kInf), upper.value_or(kInf));
  } else {
    // A block of the empty shape is one variable whose explicit name is the block name.
    id = allocator->Allocate(type, std::move(name), {}, lower, upper);
  }
  return Poly(allocator, Symbols(id));
}

std::vector<VariableWrapper> VariableGenerator::Variables() const {
  std::vector<VariableWrapper> out;
  out.reserve(allocator->VariableCount());
  for (const VariableRecord& r : allocator->records) out.push_back(VariableWrapper{r.id, allocator});
  return out;
}

void AppendText(std::string& out, const VariableGenerator& generator, bool repr) {
  const VariableAllocator& a = *generator.allocator;
  out += repr ? "VariableGenerator({\"variables\": [" : "{\"variables\": [";
  for (std::size_t i = 0; i < a.VariableCount(); ++i) {
    if (i) out += ", ";
    AppendVariableText(out, a, static_cast<IndexType>(i), repr);
  }
  out += repr ? "]})" : "]}";
}

}  // namespace tessra
