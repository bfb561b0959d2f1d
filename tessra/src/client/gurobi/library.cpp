// Loading the Gurobi library: the candidate search, the loaded library and its entry points.
#include "tessra/client/gurobi/library.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <stdexcept>

#include "tessra/runtime/format.hpp"
#include "tessra/runtime/log.hpp"

namespace gurobi {
namespace {

// Indexed by the numeric value of Entry, so the order here must match the enumerators. The entries
// are string literals, which is why data() can be handed on as a null-terminated name.
constexpr std::array<std::string_view, kEntryCount> kEntryNames{
    "GRBloadenv",     "GRBfreeenv",         "GRBgeterrormsg",      "GRBversion",         "GRBnewmodel",
    "GRBsetintparam", "GRBsetdblparam",     "GRBsetstrparam",      "GRBgetenv",          "GRBfreemodel",
    "GRBwrite",       "GRBoptimize",        "GRBtunemodel",        "GRBgetintattr",      "GRBgetdblattr",
    "GRBgetdblattrarray", "GRBgetcharattrarray", "GRBgetstrattrarray", "GRBsetdblattr", "GRBsetdblattrelement",
    "GRBaddqpterms",  "GRBaddconstr",       "GRBaddqconstr",       "GRBaddvars",         "GRBgettuneresult",
    "GRBcbget",       "GRBsetcallbackfunc", "GRBterminate",
};

/// One group of the version table: the library file's version and the installation
/// directories that ship it, newest first.
struct VersionGroup {
  // The number in the file name: 120 stands for libgurobi120.so.
  int file;
  // Directory numbers, as in /opt/gurobi1203; unused places at the end are zero.
  std::array<int, 4> dirs;
  // How many of dirs are filled. Looping over all four would add paths such as /opt/gurobi0.
  int count;
};
// The order is the search order: the first file that loads wins, so newer versions come first.
constexpr std::array<VersionGroup, 9> kVersionTable{{
    {120, {1203, 1202, 1201}, 3},
    {110, {1103, 1102, 1101, 1100}, 4},
    {100, {1002, 1001, 1000}, 3},
    {95, {952, 951, 950}, 3},
    {91, {912, 911, 910}, 3},
    {90, {903, 902, 901, 900}, 4},
    {81, {811, 810}, 2},
    {80, {801, 800}, 2},
    {75, {752, 751, 750}, 3},
}};

/// One trailing '/' or '\' removed.
void DropTrailingSeparator(std::string& s) {
  // "/opt/g//" keeps one slash, and "/" becomes empty.
  if (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
}

}  // namespace

std::string_view EntryName(Entry e) noexcept { return kEntryNames[static_cast<std::size_t>(e)]; }

// On failure the object keeps its former state, so the search can try one candidate after another
// on the same object. RTLD_NOW makes unresolved symbols fail here instead of at a later call, and
// RTLD_LOCAL keeps the library's symbols out of other libraries' lookups.
bool DynamicLibrary::Load(std::string path) {
  // The loader takes an empty name for the program itself, which is no library file.
  void* handle = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    tessra::Log(tessra::LogLevel::Debug, tessra::Format("failed to load library: {}", path));
    return false;
  }
  // The library is closed when the last share of the handle goes; function addresses taken from it
  // are dead after that.
  handle_ = std::shared_ptr<void>(handle, [](void* h) { dlclose(h); });
  path_ = std::move(path);
  return true;
}

// Callers check IsLoaded first: a null handle can make dlsym search the whole program instead of
// one library.
void* DynamicLibrary::Symbol(const char* name) const noexcept { return dlsym(handle_.get(), name); }

// Finding nothing is no error here; it surfaces when an environment is started or an entry point
// is resolved.
LibGurobi::LibGurobi() : library_(FindGurobiInDefaultPaths()) {}
LibGurobi::LibGurobi(std::string path) : library_(LoadGurobiFromPath(std::move(path))) {}

// The throwing lookup. Threads that resolve the same entry at once store the same address, so no
// lock is needed.
void* LibGurobi::Resolve(Entry e) const {
  void* p = ResolveGurobiSymbol(*this, kEntryNames[static_cast<std::size_t>(e)].data());
  slots_[static_cast<std::size_t>(e)].store(p, std::memory_order_release);
  return p;
}

// The quiet counterpart of Resolve: a missing symbol gives null, which is not remembered, so the
// next call looks again.
void* LibGurobi::FindSlot(Entry e) const noexcept {
  auto& slot = slots_[static_cast<std::size_t>(e)];
  void* p = slot.load(std::memory_order_acquire);
  if (p == nullptr && library_.IsLoaded()) {
    p = library_.Symbol(kEntryNames[static_cast<std::size_t>(e)].data());
    if (p != nullptr) slot.store(p, std::memory_order_release);
  }
  return p;
}

void* ResolveGurobiSymbol(const LibGurobi& lib, const char* name) {
  const DynamicLibrary& library = lib.Library();
  if (!library.IsLoaded()) throw std::runtime_error("library is not loaded");
  void* p = library.Symbol(name);
  if (p == nullptr)
    throw std::runtime_error(tessra::Format("could not find dynamic loading function {} in {}", name, library.Path()));
  return p;
}

// The path names the library file itself, not an installation directory. If it does not load, the
// default search takes over, so the result may be another version than the one asked for.
DynamicLibrary LoadGurobiFromPath(std::string path) {
  DropTrailingSeparator(path);
  DynamicLibrary library;
  if (library.Load(path)) {
    tessra::Log(tessra::LogLevel::Debug, tessra::Format("Gurobi library loaded: {}", path));
    return library;
  }
  tessra::Log(tessra::LogLevel::Warning,
              tessra::Format("could not find the Gurobi library in the specified path: {}. Trying to find the library "
                             "in default paths",
                             path));
  return FindGurobiInDefaultPaths();
}

DynamicLibrary FindGurobiInDefaultPaths() {
  DynamicLibrary library;
  SearchGurobiDll(library);
  if (library.IsLoaded())
    tessra::Log(tessra::LogLevel::Debug, tessra::Format("Gurobi library loaded: {}", library.Path()));
  else
    tessra::Log(tessra::LogLevel::Debug, "Gurobi library not found");
  return library;
}

std::vector<std::string> GurobiCandidatePaths(std::string home) {
  std::vector<std::string> out;
  // 9 candidates under home plus 27 fixed ones, the sum of the table's counts.
  out.reserve(36);
  DropTrailingSeparator(home);
  // Home candidates go first, so GUROBI_HOME wins over /opt. With "/opt/gurobi1203/linux64" the
  // first is /opt/gurobi1203/linux64/lib/libgurobi120.so.
  if (!home.empty())
    for (const VersionGroup& g : kVersionTable) out.push_back(tessra::Format("{}/lib/libgurobi{}.so", home, g.file));
  for (const VersionGroup& g : kVersionTable)
    for (int i = 0; i < g.count; ++i)
      out.push_back(tessra::Format("/opt/gurobi{}/linux64/lib/libgurobi{}.so", g.dirs[static_cast<std::size_t>(i)],
                                   g.file));
  return out;
}

// Stops at the first candidate that loads and leaves the library unloaded if none does. An unset
// GUROBI_HOME counts as empty.
void SearchGurobiDll(DynamicLibrary& library) {
  const char* home = std::getenv("GUROBI_HOME");
  for (std::string& candidate : GurobiCandidatePaths(home != nullptr ? home : ""))
    if (library.Load(std::move(candidate))) return;
}

}  // namespace gurobi
