#pragma once
// The Gurobi C library, loaded at run time: the search for the library file, the loaded
// library with its table of entry points (each resolved by name on its first call), and the
// prototypes of those entry points. Nothing links against the library.

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gurobi {

/// The library's opaque environment and model.
struct GRBenv;
struct GRBmodel;

/// The optimisation callback the library calls with the model, its callback data, the
/// progress-point code and the user data.
using GRBcallback = int (*)(GRBmodel* model, void* cbdata, int where, void* usrdata);

/// The entry points, in slot order; GRBterminate is an optional extra.
enum class Entry : std::size_t {
  GRBloadenv,
  GRBfreeenv,
  GRBgeterrormsg,
  GRBversion,
  GRBnewmodel,
  GRBsetintparam,
  GRBsetdblparam,
  GRBsetstrparam,
  GRBgetenv,
  GRBfreemodel,
  GRBwrite,
  GRBoptimize,
  GRBtunemodel,
  GRBgetintattr,
  GRBgetdblattr,
  GRBgetdblattrarray,
  GRBgetcharattrarray,
  GRBgetstrattrarray,
  GRBsetdblattr,
  GRBsetdblattrelement,
  GRBaddqpterms,
  GRBaddconstr,
  GRBaddqconstr,
  GRBaddvars,
  GRBgettuneresult,
  GRBcbget,
  GRBsetcallbackfunc,
  GRBterminate,
};
inline constexpr std::size_t kEntryCount = 28;

/// The name of an entry point as the library exports it.
std::string_view EntryName(Entry e) noexcept;

/// The C prototype of each entry point.
template <Entry E>
struct EntryType;
// clang-format off
template <> struct EntryType<Entry::GRBloadenv> { using type = int (*)(GRBenv** envP, const char* logfilename); };
template <> struct EntryType<Entry::GRBfreeenv> { using type = void (*)(GRBenv* env); };
template <> struct EntryType<Entry::GRBgeterrormsg> { using type = const char* (*)(GRBenv* env); };
template <> struct EntryType<Entry::GRBversion> { using type = void (*)(int* major, int* minor, int* technical); };
template <> struct EntryType<Entry::GRBnewmodel> {
  using type = int (*)(GRBenv* env, GRBmodel** modelP, const char* name, int numvars, double* obj, double* lb,
                       double* ub, char* vtype, char** varnames);
};
template <> struct EntryType<Entry::GRBsetintparam> { using type = int (*)(GRBenv* env, const char* name, int value); };
template <> struct EntryType<Entry::GRBsetdblparam> { using type = int (*)(GRBenv* env, const char* name, double value); };
template <> struct EntryType<Entry::GRBsetstrparam> {
  using type = int (*)(GRBenv* env, const char* name, const char* value);
};
template <> struct EntryType<Entry::GRBgetenv> { using type = GRBenv* (*)(GRBmodel* model); };
template <> struct EntryType<Entry::GRBfreemodel> { using type = int (*)(GRBmodel* model); };
template <> struct EntryType<Entry::GRBwrite> { using type = int (*)(GRBmodel* model, const char* filename); };
template <> struct EntryType<Entry::GRBoptimize> { using type = int (*)(GRBmodel* model); };
template <> struct EntryType<Entry::GRBtunemodel> { using type = int (*)(GRBmodel* model); };
template <> struct EntryType<Entry::GRBgetintattr> { using type = int (*)(GRBmodel* model, const char* name, int* value); };
template <> struct EntryType<Entry::GRBgetdblattr> {
  using type = int (*)(GRBmodel* model, const char* name, double* value);
};
template <> struct EntryType<Entry::GRBgetdblattrarray> {
  using type = int (*)(GRBmodel* model, const char* name, int first, int len, double* values);
};
template <> struct EntryType<Entry::GRBgetcharattrarray> {
  using type = int (*)(GRBmodel* model, const char* name, int first, int len, char* values);
};
template <> struct EntryType<Entry::GRBgetstrattrarray> {
  using type = int (*)(GRBmodel* model, const char* name, int first, int len, char** values);
};
template <> struct EntryType<Entry::GRBsetdblattr> { using type = int (*)(GRBmodel* model, const char* name, double value); };
template <> struct EntryType<Entry::GRBsetdblattrelement> {
  using type = int (*)(GRBmodel* model, const char* name, int element, double value);
};
template <> struct EntryType<Entry::GRBaddqpterms> {
  using type = int (*)(GRBmodel* model, int numqnz, int* qrow, int* qcol, double* qval);
};
template <> struct EntryType<Entry::GRBaddconstr> {
  using type = int (*)(GRBmodel* model, int numnz, int* cind, double* cval, char sense, double rhs,
                       const char* constrname);
};
template <> struct EntryType<Entry::GRBaddqconstr> {
  using type = int (*)(GRBmodel* model, int numlnz, int* lind, double* lval, int numqnz, int* qrow, int* qcol,
                       double* qval, char sense, double rhs, const char* constrname);
};
template <> struct EntryType<Entry::GRBaddvars> {
  using type = int (*)(GRBmodel* model, int numvars, int numnz, int* vbeg, int* vind, double* vval, double* obj,
                       double* lb, double* ub, char* vtype, char** varnames);
};
template <> struct EntryType<Entry::GRBgettuneresult> { using type = int (*)(GRBmodel* model, int i); };
template <> struct EntryType<Entry::GRBcbget> { using type = int (*)(void* cbdata, int where, int what, void* result); };
template <> struct EntryType<Entry::GRBsetcallbackfunc> {
  using type = int (*)(GRBmodel* model, GRBcallback cb, void* usrdata);
};
template <> struct EntryType<Entry::GRBterminate> { using type = void (*)(GRBmodel* model); };
// clang-format on

/// A library loaded by path; the last copy to go unloads it.
class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  /// Loads `path` (dlopen, RTLD_NOW | RTLD_LOCAL); on failure (the empty path included) logs
  /// "failed to load library: {}" at level debug, leaves this object unchanged and returns false.
  bool Load(std::string path);
  bool IsLoaded() const noexcept { return handle_ != nullptr; }
  const std::string& Path() const noexcept { return path_; }
  /// The address of an exported name, or null. The library must be loaded.
  void* Symbol(const char* name) const noexcept;

 private:
  std::shared_ptr<void> handle_;
  std::string path_;
};

