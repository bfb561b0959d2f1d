// The Qubo and Pubo request bodies as HDF5 file images, written with HDF5's C API into the core
// driver's memory and handed over without a copy.

#include "tessra/client/sqbm/body.hpp"

#include <hdf5.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "tessra/constraint/constraint.hpp"
#include "tessra/runtime/format.hpp"

namespace tessra {

namespace {

// The descriptions of the error stack, outermost call first.
herr_t CollectError(unsigned, const H5E_error2_t* e, void* data) {
  auto& text = *static_cast<std::string*>(data);
  if (!text.empty()) text += "; ";
  if (e->func_name != nullptr) text += Format("{}(): ", e->func_name);
  text += e->desc != nullptr ? e->desc : "error";
  return 0;
}

[[noreturn]] void ThrowHdf5Error(const char* what) {
  std::string text;
  H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, CollectError, &text);
  H5Eclear2(H5E_DEFAULT);
  throw std::runtime_error(Format("HDF5 could not {}: {}", what, text.empty() ? "unknown error" : text));
}

hid_t Check(hid_t id, const char* what) {
  if (id < 0) ThrowHdf5Error(what);
  return id;
}
void CheckStatus(herr_t status, const char* what) {
  if (status < 0) ThrowHdf5Error(what);
}

// One HDF5 identifier, closed when it goes.
class Hid {
 public:
  Hid(hid_t id, herr_t (*close)(hid_t)) noexcept : id_(id), close_(close) {}
  Hid(const Hid&) = delete;
  Hid& operator=(const Hid&) = delete;
  ~Hid() {
    if (id_ >= 0) close_(id_);
  }
  operator hid_t() const noexcept { return id_; }  // NOLINT: used wherever HDF5 takes an id
  /// Closes now, reporting a failure (closing a file writes what is still cached).
  void Close(const char* what) {
    const hid_t id = id_;
    id_ = -1;
    CheckStatus(close_(id), what);
  }

