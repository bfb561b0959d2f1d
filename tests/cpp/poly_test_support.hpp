#pragma once
// Shared fixtures of the polynomial-core tests: allocators, variables, term lists, and sinks that
// capture warnings and debug traces.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tessra/poly/builder.hpp"
#include "tessra/poly/poly.hpp"
#include "tessra/runtime/log.hpp"
#include "tessra/runtime/settings.hpp"
#include "tessra/variable/allocator.hpp"

namespace tessra::testing {

using Alloc = std::shared_ptr<VariableAllocator>;

/// An allocator holding n run-numbered variables of one type.
inline Alloc MakeAllocator(std::size_t n, VariableType type = VariableType::Binary) {
  auto a = std::make_shared<VariableAllocator>();
  a->AddVariables(type, n);
  return a;
}

/// The polynomial of variable i.
inline Poly Var(const Alloc& a, IndexType i) { return Poly(a, Symbols(i)); }

/// A key from a list of indices (in the order given).
inline Symbols Key(std::initializer_list<IndexType> indices) { return Symbols(indices.begin(), indices.end()); }

/// The terms of p in term order.
inline std::vector<std::pair<std::vector<IndexType>, double>> TermsOf(const Poly& p) {
  std::vector<std::pair<std::vector<IndexType>, double>> out;
  for (const auto& [k, c] : p) out.emplace_back(std::vector<IndexType>(k.begin(), k.end()), c);
  return out;
}

using TermList = std::vector<std::pair<std::vector<IndexType>, double>>;

/// A polynomial holding the given terms in order, in the term-map form.
inline Poly MapPoly(const Alloc& a, const TermList& terms) {
  Poly p(a, 0.0);
  for (const auto& [idx, c] : terms) p += Poly(a, Poly::Term(Symbols(idx.data(), idx.data() + idx.size()), c));
  return p;
}

/// The same terms in the compressed form (degree at most two).
inline Poly CompressedPoly(const Alloc& a, const TermList& terms) {
  PolyBuilder b(a, std::max<std::size_t>(terms.size(), 4096));
  for (const auto& [idx, c] : terms) b.AddSingleTerm(Symbols(idx.data(), idx.data() + idx.size()), c);
  Poly p = b.Finish();
  EXPECT_TRUE(p.IsSparse());
  return p;
}

/// Captures warnings (and optionally log messages) while alive.
class CaptureMessages {
 public:
  CaptureMessages() : old_warn_(WarningOutput), old_log_(LoggingOutput) {
    WarningOutput = [this](WarnCategory, std::string m) {
      warnings.push_back(std::move(m));
      return true;
    };
    LoggingOutput = [this](LogLevel, std::string m) {
      logs.push_back(std::move(m));
      return true;
    };
  }
  ~CaptureMessages() {
    WarningOutput = old_warn_;
    LoggingOutput = old_log_;
  }
  std::vector<std::string> warnings;
  std::vector<std::string> logs;

 private:
  WarnSink old_warn_;
  LogSink old_log_;
};

/// Sets the thread limit for the scope and restores the hardware count after.
class ScopedThreads {
 public:
  explicit ScopedThreads(std::uint32_t n) { SetNumThreads(n); }
  ~ScopedThreads() { SetNumThreads(0); }
};

}  // namespace tessra::testing