/// The loaded Gurobi library (or the outcome of a search that found none) with its slots.
/// Shared by the client, every environment and model made from it and the callbacks.
class LibGurobi {
 public:
  /// Searches the default places.
  LibGurobi();
  /// Tries the user's path first, then the default places.
  explicit LibGurobi(std::string path);
  LibGurobi(const LibGurobi&) = delete;
  LibGurobi& operator=(const LibGurobi&) = delete;

  const DynamicLibrary& Library() const noexcept { return library_; }

  /// The entry point: its slot, filled on first use (ResolveGurobiSymbol). One acquire load
  /// after the first call; threads meeting on a first call store the same address.
  template <Entry E>
  typename EntryType<E>::type Get() const {
    void* p = slots_[static_cast<std::size_t>(E)].load(std::memory_order_acquire);
    if (p == nullptr) p = Resolve(E);
    return reinterpret_cast<typename EntryType<E>::type>(p);
  }
  /// An optional entry point: null when the library does not export it (never throws on a
  /// loaded library).
  template <Entry E>
  typename EntryType<E>::type Find() const noexcept {
    return reinterpret_cast<typename EntryType<E>::type>(FindSlot(E));
  }
  /// Calls the entry point.
  template <Entry E, class... Args>
  decltype(auto) Call(Args&&... args) const {
    return Get<E>()(std::forward<Args>(args)...);
  }

 private:
  void* Resolve(Entry e) const;
  void* FindSlot(Entry e) const noexcept;

  DynamicLibrary library_;
  mutable std::array<std::atomic<void*>, kEntryCount> slots_{};
};

/// The address of `name` in the library: std::runtime_error "library is not loaded" without a
/// library, "could not find dynamic loading function {} in {}" (name, path) when it is missing.
void* ResolveGurobiSymbol(const LibGurobi& lib, const char* name);

/// The user's path: one trailing '/' or '\' removed; on success debug "Gurobi library loaded:
/// {}", else the warning "could not find the Gurobi library in the specified path: {}. Trying
/// to find the library in default paths" and the default search.
DynamicLibrary LoadGurobiFromPath(std::string path);
/// The default search, ending with debug "Gurobi library loaded: {}" or "Gurobi library not found".
DynamicLibrary FindGurobiInDefaultPaths();
/// Fills `library` with the first candidate (GurobiCandidatePaths) that loads.
void SearchGurobiDll(DynamicLibrary& library);
/// The candidates in search order: 9 below `home` when it is not empty after one trailing
/// separator is removed ("{home}/lib/libgurobi{file}.so"), then the 27 installation paths
/// ("/opt/gurobi{dir}/linux64/lib/libgurobi{file}.so").
std::vector<std::string> GurobiCandidatePaths(std::string home);

}  // namespace gurobi
