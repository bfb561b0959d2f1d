/*
 * Names graph topologies, stores graphs with flattened neighbour lists, and looks them up by
 * string key. A PhysicalGraph owns its arrays, while its adjacency spans point into one shared
 * neighbour buffer, and lookups hand out views of it. Graphs added at run time go into a
 * mutex-guarded cache; known graphs sit in a separate table that is filled once and read without a
 * lock.
 */
#include "tessra/embedding/physical_graph.hpp"

#include <array>
#include <mutex>

#include "tessra/runtime/enum_traits.hpp"
#include "tessra/runtime/log.hpp"

namespace tessra {

namespace {
// Indexed by type code plus one, so -1 gives "Unknown" and 4 gives "Zephyr".
constexpr std::array<std::string_view, 6> kGraphTypeNames{"Unknown", "Complete", "Kings",
                                                          "Chimera", "Pegasus",  "Zephyr"};
}  // namespace

std::string_view GraphTypeName(std::int32_t code) noexcept {
  if (code < -1 || code > 4) return {};
  return kGraphTypeNames[static_cast<std::size_t>(code + 1)];
}

// The search starts at code 0, so "Unknown" and unmatched text both end in -1.
std::int32_t GraphTopologyFromString(std::string_view text) noexcept {
  for (std::int32_t code = 0; code <= 4; ++code)
    if (MatchesNameIgnoringAsciiCase(text, kGraphTypeNames[static_cast<std::size_t>(code + 1)])) return code;
  return -1;
}

// Spans that point into neighbours stay valid here, because moving a vector hands over its heap
// buffer.
PhysicalGraph::PhysicalGraph(std::int32_t type, std::vector<std::uint32_t> shape, std::vector<std::uint32_t> nodes,
                             std::vector<NodePair> edges, std::vector<std::uint32_t> neighbours,
                             std::vector<std::span<const std::uint32_t>> adjacency)
    : type_(type),
      shape_(std::move(shape)),
      nodes_(std::move(nodes)),
      edges_(std::move(edges)),
      neighbours_(std::move(neighbours)),
      adjacency_(std::move(adjacency)) {}

namespace {
std::vector<std::uint32_t> Concatenated(const std::vector<std::vector<std::uint32_t>>& lists) {
  std::size_t total = 0;
  for (const auto& list : lists) total += list.size();
  std::vector<std::uint32_t> all;
  all.reserve(total);
  for (const auto& list : lists) all.insert(all.end(), list.begin(), list.end());
  return all;
}
// Lists of sizes 2, 0 and 3 give spans at offsets 0, 2 and 2; the order must match Concatenated.
std::vector<std::span<const std::uint32_t>> SpansInto(const std::vector<std::uint32_t>& all,
                                                      const std::vector<std::vector<std::uint32_t>>& lists) {
  std::vector<std::span<const std::uint32_t>> spans;
  spans.reserve(lists.size());
  const std::uint32_t* at = all.data();
  for (const auto& list : lists) {
    spans.emplace_back(at, list.size());
    at += list.size();
  }
  return spans;
}
}  // namespace

// SpansInto reads neighbours_, so that member must be declared before adjacency_, whatever order
// this list has.
PhysicalGraph::PhysicalGraph(std::int32_t type, std::vector<std::uint32_t> shape, std::vector<std::uint32_t> nodes,
                             std::vector<NodePair> edges, const std::vector<std::vector<std::uint32_t>>& adjacency)
    : type_(type),
      shape_(std::move(shape)),
      nodes_(std::move(nodes)),
      edges_(std::move(edges)),
      neighbours_(Concatenated(adjacency)),
      adjacency_(SpansInto(neighbours_, adjacency)) {}

PhysicalGraphView PhysicalGraph::View() const noexcept {
  return PhysicalGraphView{type_, shape_, nodes_, edges_, adjacency_};
}

namespace detail {
std::unique_lock<std::mutex> LockGraphCache(std::mutex& m) {
  // The hook must return with the mutex held, since the next line adopts the lock without
  // acquiring it.
  if (!m.try_lock()) ContendedLockHook(m);
  return std::unique_lock<std::mutex>(m, std::adopt_lock);
}
}  // namespace detail

std::optional<PhysicalGraphView> HardwareGraphCache::Find(std::string_view key) const {
  auto lock = detail::LockGraphCache(mutex_);
  // The view outlives the lock; the graph sits behind a pointer, so growth of the map does not
  // move it.
  if (auto it = graphs_.find(std::string(key)); it != graphs_.end()) return it->second->View();
  return std::nullopt;
}

std::pair<PhysicalGraphView, bool> HardwareGraphCache::TryEmplace(std::string_view key, PhysicalGraph&& graph) {
  // The graph is moved onto the heap before the lock: nothing but the insertion runs under it.
  auto owned = std::make_unique<const PhysicalGraph>(std::move(graph));
  // Declared after owned, so on a duplicate key the mutex is released before the rejected graph is
  // freed.
  auto lock = detail::LockGraphCache(mutex_);
  // The null placeholder is replaced under the same lock, so Find cannot see it. An existing key
  // keeps its first graph.
  auto [it, inserted] = graphs_.try_emplace(std::string(key), nullptr);
  if (inserted) it->second = std::move(owned);
  return {it->second->View(), inserted};
}

std::size_t HardwareGraphCache::Size() const {
  auto lock = detail::LockGraphCache(mutex_);
  return graphs_.size();
}

HardwareGraphCache& GlobalHardwareGraphCache() {
  // Never destroyed: views of its graphs may be read by code that runs during process exit.
  static HardwareGraphCache* cache = new HardwareGraphCache();
  return *cache;
}

std::span<const KnownHardwareGraph> BuiltInHardwareGraphs() noexcept { return {}; }

void InitKnownHardwareGraphs(KnownHardwareGraphTable& table, std::span<const KnownHardwareGraph> entries) {
  // For repeated keys the first entry wins.
  for (const auto& e : entries) table.try_emplace(std::string(e.key), e.view);
}

namespace {
KnownHardwareGraphTable& ProcessKnownGraphs() noexcept {
  static KnownHardwareGraphTable table;
  return table;
}
}  // namespace

void InitKnownHardwareGraphs() {
  static std::once_flag once;
  std::call_once(once, [] { InitKnownHardwareGraphs(ProcessKnownGraphs(), BuiltInHardwareGraphs()); });
}

// Does not trigger the fill, so InitKnownHardwareGraphs() has to finish before readers start.
const KnownHardwareGraphTable& KnownHardwareGraphs() noexcept { return ProcessKnownGraphs(); }

std::optional<PhysicalGraphView> FindKnownHardwareGraph(const KnownHardwareGraphTable& table, std::string_view key) {
  // Skips building a key string when there is nothing to search.
  if (table.empty()) return std::nullopt;
  if (auto it = table.find(std::string(key)); it != table.end()) return it->second;
  return std::nullopt;
}

}  // namespace tessra