 private:
  hid_t id_;
  herr_t (*close_)(hid_t);
};

void WriteScalarAttribute(hid_t owner, const char* name, hid_t file_type, hid_t memory_type, const void* value) {
  const Hid space(Check(H5Screate(H5S_SCALAR), "create a dataspace"), H5Sclose);
  const Hid attribute(Check(H5Acreate2(owner, name, file_type, space, H5P_DEFAULT, H5P_DEFAULT), "create an attribute"),
                      H5Aclose);
  CheckStatus(H5Awrite(attribute, memory_type, value), "write an attribute");
}

// A dataset of `rows` x `columns` (columns 0: one dimension), chunked by kSqbmChunkEntries rows,
// shuffled and deflated. An empty dataset is contiguous: a chunk cannot be empty.
hid_t CreateDataset(hid_t group, const char* name, hid_t file_type, std::uint64_t rows, std::uint64_t columns) {
  const int rank = columns == 0 ? 1 : 2;
  const hsize_t dims[2] = {rows, columns};
  const Hid space(Check(H5Screate_simple(rank, dims, nullptr), "create a dataspace"), H5Sclose);
  const Hid creation(Check(H5Pcreate(H5P_DATASET_CREATE), "create dataset properties"), H5Pclose);
  if (rows > 0) {
    const hsize_t chunk[2] = {std::min<std::uint64_t>(rows, kSqbmChunkEntries), columns};
    CheckStatus(H5Pset_chunk(creation, rank, chunk), "set the chunk size");
    CheckStatus(H5Pset_shuffle(creation), "set the shuffle filter");
    CheckStatus(H5Pset_deflate(creation, kSqbmDeflateLevel), "set the deflate filter");
    CheckStatus(H5Pset_fill_time(creation, H5D_FILL_TIME_NEVER), "set the fill time");
  }
  // Each chunk is written whole, once: no chunk cache, so it goes through the filters at once.
  const Hid access(Check(H5Pcreate(H5P_DATASET_ACCESS), "create dataset access properties"), H5Pclose);
  CheckStatus(H5Pset_chunk_cache(access, 0, 0, 1.0), "set the chunk cache");
  return Check(H5Dcreate2(group, name, file_type, space, H5P_DEFAULT, creation, access), "create a dataset");
}

// Writes `count` rows from `data` at row `first` of a dataset of `columns` columns (0: 1-D).
void WriteRows(hid_t dataset, hid_t memory_type, std::uint64_t first, std::uint64_t count, std::uint64_t columns,
               const void* data) {
  const int rank = columns == 0 ? 1 : 2;
  const Hid file_space(Check(H5Dget_space(dataset), "read a dataspace"), H5Sclose);
  const hsize_t start[2] = {first, 0};
  const hsize_t size[2] = {count, columns};
  CheckStatus(H5Sselect_hyperslab(file_space, H5S_SELECT_SET, start, nullptr, size, nullptr), "select rows");
  const Hid memory_space(Check(H5Screate_simple(rank, size, nullptr), "create a dataspace"), H5Sclose);
  CheckStatus(H5Dwrite(dataset, memory_type, memory_space, file_space, H5P_DEFAULT, data), "write a dataset");
}

[[noreturn]] void ThrowDegreeTooHigh(const char* form) {
  throw std::invalid_argument(Format("the degree of the objective polynomial is too high to send as a {} body", form));
}

// The sparse form, one chunk of each dataset at a time from the polynomial's term order: `Width`
// indices a term, put in place by row(key, first index of the row).
template <std::size_t Width, class Row>
void WriteSparse(hid_t group, const Poly& p, std::uint64_t terms, const Row& row) {
  const Hid index(CreateDataset(group, "index", H5T_STD_U32LE, terms, Width), H5Dclose);
  const Hid value(CreateDataset(group, "value", H5T_IEEE_F64LE, terms, 0), H5Dclose);
  const std::uint64_t chunk = std::min<std::uint64_t>(terms, kSqbmChunkEntries);
  std::vector<std::uint32_t> rows(Width * chunk);
  std::vector<double> coefficients(chunk);
  auto it = p.begin();
  for (std::uint64_t first = 0; first < terms; first += chunk) {
    const std::uint64_t count = std::min(chunk, terms - first);
    for (std::uint64_t k = 0; k < count; ++it) {
      const auto& [key, c] = *it;
      if (key.size() == 0) continue;  // the constant is the offset
      row(key, &rows[Width * k]);
      coefficients[k++] = c;
    }
    WriteRows(index, H5T_NATIVE_UINT32, first, count, Width, rows.data());
    WriteRows(value, H5T_NATIVE_DOUBLE, first, count, 0, coefficients.data());
  }
}

// The core driver's buffer, kept by us when the file closes, so the image needs no copy. Every
// byte past what HDF5 wrote is zero: the buffer holds nothing but the file.
struct ImageBuffer {
  void* data = nullptr;
  std::size_t size = 0;
  ~ImageBuffer() { std::free(data); }
};

void* ImageMalloc(std::size_t size, H5FD_file_image_op_t, void*) { return std::malloc(size); }
void* ImageMemcpy(void* dest, const void* src, std::size_t size, H5FD_file_image_op_t, void*) {
  return std::memcpy(dest, src, size);
}
void* ImageRealloc(void* ptr, std::size_t size, H5FD_file_image_op_t, void* udata) {
  auto& b = *static_cast<ImageBuffer*>(udata);
  const std::size_t old = ptr == b.data ? b.size : 0;
  void* grown = std::realloc(ptr, size);
  if (grown == nullptr) return nullptr;
  if (size > old) std::memset(static_cast<char*>(grown) + old, 0, size - old);
  if (ptr == b.data || b.data == nullptr) {
    b.data = grown;
    b.size = size;
  }
  return grown;
}
herr_t ImageFree(void* ptr, H5FD_file_image_op_t op, void* udata) {
  auto& b = *static_cast<ImageBuffer*>(udata);
  if (ptr == b.data && op == H5FD_FILE_IMAGE_OP_FILE_CLOSE) return 0;  // the file's bytes stay ours
  if (ptr == b.data) b = ImageBuffer{};
  std::free(ptr);
  return 0;
}

// The property lists that HDF5 copies share the one buffer record.
void* ShareImageBuffer(void* udata) { return udata; }
herr_t KeepImageBuffer(void*) { return 0; }

// Unique per call: the core driver treats two open files of one name as the same file.
std::string NextImageName() {
  static std::atomic<std::uint64_t> counter{0};
  return Format("tolvane-sqbm-request-{}.h5", counter.fetch_add(1, std::memory_order_relaxed));
}

// An image holding the one group `name`, its attributes num_variables and offset, and the
// datasets that fill(group) writes; `raw`, the bytes of the data, sets the growth step.
template <class Fill>
Hdf5FileImage WriteImage(const char* name, std::uint64_t num_variables, double offset, std::uint64_t raw,
                         const Fill& fill) {
  // The image grows in steps of 1/32 of the raw data, 64 KiB to 4 MiB: little slack at the end.
  const auto increment = static_cast<std::size_t>(std::clamp<std::uint64_t>(raw / 32, 1 << 16, 1 << 22));
  ImageBuffer buffer;
  Hid access(Check(H5Pcreate(H5P_FILE_ACCESS), "create file access properties"), H5Pclose);
  CheckStatus(H5Pset_fapl_core(access, increment, 0), "select the in-memory driver");
  H5FD_file_image_callbacks_t callbacks{ImageMalloc, ImageMemcpy, ImageRealloc, ImageFree, ShareImageBuffer, KeepImageBuffer,
                                        &buffer};
  CheckStatus(H5Pset_file_image_callbacks(access, &callbacks), "set the file image callbacks");
  Hid file(Check(H5Fcreate(NextImageName().c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access), "create the file"), H5Fclose);
  {
    const Hid group(Check(H5Gcreate2(file, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), "create a group"), H5Gclose);
    WriteScalarAttribute(group, "num_variables", H5T_STD_U64LE, H5T_NATIVE_UINT64, &num_variables);
    WriteScalarAttribute(group, "offset", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, &offset);
    fill(static_cast<hid_t>(group));
  }
  CheckStatus(H5Fflush(file, H5F_SCOPE_LOCAL), "flush the file");
  // The file's size; closing only rewrites what lies within it.
  const ssize_t size = H5Fget_file_image(file, nullptr, 0);
  if (size < 0) ThrowHdf5Error("read the file image size");
  file.Close("close the file");
  access.Close("close file access properties");
  if (buffer.data == nullptr || buffer.size < static_cast<std::size_t>(size))
    throw std::runtime_error("HDF5 could not keep the file image");
  Hdf5FileImage image;
  image.bytes.reset(static_cast<char*>(buffer.data));  // freed by the image with free()
  image.size = static_cast<std::size_t>(size);
  buffer.data = nullptr;
  return image;
}

std::uint64_t TermsWithoutConstant(const Poly& p) { return p.TermCount() - (p.HasConstantTerm() ? 1 : 0); }

// The body of a form without constraints: write(polynomial, extent) of the objective plus every
// constraint's weighted penalty, `extent` the variables the constraints use (they count even
// where their penalties cancel).
template <class Write>
Hdf5FileImage WriteWithPenalties(const Poly& objective, const ConstraintList& constraints, const Write& write) {
  std::uint64_t extent = 0;
  for (const auto& c : constraints)
    if (const auto top = MaxVariableIndex(c->Condition().lhs)) extent = std::max<std::uint64_t>(extent, *top + 1ULL);
  if (constraints.empty()) return write(objective, extent);
  Poly p = objective;
  for (const auto& c : constraints) p += c->WeightedPenalty();
  return write(p, extent);
}

}  // namespace

