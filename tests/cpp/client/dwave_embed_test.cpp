// The D-Wave clients' constrained models for what Python cannot state (strict inequalities),
// run in an embedded interpreter against the fake vendor packages.
#include <gtest/gtest.h>

#include <pybind11/embed.h>

#include <memory>
#include <string>

#include "tessra/constraint/constraint.hpp"
#include "tessra/constraint/constraint_list.hpp"
#include "tessra/poly/poly.hpp"
#include "tolvane/client/dwave.hpp"

// Checks how Tessra polynomials and constraints turn into D-Wave models by calling the C++
// conversion functions directly. A global test environment starts Python once before the tests and
// stops it after them, so the tests share one interpreter. One test expects exceptions with exact
// messages from dry runs; the other compares the operations recorded by a quadratic model.
extern "C" PyObject* PyInit_tolvane();

namespace py = pybind11;

namespace tolvane {
namespace {

class Interpreter : public ::testing::Environment {
 public:
  void SetUp() override {
    // The built-in module table is read at interpreter start, so this entry has to be added before
    // initialize_interpreter.
    PyImport_AppendInittab("tolvane", &PyInit_tolvane);
    py::initialize_interpreter();
    // Position 0 puts the fixtures ahead of installed packages with the same names.
    py::module_::import("sys").attr("path").attr("insert")(0, TOLVANE_FIXTURES_DIR "/client/dwave/vendor");
    py::module_::import("tolvane");
  }
  void TearDown() override { py::finalize_interpreter(); }
};

// Registration happens during static initialization, before the tests run. GoogleTest takes
// ownership of the pointer and deletes it.
const auto* const kInterpreter = ::testing::AddGlobalTestEnvironment(new Interpreter);

using Op = tessra::Conditional::Operator;

std::shared_ptr<tessra::Constraint> Make(const tessra::Poly& lhs, Op op) {
  return std::make_shared<tessra::Constraint>(tessra::Conditional(lhs, op, 0.0, 1.0), lhs * lhs, "");
}

TEST(DWaveModelTest, StrictInequalities) {
  auto allocator = std::make_shared<tessra::VariableAllocator>();
  allocator->AddVariables(tessra::VariableType::Binary, 3);
  const tessra::Poly x(allocator, tessra::Symbols{0});
  const tessra::Poly y(allocator, tessra::Symbols{1});
  const tessra::Poly z(allocator, tessra::Symbols{2});
  const tessra::LeapHybridCQMSamplerClient client;
  const tessra::Poly objective = x + y;
  for (const Op op : {Op::LT, Op::GT}) {
    SCOPED_TRACE(static_cast<int>(op));
    // A left-hand side within the limits is refused, after the constraints before it.
    const tessra::ConstraintList fits{Make(x + y, Op::LE), Make(x + z, op)};
    try {
      dwave::DryRunModel(client, objective, fits, false);
      // ADD_FAILURE records the failure without throwing, so the loop still goes on to the
      // remaining cases.
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Unsupported constraint operator");
    }
    // One beyond them becomes its weighted penalty, whatever its operator (here degree 6: the
    // objective built from it is no longer quadratic).
    const tessra::ConstraintList beyond{Make(x * y * z, op)};
    try {
      dwave::DryRunModel(client, objective, beyond, true);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Input polynomial must be quadratic");
    }
  }
}

TEST(DWaveModelTest, QuadraticModelOfAPoly) {
  auto allocator = std::make_shared<tessra::VariableAllocator>();
  allocator->AddVariable(tessra::VariableType::Integer, 1.0, 4.0);
  allocator->AddVariable(tessra::VariableType::Real);
  allocator->AddVariable(tessra::VariableType::Ising);
  const tessra::Poly n(allocator, tessra::Symbols{0});
  const tessra::Poly r(allocator, tessra::Symbols{1});
  const tessra::Poly s(allocator, tessra::Symbols{2});
  // The Python object is released when the test ends, before TearDown finalizes the interpreter.
  const py::object qm = dwave::PolyToDimodQuadraticModel(n * n + 2.0 * r - s * n + 0.5);
  const std::string ops = py::str(qm.attr("ops"));
  // The string pins the order too: each variable is added just before the first term that uses it.
  // Variable 0 appears in n * n and s * n but is added once, and -s * n becomes ('add_quadratic',
  // 0, 2, -1.0).
  EXPECT_EQ(ops,
            "[('add_variable', 'INTEGER', 0, 1.0, 4.0), ('add_quadratic', 0, 0, 1.0), "
            "('add_variable', 'REAL', 1, -1e+30, None), ('add_linear', 1, 2.0), "
            "('add_variable', 'SPIN', 2, 0.0, None), ('add_quadratic', 0, 2, -1.0), ('offset', 0.5)]");
}

}  // namespace
}  // namespace tolvane
