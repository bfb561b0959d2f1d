#pragma once
// The Qubo and Pubo request bodies of ToshibaSQBM2Client: HDF5 files built in memory with HDF5's
// C API (the core driver, no backing file) and sent as their file images: the driver's buffer
// itself, so an image is never copied. The layouts are our own stand-in:
//
//   /qubo                group; attributes num_variables (uint64) and offset (float64, the
//                        constant term)
//   /qubo/index, value   the sparse form: T x 2 uint32 (the two variables of each term, a linear
//                        term as (i, i)) and T float64, in the polynomial's term order
//   /qubo/dense          or the dense form: the upper triangle, diagonal included, row by row
//                        (n(n+1)/2 float64)
//
//   /pubo                group; attributes num_variables (uint64) and offset (float64)
//   /pubo/index, value   T x 4 uint32 (the variables of each term in its key's order, a power of
//                        a real variable repeating it; unused places hold num_variables) and T
//                        float64, in the polynomial's term order
//
// Every dataset is chunked (65,536 entries a chunk), shuffled and deflated (level 4). HDF5's own
// error printing is off; a failure is std::runtime_error with HDF5's messages.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "tessra/client/common/objective_format.hpp"
#include "tessra/constraint/constraint_list.hpp"
#include "tessra/poly/poly.hpp"

namespace tessra {

/// The bytes of an HDF5 file image (malloc'ed: the HDF5 driver's own buffer, handed over).
struct Hdf5FileImage {
  struct Free {
    void operator()(char* p) const noexcept { std::free(p); }
  };
  std::unique_ptr<char, Free> bytes;
  std::size_t size = 0;
  std::string_view View() const noexcept { return {bytes.get(), size}; }
};

/// Entries per chunk of every dataset of the body.
inline constexpr std::uint64_t kSqbmChunkEntries = 65536;
/// The deflate level of every dataset of the body.
inline constexpr unsigned kSqbmDeflateLevel = 4;

/// The image of `qubo` over `num_variables` variables (at least MaxVariableIndex + 1), sparse or
/// dense. The sparse form is written a chunk at a time straight from the polynomial's storage, so
/// no whole copy of the terms exists beside the image. A term of three or more variables throws
/// std::invalid_argument. O(terms), or O(n^2) dense.
Hdf5FileImage WriteSqbmQuboImage(const Poly& qubo, std::uint64_t num_variables, bool dense);

/// The image of `pubo` over `num_variables` variables (at least MaxVariableIndex + 1, at most
/// 2^32 - 1: the unused places hold it); a term of five or more factors, or more variables,
/// throw std::invalid_argument. O(terms).
Hdf5FileImage WriteSqbmPuboImage(const Poly& pubo, std::uint64_t num_variables);

/// The Qubo body of a model: the objective plus every constraint's weighted penalty (the Qubo form
/// has no constraints), over max(MaxVariableIndex + 1, the variables the constraints use)
/// variables, dense when ChooseObjectiveFormat with the fill rule says so. Different allocators
/// throw std::invalid_argument.
Hdf5FileImage BuildSqbmQuboBody(const Poly& objective, const ConstraintList& constraints, ObjectiveFormat format);
/// The Pubo body of a model: likewise the objective plus every constraint's weighted penalty,
/// always sparse.
Hdf5FileImage BuildSqbmPuboBody(const Poly& objective, const ConstraintList& constraints);

}  // namespace tessra
