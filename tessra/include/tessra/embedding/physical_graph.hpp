#pragma once
// Hardware graphs: the non-owning view every embedding routine reads (PhysicalGraphView), the
// owned graph behind a view (PhysicalGraph), the process-wide cache of owned graphs and the
// read-only table of built-in graphs. The storage behind a handed-out view lives until the
// process ends: cache entries are never replaced, moved out of or freed.

#include <boost/unordered/unordered_flat_map.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessra {

/// Graph type codes; the clique searches dispatch on Kings to Zephyr.
enum class GraphType : std::int32_t { Unknown = -1, Complete = 0, Kings = 1, Chimera = 2, Pegasus = 3, Zephyr = 4 };

/// "Unknown", "Complete", "Kings", "Chimera", "Pegasus", "Zephyr" for -1 to 4; "" for any other code.
std::string_view GraphTypeName(std::int32_t code) noexcept;
/// The vendor's topology name, ASCII letters folded to lower case, as a code: "complete" 0,
/// "kings" 1, "chimera" 2, "pegasus" 3, "zephyr" 4; any other text -1.
std::int32_t GraphTopologyFromString(std::string_view text) noexcept;

using NodePair = std::pair<std::uint32_t, std::uint32_t>;

/// A hardware graph as five read-only sequences; copied by value, owns nothing.
struct PhysicalGraphView {
  std::int32_t type = static_cast<std::int32_t>(GraphType::Unknown);
  /// The topology's size parameters.
  std::span<const std::uint32_t> shape;
  /// The ids of the working nodes.
  std::span<const std::uint32_t> nodes;
  /// One pair of node ids per coupler.
  std::span<const NodePair> edges;
  /// One neighbour list per node id of the topology's index range (empty for a missing node).
  std::span<const std::span<const std::uint32_t>> adjacency;
};

/// An owned hardware graph. Every adjacency list lies in one array (a span per node id into
/// it), so a graph of a million nodes takes a handful of allocations. The view and the spans
/// point into the vectors' heap storage, never into the object, so a moved graph keeps every
/// view of it valid.
class PhysicalGraph {
 public:
  /// Moves the vectors in and copies each adjacency list into the one array. O(node ids + lists).
  PhysicalGraph(std::int32_t type, std::vector<std::uint32_t> shape, std::vector<std::uint32_t> nodes,
                std::vector<NodePair> edges, const std::vector<std::vector<std::uint32_t>>& adjacency);
  PhysicalGraph(PhysicalGraph&&) noexcept = default;
  PhysicalGraph& operator=(PhysicalGraph&&) noexcept = default;
  PhysicalGraph(const PhysicalGraph&) = delete;
  PhysicalGraph& operator=(const PhysicalGraph&) = delete;

  std::int32_t Type() const noexcept { return type_; }
  const std::vector<std::uint32_t>& Shape() const noexcept { return shape_; }
  const std::vector<std::uint32_t>& Nodes() const noexcept { return nodes_; }
  const std::vector<NodePair>& Edges() const noexcept { return edges_; }
  /// One neighbour list per node id.
  std::span<const std::span<const std::uint32_t>> Adjacency() const noexcept { return adjacency_; }
  /// A view of this graph's storage.
  PhysicalGraphView View() const noexcept;

 private:
  // The King's graph is written straight into the one array.
  friend PhysicalGraph MakeKingsGraph(std::uint32_t rows, std::uint32_t cols);
  /// Moves the vectors in; `adjacency` holds one span per node id into `neighbours` (moving a
  /// vector keeps its storage). Nothing is checked.
  PhysicalGraph(std::int32_t type, std::vector<std::uint32_t> shape, std::vector<std::uint32_t> nodes,
                std::vector<NodePair> edges, std::vector<std::uint32_t> neighbours,
                std::vector<std::span<const std::uint32_t>> adjacency);

  std::int32_t type_;
  std::vector<std::uint32_t> shape_;
  std::vector<std::uint32_t> nodes_;
  std::vector<NodePair> edges_;
  std::vector<std::uint32_t> neighbours_;
  std::vector<std::span<const std::uint32_t>> adjacency_;
};

/// Graph name to owned graph, under one mutex. Entries are added, never replaced or removed,
/// and no caller code (no Python) runs under the mutex except a C++ builder (FindOrBuild).
class HardwareGraphCache {
 public:
  /// The stored graph's view, or none.
  std::optional<PhysicalGraphView> Find(std::string_view key) const;
  /// Stores `graph` unless the key is present; the view of the stored graph (the earlier one
  /// when the key was present, `graph` then being dropped) and whether this call stored it.
  std::pair<PhysicalGraphView, bool> TryEmplace(std::string_view key, PhysicalGraph&& graph);
  /// Lookup, else build() -> PhysicalGraph and store, as one step towards other threads: a
  /// graph is built once per key. An exception of build() leaves the cache unchanged.
  template <class Build>
  PhysicalGraphView FindOrBuild(std::string_view key, Build&& build);
  std::size_t Size() const;

 private:
  using Map = boost::unordered_flat_map<std::string, std::unique_ptr<const PhysicalGraph>>;
  mutable std::mutex mutex_;
  Map graphs_;
};

/// The process-wide cache (D-Wave solver identities, the Hitachi client's King's graphs).
HardwareGraphCache& GlobalHardwareGraphCache();

/// One entry of a built-in graph table: its key and a view of constant data.
struct KnownHardwareGraph {
  std::string_view key;
  PhysicalGraphView view;
};

using KnownHardwareGraphTable = boost::unordered_flat_map<std::string, PhysicalGraphView>;

/// The graphs compiled into the module: none. The working graphs of vendor systems are data no
/// formula gives; until they are supplied, clients read them from the vendor's package.
std::span<const KnownHardwareGraph> BuiltInHardwareGraphs() noexcept;
/// Inserts the entries in order (a repeated key keeps its first view).
void InitKnownHardwareGraphs(KnownHardwareGraphTable& table, std::span<const KnownHardwareGraph> entries);
/// Fills the process-wide table from BuiltInHardwareGraphs(), once; called at module load.
void InitKnownHardwareGraphs();
/// The process-wide table; read-only once the module has loaded, so read without a lock.
const KnownHardwareGraphTable& KnownHardwareGraphs() noexcept;
/// The entry whose key equals `key` byte for byte, or none.
std::optional<PhysicalGraphView> FindKnownHardwareGraph(const KnownHardwareGraphTable& table, std::string_view key);

// ---------------------------------------------------------------------------------------------

namespace detail {
/// Locks a cache mutex without holding the interpreter lock while it blocks.
std::unique_lock<std::mutex> LockGraphCache(std::mutex& m);
}  // namespace detail

template <class Build>
PhysicalGraphView HardwareGraphCache::FindOrBuild(std::string_view key, Build&& build) {
  auto lock = detail::LockGraphCache(mutex_);
  std::string k(key);
  if (auto it = graphs_.find(k); it != graphs_.end()) return it->second->View();
  auto graph = std::make_unique<const PhysicalGraph>(build());
  const PhysicalGraphView view = graph->View();
  graphs_.emplace(std::move(k), std::move(graph));
  return view;
}

}  // namespace tessra