Hdf5FileImage WriteSqbmQuboImage(const Poly& qubo, std::uint64_t num_variables, bool dense) {
  // The error stack is per thread; its printing goes off on each thread that writes.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  // The dense triangle first: a refusal costs no HDF5 work.
  DenseUpperTriangle triangle;
  if (dense) {
    triangle = DenseUpperTriangle::Zeros(num_variables);
    ToDenseUpperTriangle(qubo, triangle);
  }
  const std::uint64_t terms = TermsWithoutConstant(qubo);
  const double offset = dense ? triangle.constant : qubo.ConstantTerm();
  const std::uint64_t raw = dense ? 8 * triangle.values.size() : 16 * terms;
  return WriteImage("qubo", num_variables, offset, raw, [&](hid_t group) {
    if (dense) {
      const std::uint64_t n = triangle.values.size();
      const Hid values(CreateDataset(group, "dense", H5T_IEEE_F64LE, n, 0), H5Dclose);
      if (n > 0) WriteRows(values, H5T_NATIVE_DOUBLE, 0, n, 0, triangle.values.data());
      return;
    }
    WriteSparse<2>(group, qubo, terms, [](const auto& key, std::uint32_t* row) {
      if (key.size() > 2) ThrowDegreeTooHigh("Qubo");
      row[0] = key[0];
      row[1] = key[key.size() - 1];
    });
  });
}

Hdf5FileImage WriteSqbmPuboImage(const Poly& pubo, std::uint64_t num_variables) {
  if (num_variables > std::numeric_limits<std::uint32_t>::max())
    throw std::invalid_argument(
        Format("a Pubo body holds at most {} variables: an unused place of a term is the number of variables, a "
               "32-bit index",
               std::numeric_limits<std::uint32_t>::max()));
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  const std::uint64_t terms = TermsWithoutConstant(pubo);
  const auto unused = static_cast<std::uint32_t>(num_variables);
  return WriteImage("pubo", num_variables, pubo.ConstantTerm(), 24 * terms, [&](hid_t group) {
    WriteSparse<4>(group, pubo, terms, [unused](const auto& key, std::uint32_t* row) {
      if (key.size() > 4) ThrowDegreeTooHigh("Pubo");
      for (std::size_t j = 0; j < 4; ++j) row[j] = j < key.size() ? key[j] : unused;
    });
  });
}

Hdf5FileImage BuildSqbmQuboBody(const Poly& objective, const ConstraintList& constraints, ObjectiveFormat format) {
  return WriteWithPenalties(objective, constraints, [format](const Poly& qubo, std::uint64_t extent) {
    DenseFormatSupport support;
    support.num_variables = extent;
    support.dense_preferred = PrefersDenseFormat(qubo, extent);
    const bool dense = ChooseObjectiveFormat(format, qubo, support);
    return WriteSqbmQuboImage(qubo, DenseDimension(qubo, extent), dense);
  });
}

Hdf5FileImage BuildSqbmPuboBody(const Poly& objective, const ConstraintList& constraints) {
  return WriteWithPenalties(objective, constraints, [](const Poly& pubo, std::uint64_t extent) {
    return WriteSqbmPuboImage(pubo, DenseDimension(pubo, extent));
  });
}

}  // namespace tessra
