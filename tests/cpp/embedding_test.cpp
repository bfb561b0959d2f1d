// Graph embedding: hardware graphs and their cache, the minor search, the clique layouts, the
// dispatch, the embedded polynomial and the majority vote.
#include "tessra/embedding/embedding.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <latch>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "poly_test_support.hpp"
#include "tessra/embedding/chains.hpp"
#include "tessra/embedding/clique_embedding.hpp"
#include "tessra/embedding/embed_poly.hpp"
#include "tessra/embedding/graph_generators.hpp"
#include "tessra/embedding/minor_embedding.hpp"
#include "tessra/runtime/format.hpp"
#include "tessra/runtime/thread_pool.hpp"

namespace tessra {
namespace {

using testing::Alloc;
using testing::MakeAllocator;
using testing::MapPoly;
using testing::TermList;
using testing::TermsOf;
// NaN compares unequal to itself, so expectations that hold it are tested with std::isnan and not
// with EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Writing the bound as i + 1 < n keeps n = 0 from wrapping around, as n - 1 would in unsigned
// arithmetic. Path(10) has 9 edges over 10 vertices; n = 0 and n = 1 give no edges.
GraphEdges Path(std::uint32_t n) {
  GraphEdges e;
  for (std::uint32_t i = 0; i + 1 < n; ++i) e.emplace_back(i, i + 1);
  return e;
}

// Takes the highest index plus one, so gaps count as vertices: {0, 1}, {3, 3}, {5, 6} gives 7
// although 2 and 4 occur in no edge. An empty list gives 0.
std::uint32_t VertexCount(const GraphEdges& e) {
  std::uint32_t n = 0;
  for (const auto& [a, b] : e) n = std::max(n, std::max(a, b) + 1);
  return n;
}

/// Records what the search reports.
struct Recorder : LocalInteraction {
  // Guards found while a search runs, because Seeded asks for four threads and reports may come
  // from more than one of them. The tests read found without the lock, after the search has
  // returned.
  std::mutex mutex;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> found;  // (try, total)
  void DisplayOutput(int, const std::string&) override {}
  void DisplayError(int, const std::string&) override {}
  // With Cancelled fixed at false, the stop time is the one way this recorder asks a search to end
  // early.
  bool TimedOut(SearchClock::time_point stop) const override { return SearchClock::now() >= stop; }
  bool Cancelled() const override { return false; }
  void FoundEmbedding(std::uint32_t t, std::uint64_t total, double) override {
    std::lock_guard lock(mutex);
    found.emplace_back(t, total);
  }
};

// Shared starting point for the search tests: four tries on four threads with a fixed seed. Tests
// that need another time-out or thread count change that field afterwards. Without io,
// interactions stays null and the search has to run without a receiver for its reports.
MinorEmbeddingParameters Seeded(std::uint64_t seed, std::shared_ptr<LocalInteraction> io = nullptr) {
  MinorEmbeddingParameters p;
  p.seed = seed;
  p.threads = 4;
  p.tries = 4;
  p.interactions = std::move(io);
  return p;
}

// ---- hardware graphs ----

TEST(HardwareGraph, TypeNamesAndTopologies) {
  // Code -1 has the name "Unknown", while codes outside the range on either side give an empty
  // name. In the other direction -1 is the answer for text that matches no topology; letter case
  // is ignored there, but a trailing space is not.
  EXPECT_EQ(GraphTypeName(-1), "Unknown");
  EXPECT_EQ(GraphTypeName(1), "Kings");
  EXPECT_EQ(GraphTypeName(4), "Zephyr");
  EXPECT_EQ(GraphTypeName(5), "");
  EXPECT_EQ(GraphTypeName(-2), "");
  EXPECT_EQ(GraphTopologyFromString("pEgAsUs"), 3);
  EXPECT_EQ(GraphTopologyFromString("kings"), 1);
  EXPECT_EQ(GraphTopologyFromString("Pegasus "), -1);
  EXPECT_EQ(GraphTopologyFromString(""), -1);
}

// A side of s gives 2s(s - 1) straight and 2(s - 1)^2 diagonal edges, together (s - 1)(4s - 2).
// For 512 that is 511 * 2046 = 1045506, for 2 it is 1 * 6 = 6, and a single node has none.
TEST(HardwareGraph, KingsGraphLayout) {
  struct Case {
    std::uint32_t side;
    std::size_t edges;
  } cases[] = {{512, 1045506}, {384, 587522}, {1, 0}, {2, 6}};
  for (const auto& c : cases) {
    const PhysicalGraph g = MakeKingsGraph(c.side);
    const PhysicalGraphView v = g.View();
    EXPECT_EQ(v.type, 1);
    EXPECT_EQ(v.nodes.size(), std::size_t{c.side} * c.side) << c.side;
    EXPECT_EQ(v.edges.size(), c.edges) << c.side;
    EXPECT_EQ(v.adjacency.size(), std::size_t{c.side} * c.side);
    // Each edge must appear in the lists of both its ends, so the list lengths add up to twice the
    // edge count.
    std::size_t listed = 0;
    for (auto list : v.adjacency) listed += list.size();
    EXPECT_EQ(listed, 2 * c.edges);
  }
  // Nodes are numbered row by row, y * 512 + x, so 513 is the diagonal neighbour of node 0 and 512
  // the one below it. The order of edges is part of the contract here: 512 comes last in the list
  // of node 0 because its edge follows the diagonal one.
  const PhysicalGraph g = MakeKingsGraph(512);
  const auto& e = g.Edges();
  EXPECT_EQ((std::vector<NodePair>(e.begin(), e.begin() + 4)),
            (std::vector<NodePair>{{0, 1}, {0, 513}, {1, 2}, {1, 514}}));
  EXPECT_EQ((std::vector<std::uint32_t>(g.Adjacency()[0].begin(), g.Adjacency()[0].end())),
            (std::vector<std::uint32_t>{1, 513, 512}));
  // No edge from the last column to the first.
  for (std::uint32_t y = 0; y < 512; ++y)
    for (std::uint32_t u : g.Adjacency()[y * 512 + 511]) EXPECT_NE(u % 512, 0u);
  // Node 511 is the corner at the end of the first row and has three neighbours; 513 lies in row
  // 1, column 1, and has all eight.
  EXPECT_EQ(g.Adjacency()[511].size(), 3u);
  EXPECT_EQ(g.Adjacency()[513].size(), 8u);
}

// The lists as the layout's rule builds them: per edge (i, j) in edge order, j appended to the
// list of i and then i to the list of j; the same again from the edges through the list form.
TEST(HardwareGraph, KingsGraphListsFollowTheEdgeOrder) {
  // The shapes cover a single node, one row, one column, the smallest block, and oblong and square
  // grids, where border handling could differ between rows and columns.
  const std::pair<std::uint32_t, std::uint32_t> shapes[] = {{1, 1}, {1, 5}, {5, 1}, {2, 2}, {3, 4}, {7, 5}, {6, 6}};
  for (const auto& [rows, cols] : shapes) {
    SCOPED_TRACE(Format("{} x {}", rows, cols));
    const PhysicalGraph g = MakeKingsGraph(rows, cols);
    std::vector<std::vector<std::uint32_t>> lists(std::size_t{rows} * cols);
    for (const auto& [i, j] : g.Edges()) {
      lists[i].push_back(j);
      lists[j].push_back(i);
    }
    ASSERT_EQ(g.Adjacency().size(), lists.size());
    for (std::size_t v = 0; v < lists.size(); ++v)
      EXPECT_EQ(std::vector<std::uint32_t>(g.Adjacency()[v].begin(), g.Adjacency()[v].end()), lists[v]) << v;
    // This constructor takes ready-made lists instead of the generator's own, and both ways must
    // give the same neighbours in the same order, not just the same sets.
    const PhysicalGraph copy(g.Type(), g.Shape(), g.Nodes(), g.Edges(), lists);
    for (std::size_t v = 0; v < lists.size(); ++v)
      EXPECT_TRUE(std::ranges::equal(copy.Adjacency()[v], g.Adjacency()[v])) << v;
  }
}

// For m = 3, n = 2, t = 4 the formula below gives 96 + 16 + 12 = 124 edges.
TEST(HardwareGraph, ChimeraGraphAndRemovedNodes) {
  const PhysicalGraph g = MakeChimeraGraph(3, 2, 4);
  // m n t^2 in cells, (m - 1) n t vertical and m (n - 1) t horizontal couplers.
  EXPECT_EQ(g.Edges().size(), 3u * 2 * 16 + 2u * 2 * 4 + 3u * 1 * 4);
  EXPECT_EQ(g.View().shape.size(), 3u);
  EXPECT_TRUE(std::is_sorted(g.Edges().begin(), g.Edges().end()));
  const std::uint32_t removed[] = {0, 5, 9999};
  const PhysicalGraph r = RemoveNodes(g.View(), removed);
  // Only two of the three listed numbers exist in this graph, so the node count falls by 2: the
  // number 9999 is ignored and is no error.
  EXPECT_EQ(r.Nodes().size(), g.Nodes().size() - 2);
  EXPECT_TRUE(r.Adjacency()[0].empty());
  // Removal leaves an empty list in the node's place. The adjacency keeps its length, so node
  // numbers still work as indices into it.
  EXPECT_EQ(r.Adjacency().size(), g.Adjacency().size());
  for (const auto& [a, b] : r.Edges()) EXPECT_TRUE(a != 0 && a != 5 && b != 0 && b != 5);
}

// Views borrow storage from their graph. A move has to hand over the same buffers, both the array
// of lists and the lists themselves, or a view taken before the move would point at freed memory.
// Copying during a move would change these addresses and fail here.
TEST(HardwareGraph, ViewsSurviveMovesOfTheirGraph) {
  PhysicalGraph g = MakeKingsGraph(3);
  const PhysicalGraphView before = g.View();
  PhysicalGraph moved = std::move(g);
  const PhysicalGraphView after = moved.View();
  EXPECT_EQ(before.adjacency.data(), after.adjacency.data());
  EXPECT_EQ(before.edges.data(), after.edges.data());
  EXPECT_EQ(before.adjacency[4].data(), after.adjacency[4].data());
}

TEST(HardwareGraphCache, StoresOnceAndNeverReplaces) {
  HardwareGraphCache cache;
  EXPECT_FALSE(cache.Find("a"));
  const auto [first, inserted] = cache.TryEmplace("a", MakeKingsGraph(2));
  EXPECT_TRUE(inserted);
  // The key is taken, so the 3 x 3 graph is dropped and the caller gets the stored 2 x 2 one. Its
  // 4 nodes and unchanged edge address show that earlier views stay valid. Keys are compared with
  // letter case.
  const auto [second, again] = cache.TryEmplace("a", MakeKingsGraph(3));
  EXPECT_FALSE(again);
  EXPECT_EQ(second.edges.data(), first.edges.data());
  EXPECT_EQ(second.nodes.size(), 4u);
  EXPECT_EQ(cache.Find("a")->edges.data(), first.edges.data());
  EXPECT_FALSE(cache.Find("A"));
  EXPECT_EQ(cache.Size(), 1u);
}

// Eight threads ask for the same key at once, and the builder may run only once, with all callers
// seeing the same stored graph. The latch lets them go together, so that they really compete for
// the first use.
TEST(HardwareGraphCache, ConcurrentFirstUsesBuildOnce) {
  HardwareGraphCache cache;
  std::atomic<int> builds{0};
  std::vector<PhysicalGraphView> views(8);
  {
    std::latch start(8);
    // The inner scope matters: leaving it joins the jthreads, so builds and views are complete
    // when they are read below. The latch is declared first and therefore outlives the threads.
    // Each thread writes its own element of views, which needs no lock.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        views[t] = cache.FindOrBuild("hitachi_solver_64", [&] {
          ++builds;
          return MakeKingsGraph(64);
        });
      });
  }
  EXPECT_EQ(builds.load(), 1);
  for (const auto& v : views) EXPECT_EQ(v.edges.data(), views[0].edges.data());
  // A failing build stores nothing.
  EXPECT_THROW(cache.FindOrBuild("bad", []() -> PhysicalGraph { throw std::runtime_error("no"); }), std::runtime_error);
  // The exception reaches the caller and the key stays free, so a later call can try to build
  // again.
  EXPECT_FALSE(cache.Find("bad"));
  EXPECT_EQ(&GlobalHardwareGraphCache(), &GlobalHardwareGraphCache());
}

// The lookup takes the key as a whole, including letter case and trailing spaces, and a prefix
// does not match. The view only borrows the arrays above it. It has three adjacency lists for two
// nodes, since lists are indexed by node number and may include numbers that are not in use.
TEST(KnownHardwareGraphs, ExactLookupOverATable) {
  static const std::uint32_t shape[] = {16};
  static const std::uint32_t nodes[] = {0, 1};
  static const NodePair edges[] = {{0, 1}};
  static const std::uint32_t n0[] = {1}, n1[] = {0};
  static const std::span<const std::uint32_t> adjacency[] = {n0, n1, {}};
  const PhysicalGraphView view{3, shape, nodes, edges, adjacency};
  const PhysicalGraphView other{4, {}, {}, {}, {}};
  const KnownHardwareGraph entries[] = {{"Advantage_system4;graph_id=01d07086e1", view},
                                        {"Advantage_system4;graph_id=01d07086e1", other}};
  KnownHardwareGraphTable table;
  InitKnownHardwareGraphs(table, entries);
  const auto hit = FindKnownHardwareGraph(table, "Advantage_system4;graph_id=01d07086e1");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->type, 3);  // the first entry of a key is kept
  EXPECT_EQ(hit->adjacency.size(), 3u);
  for (const char* miss :
       {"Advantage_system4", "advantage_system4;graph_id=01d07086e1", "Advantage_system4;graph_id=01d07086e1 "})
    EXPECT_FALSE(FindKnownHardwareGraph(table, miss)) << miss;
  // The module's own table holds no built-in graph.
  InitKnownHardwareGraphs();
  // The call without a table fills the module's own one, which must come out empty when there are
  // no built-in entries.
  EXPECT_TRUE(KnownHardwareGraphs().empty());
  EXPECT_TRUE(BuiltInHardwareGraphs().empty());
}

// ---- the minor search ----

TEST(MinorSearch, FindsValidEmbeddings) {
  const PhysicalGraph kings = MakeKingsGraph(16);
  const PhysicalGraph chimera = MakeChimeraGraph(4, 4, 4);
  std::vector<std::uint32_t> dead;
  // Takes out every seventh of the 128 nodes, from 0 to 126, which makes 19 nodes spread over the
  // cells.
  for (std::uint32_t v = 0; v < 128; v += 7) dead.push_back(v);
  const PhysicalGraph broken = RemoveNodes(chimera.View(), dead);
  GraphEdges isolated{{0, 1}, {3, 3}, {5, 6}};  // 2 and 4 have no edge, 3 only a self-loop
  // Leaves whose one neighbour is moved with them: a group move places some of them first.
  GraphEdges stars;
  // Two hubs, 0 and 7, are joined through vertex 6, which gives one tree of 12 vertices and 11
  // edges.
  for (std::uint32_t leaf = 1; leaf <= 6; ++leaf) stars.emplace_back(0, leaf);
  for (std::uint32_t leaf = 8; leaf <= 11; ++leaf) stars.emplace_back(7, leaf);
  stars.emplace_back(6, 7);
  struct Case {
    const char* name;
    GraphEdges source;
    const PhysicalGraph* target;
  } cases[] = {
      {"K8 into King's", CompleteGraphEdges(8), &kings},
      {"K8 into Chimera", CompleteGraphEdges(8), &chimera},
      {"K10 into broken Chimera", CompleteGraphEdges(10), &broken},
      {"cubic into King's", RandomCubicGraphEdges(30, 1), &kings},
      {"cubic into Chimera", RandomCubicGraphEdges(30, 2), &chimera},
      {"path into King's", Path(40), &kings},
      {"isolated vertices", isolated, &broken},
      {"stars into King's", stars, &kings},
  };
  for (const auto& c : cases) {
    // The search is random, so no particular chains are expected. CheckEmbedding returns a reason
    // when something is wrong and an empty optional when the chains are valid, hence EXPECT_FALSE.
    const auto found = FindMinorEmbedding(c.source, c.target->Edges(), Seeded(7));
    const auto why = CheckEmbedding(VertexCount(c.source), c.source, found, c.target->View());
    EXPECT_FALSE(why) << c.name << ": " << why.value_or("");
    for (const auto& chain : found)
      for (int v : chain) EXPECT_FALSE(c.target->Adjacency()[v].empty()) << c.name << " uses dead node " << v;
  }
}

// Each refusal is an empty result and not an exception. The cases differ in the limit they hit:
// the edge count, the vertex count, a search that runs out, and a target whose third node cannot
// be used.
TEST(MinorSearch, RefusesWhatCannotFit) {
  const PhysicalGraph kings3 = MakeKingsGraph(3);
  // K7 has 21 edges, the 3 x 3 King's graph 20: empty at once.
  EXPECT_TRUE(FindMinorEmbedding(CompleteGraphEdges(7), kings3.Edges(), Seeded(1)).empty());
  // 10 vertices, 9 nodes.
  EXPECT_TRUE(FindMinorEmbedding(Path(10), kings3.Edges(), Seeded(1)).empty());
  // K6 passes the counts but has no room in 9 nodes: the search gives up with nothing.
  EXPECT_TRUE(FindMinorEmbedding(CompleteGraphEdges(6), kings3.Edges(), Seeded(1)).empty());
  // A node that only has a self-loop is dead.
  const std::vector<NodePair> target{{0, 1}, {2, 2}};
  // Three vertices meet only two usable nodes here, because node 2 has no edge to another node.
  // Counting it would wrongly let the source through.
  EXPECT_TRUE(FindMinorEmbedding(GraphEdges{{0, 0}, {1, 1}, {2, 2}}, target, Seeded(1)).empty());
  EXPECT_TRUE(FindMinorEmbedding(GraphEdges{}, target, Seeded(1)).empty());
}

TEST(MinorSearch, TimeoutRules) {
  const PhysicalGraph kings = MakeKingsGraph(8);
  // NaN is in the list because it is neither above nor below zero: a test written as timeout <= 0
  // would accept it, so the rule has to be that the value is greater than zero.
  for (double s : {0.0, -1.0, kNaN}) {
    MinorEmbeddingParameters p = Seeded(1);
    p.timeout = std::chrono::duration<double>(s);
    try {
      FindMinorEmbedding(CompleteGraphEdges(4), kings.Edges(), p);
      ADD_FAILURE() << s;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "timeout must be positive");
    }
  }
  // The test comes first: even an empty source is refused.
  EXPECT_THROW(MinorEmbedding({}, kings.Edges(), std::chrono::duration<double>(0)), std::invalid_argument);
  const auto start = SearchClock::now();
  // An empty stop time means no limit. Infinity and 1e300 seconds do not fit the clock's integer
  // ticks, and converting them would overflow, so both have to be caught before the conversion. An
  // ordinary value is simply added to the start.
  EXPECT_FALSE(SearchStopTime(start, std::chrono::duration<double>(std::numeric_limits<double>::infinity())));
  EXPECT_FALSE(SearchStopTime(start, std::chrono::duration<double>(1e300)));
  EXPECT_EQ(SearchStopTime(start, std::chrono::duration<double>(2.0)), start + std::chrono::seconds(2));
  MinorEmbeddingParameters unlimited = Seeded(1);
  unlimited.timeout = std::chrono::duration<double>(std::numeric_limits<double>::infinity());
  EXPECT_FALSE(FindMinorEmbedding(CompleteGraphEdges(5), kings.Edges(), unlimited).empty());
  // A time-out that passes at once: nothing, or a valid embedding.
  MinorEmbeddingParameters tiny = Seeded(1);
  tiny.timeout = std::chrono::duration<double>(1e-9);
  const auto found = FindMinorEmbedding(CompleteGraphEdges(8), kings.Edges(), tiny);
  // Whether anything is found in a nanosecond depends on the machine, so both outcomes pass; a
  // half-finished embedding does not.
  if (!found.empty()) {
    EXPECT_FALSE(CheckEmbedding(8, CompleteGraphEdges(8), found, kings.View()));
  }
}

// The seed alone must decide the chains. The three runs differ in thread count and in whether a
// recorder listens, and neither may change the result. That rules out picking the winner by which
// thread finishes first.
TEST(MinorSearch, SeedGivesTheSameChainsAndShorteningNeverLengthens) {
  const PhysicalGraph chimera = MakeChimeraGraph(4, 4, 4);
  const GraphEdges source = CompleteGraphEdges(9);
  auto recorder = std::make_shared<Recorder>();
  const auto first = FindMinorEmbedding(source, chimera.Edges(), Seeded(42, recorder));
  MinorEmbeddingParameters one_thread = Seeded(42);
  one_thread.threads = 1;
  EXPECT_EQ(FindMinorEmbedding(source, chimera.Edges(), one_thread), first);
  EXPECT_EQ(FindMinorEmbedding(source, chimera.Edges(), Seeded(42)), first);
  // Per try, every report is shorter than the one before; the result is the shortest report.
  std::map<std::uint32_t, std::uint64_t> last;
  std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
  // Reports of different tries can interleave, so each is compared with the last one of its own
  // try. Within a try the total must fall strictly; an equal total should not be reported again.
  for (const auto& [t, total] : recorder->found) {
    if (last.count(t)) {
      EXPECT_LT(total, last[t]);
    }
    last[t] = total;
    best = std::min(best, total);
  }
  // The run that was recorded is the one that gave first, so the returned chains have to match the
  // shortest total seen over all tries.
  EXPECT_EQ(TotalChainLength(first), best);
}

TEST(MinorSearch, CliquesIntoKingsGridsStartFromTheLayout) {
  // Cliques that the King's layout holds are never longer than it, on square and oblong grids
  // and when the layout only just fits; the same chains for a seed on one thread and on four.
  const PhysicalGraph square = MakeKingsGraph(40), oblong = MakeKingsGraph(13, 30), tight = MakeKingsGraph(11);
  // The layout for n vertices fills a block of n - 1 by n - 1 nodes. K14 therefore needs all 13
  // rows of the oblong grid, and K12 takes up the whole 11 x 11 grid.
  struct Case {
    const char* name;
    std::uint32_t n;
    const PhysicalGraph* target;
  } cases[] = {{"K16 into 40 x 40", 16, &square}, {"K14 into 13 x 30", 14, &oblong}, {"K12 into 11 x 11", 12, &tight}};
  for (const auto& c : cases) {
    const GraphEdges source = CompleteGraphEdges(c.n);
    MinorEmbeddingParameters p = Seeded(5);
    // Without a limit the search ends by its own rules. A time-out could cut the two runs at
    // different points, and the comparison between four threads and one would then depend on the
    // machine.
    p.timeout = std::chrono::duration<double>(std::numeric_limits<double>::infinity());
    const auto found = FindMinorEmbedding(source, c.target->Edges(), p);
    const auto why = CheckEmbedding(c.n, source, found, c.target->View());
    EXPECT_FALSE(why) << c.name << ": " << why.value_or("");
    // The layout uses each node of its block once, so (n - 1)^2 is its total length: 225 for K16.
    // The search may improve on that but not exceed it.
    EXPECT_LE(TotalChainLength(found), std::uint64_t{c.n - 1} * (c.n - 1)) << c.name;
    p.threads = 1;
    EXPECT_EQ(FindMinorEmbedding(source, c.target->Edges(), p), found) << c.name;
  }
  // A grid with a dead node in every 6 x 6 block holds no complete 7 x 7 block: K8 is searched
  // for from scratch and still found.
  const PhysicalGraph kings = MakeKingsGraph(24);
  std::vector<std::uint32_t> dead;
  for (std::uint32_t y = 3; y < 24; y += 6)
    for (std::uint32_t x = 3; x < 24; x += 6) dead.push_back(y * 24 + x);
  // Dead rows and columns are 3, 9, 15 and 21. Seven consecutive rows or columns include one of
  // them, so each 7 x 7 block holds a dead node and the layout for K8 fits nowhere.
  const PhysicalGraph broken = RemoveNodes(kings.View(), dead);
  const auto found = FindMinorEmbedding(CompleteGraphEdges(8), broken.Edges(), Seeded(3));
  EXPECT_FALSE(CheckEmbedding(8, CompleteGraphEdges(8), found, broken.View()));
}

// This entry takes only the graphs and a time-out, so it runs with default parameters. The default
// thread count must stay between 1 and 8, whatever the machine offers.
TEST(MinorSearch, SystemEntryUsesTheLog) {
  testing::CaptureMessages capture;
  const PhysicalGraph kings = MakeKingsGraph(6);
  const auto found = MinorEmbedding(CompleteGraphEdges(4), kings.Edges(), std::chrono::duration<double>(10));
  EXPECT_FALSE(CheckEmbedding(4, CompleteGraphEdges(4), found, kings.View()));
  EXPECT_TRUE(capture.logs.empty());  // no progress messages unless asked for
  EXPECT_GE(DefaultMinorSearchThreads(), 1u);
  EXPECT_LE(DefaultMinorSearchThreads(), 8u);
}

// ---- clique layouts ----

TEST(CliqueEmbedding, KingsLayout) {
  // With five columns, the chains for n = 4 are the top row 0, 1, 2 and three pairs through the
  // rows below. Together they cover the 3 x 3 block once. One or two vertices need no block and
  // take single nodes.
  const PhysicalGraph g = MakeKingsGraph(5);
  const PhysicalGraphView v = g.View();
  EXPECT_EQ(CliqueEmbedKings(1, v), (CliqueChains{{0}}));
  EXPECT_EQ(CliqueEmbedKings(2, v), (CliqueChains{{0}, {1}}));
  EXPECT_EQ(CliqueEmbedKings(3, v), (CliqueChains{{0, 1}, {5}, {6}}));
  EXPECT_EQ(CliqueEmbedKings(4, v), (CliqueChains{{0, 1, 2}, {5, 11}, {6, 10}, {7, 12}}));
  const PhysicalGraph big = MakeKingsGraph(12);
  // The loop starts at 3 because two vertices use two nodes, which does not fit the (n - 1)^2
  // formula. It ends at 13, the largest clique for a side of 12; 14 would need 13 rows and is
  // refused after the loop.
  for (std::uint32_t n = 3; n <= 13; ++n) {
    const CliqueChains chains = CliqueEmbedKings(n, big.View());
    EXPECT_FALSE(CheckEmbedding(n, CompleteGraphEdges(n), chains, big.View())) << n;
    EXPECT_EQ(TotalChainLength(chains), std::uint64_t{n - 1} * (n - 1)) << n;
  }
  EXPECT_TRUE(CliqueEmbedKings(14, big.View()).empty());
}

// The shorter side sets the limit: four rows carry at most five vertices, however many columns
// there are. The layout also needs both shape entries, since it cannot tell rows from columns with
// one.
TEST(CliqueEmbedding, KingsRefusals) {
  const PhysicalGraph wide = MakeKingsGraph(4, 9);
  EXPECT_FALSE(CliqueEmbedKings(5, wide.View()).empty());
  EXPECT_TRUE(CliqueEmbedKings(6, wide.View()).empty());  // 5 rows needed, 4 there
  const PhysicalGraph g = MakeKingsGraph(6);
  PhysicalGraphView no_shape = g.View();
  no_shape.shape = no_shape.shape.first(1);
  EXPECT_TRUE(CliqueEmbedKings(3, no_shape).empty());
  // A missing node inside the block refuses; one outside does not matter.
  const std::uint32_t inside[] = {8}, outside[] = {35};
  // With six columns, node 8 is row 1, column 2, inside the 3 x 3 block for four vertices; node 35
  // is the far corner. The temporary graph lives until the end of the full expression, so its view
  // is valid during the call.
  EXPECT_TRUE(CliqueEmbedKings(4, RemoveNodes(g.View(), inside).View()).empty());
  EXPECT_FALSE(CliqueEmbedKings(4, RemoveNodes(g.View(), outside).View()).empty());
  const std::uint32_t first[] = {1};
  // Small cliques check their nodes too: two vertices use nodes 0 and 1, and node 1 is gone.
  EXPECT_TRUE(CliqueEmbedKings(2, RemoveNodes(g.View(), first).View()).empty());
}

// Each of the three searches needs its own number of shape entries: three for Chimera, one for
// Pegasus and two for Zephyr. A shorter shape returns an empty result before the hook is looked
// at. With enough entries, a null hook is an error and not an empty clique.
TEST(CliqueEmbedding, VendorSearchesGoThroughTheHook) {
  const PhysicalGraph g = MakeChimeraGraph(2, 2, 4);
  PhysicalGraphView two = g.View();
  two.shape = two.shape.first(2);
  PhysicalGraphView none = g.View();
  none.shape = {};
  // Too short a shape is no clique, and nothing is asked.
  EXPECT_TRUE(CliqueEmbedChimera(4, two).empty());
  EXPECT_TRUE(CliqueEmbedPegasus(4, none).empty());
  EXPECT_TRUE(CliqueEmbedZephyr(4, none).empty());
  // The hook is global state, so its old value is kept here and put back at the end; otherwise
  // later tests would run with this test's stand-alone lambda.
  auto* const saved = detail::VendorCliqueSearch;
  detail::VendorCliqueSearch = nullptr;
  EXPECT_THROW(CliqueEmbedChimera(4, g.View()), std::runtime_error);
  // A lambda that captures nothing can become a plain function pointer, and it may still use a
  // static local. Because the list survives between runs in one process, it is cleared before use.
  static std::vector<std::string> calls;
  calls.clear();
  detail::VendorCliqueSearch = [](std::string_view constructor, std::size_t entries, std::uint32_t n,
                                  const PhysicalGraphView&) {
    calls.push_back(Format("{} {} {}", constructor, entries, n));
    return CliqueChains(n, std::vector<std::uint32_t>{0});
  };
  EXPECT_EQ(CliqueEmbedChimera(3, g.View()).size(), 3u);
  EXPECT_EQ(CliqueEmbedPegasus(2, g.View()).size(), 2u);
  EXPECT_EQ(CliqueEmbedZephyr(1, two).size(), 1u);
  // Each entry reads constructor, shape entries, clique size. The graph has three shape entries,
  // yet Pegasus reports 1: the number passed on is what the topology needs, not what the view
  // offers.
  EXPECT_EQ(calls, (std::vector<std::string>{"chimera_graph 3 3", "pegasus_graph 1 2", "zephyr_graph 2 1"}));
  detail::VendorCliqueSearch = saved;
}

// ---- the dispatch ----

enum class Outcome { Chains, CliqueFailure, MinorFailure, OtherError, BadTimeout };

// Builds a scripted step that returns the given chains or throws the chosen error. It keeps its
// own copy of the chains and can outlive the arguments. Clique and minor failures have their own
// exception types, which is how the dispatch can tell "does not fit" from other errors.
std::function<Chains()> Step(Outcome o, Chains chains) {
  return [o, chains]() -> Chains {
    switch (o) {
      case Outcome::Chains:
        return chains;
      case Outcome::CliqueFailure:
        throw CliqueEmbeddingError("no clique");
      case Outcome::MinorFailure:
        throw MinorEmbeddingError("no minor");
      case Outcome::OtherError:
        throw std::runtime_error("other");
      case Outcome::BadTimeout:
        throw std::invalid_argument("timeout must be positive");
    }
    return {};
  };
}

// Default tries the clique first and turns to the minor search only after a clique failure;
// another clique error goes straight to the caller. Parallel needs both outcomes, so a bad
// time-out surfaces there even when the clique succeeded, whereas Default returns the clique. An
// unknown method value behaves like Default.
TEST(EmbeddingDispatch, MethodByOutcome) {
  const Chains clique{{0}, {1, 2}};      // total 3
  const Chains minor{{5}, {6, 7}, {8}};  // total 4
  const Chains short_minor{{5}, {6}};    // total 2
  using O = Outcome;
  using M = EmbeddingMethod;
  constexpr const char* kBoth =
      "both clique and minor embeddings failed: the problem size may be too large to embed in the target graph";
  // Exactly one of expected and error is set in each row. A null minor_chains means the usual
  // minor result of total 4, which loses to the clique's 3; the row with short_minor, total 2,
  // lets the minor search win.
  struct Case {
    M method;
    O clique;
    O minor;
    const Chains* expected;  // null: the error text
    const char* error;
    const Chains* minor_chains = nullptr;
  } cases[] = {
      {M::Minor, O::Chains, O::Chains, &minor, nullptr},
      {M::Minor, O::Chains, O::MinorFailure, nullptr, "no minor"},
      {M::Minor, O::Chains, O::BadTimeout, nullptr, "timeout must be positive"},
      {M::Clique, O::Chains, O::MinorFailure, &clique, nullptr},
      {M::Clique, O::CliqueFailure, O::Chains, nullptr, "no clique"},
      {M::Default, O::Chains, O::BadTimeout, &clique, nullptr},
      {M::Default, O::CliqueFailure, O::Chains, &minor, nullptr},
      {M::Default, O::CliqueFailure, O::MinorFailure, nullptr, kBoth},
      {M::Default, O::CliqueFailure, O::BadTimeout, nullptr, "timeout must be positive"},
      {M::Default, O::OtherError, O::Chains, nullptr, "other"},
      {static_cast<M>(7), O::CliqueFailure, O::Chains, &minor, nullptr},
      {M::Parallel, O::Chains, O::Chains, &clique, nullptr},
      {M::Parallel, O::Chains, O::Chains, &short_minor, nullptr, &short_minor},
      {M::Parallel, O::Chains, O::MinorFailure, &clique, nullptr},
      {M::Parallel, O::CliqueFailure, O::Chains, &minor, nullptr},
      {M::Parallel, O::CliqueFailure, O::MinorFailure, nullptr, kBoth},
      {M::Parallel, O::Chains, O::BadTimeout, nullptr, "timeout must be positive"},
      {M::Parallel, O::Chains, O::OtherError, nullptr, "other"},
      {M::Parallel, O::OtherError, O::Chains, nullptr, "other"},
  };
  for (const auto& c : cases) {
    // The minor step comes first and the clique step second. Both are the same kind of callable,
    // so swapping them would still compile and only the results would change.
    const EmbeddingSteps steps{Step(c.minor, c.minor_chains ? *c.minor_chains : minor), Step(c.clique, clique)};
    const std::string label = Format("method {} clique {} minor {}", static_cast<int>(c.method),
                                     static_cast<int>(c.clique), static_cast<int>(c.minor));
    try {
      const Chains got = EmbedGraphDispatch(c.method, steps);
      // Reaching this line means nothing was thrown; a row that expects an error has a null
      // expected and stops here, before the pointer is used.
      ASSERT_NE(c.expected, nullptr) << label;
      EXPECT_EQ(got, *c.expected) << label;
    } catch (const std::exception& e) {
      ASSERT_NE(c.error, nullptr) << label << ": " << e.what();
      EXPECT_STREQ(e.what(), c.error) << label;
    }
  }
}

TEST(EmbeddingDispatch, ParallelTiesGoToMinor) {
  // Both results have a total length of 2, so only the tie rule decides. The minor step is the
  // first one and returns b.
  const Chains a{{0, 1}}, b{{2, 3}};
  EXPECT_EQ(EmbedGraphDispatch(EmbeddingMethod::Parallel, {Step(Outcome::Chains, b), Step(Outcome::Chains, a)}), b);
}

// Shrinks the global pool to one worker to provoke the deadlock that occurs when a task waits for
// work that no thread is free to run. The pool is set back to full size at the end, since other
// tests share it.
TEST(EmbeddingDispatch, ParallelOnABusyOrOneWorkerPoolReturns) {
  GlobalThreadPool.WaitAndReset(1);
  const Chains chains{{4}};
  // The clique step fails on purpose, so the chains can come only from the minor step, and getting
  // them proves that it ran.
  const EmbeddingSteps steps{Step(Outcome::Chains, chains), Step(Outcome::CliqueFailure, {})};
  // Inside a pool task: the only worker is the caller.
  auto inside = GlobalThreadPool.SubmitAll(
      std::vector<std::function<Chains()>>{[&] { return EmbedGraphDispatch(EmbeddingMethod::Parallel, steps); }});
  EXPECT_EQ(inside[0].get(), chains);
  // The only worker busy: the caller runs the minor step itself.
  std::promise<void> release;
  // The future is shared because std::function needs a copyable callable, and a plain std::future
  // can only be moved.
  auto busy = GlobalThreadPool.SubmitAll(std::vector<std::function<int()>>{[f = release.get_future().share()] {
    f.wait();
    return 0;
  }});
  // The worker is released only after this call. A dispatch that waited for the pool to run its
  // minor step would hang here for good.
  EXPECT_EQ(EmbedGraphDispatch(EmbeddingMethod::Parallel, steps), chains);
  release.set_value();
  // Waits until the blocking task has ended before the pool is reset.
  busy[0].get();
  GlobalThreadPool.WaitAndReset(HardwareConcurrency);
}

// The flags force one order: the clique step waits until a worker has begun the minor step, then
// throws, and only then may the minor step go on. The error must still leave the dispatch after
// the minor task has finished, because that task uses flags that belong to this function.
TEST(EmbeddingDispatch, ACliqueErrorLeavesAfterTheMinorTask) {
  std::atomic<bool> minor_started{false}, minor_done{false}, clique_thrown{false};
  EmbeddingSteps steps;
  steps.minor = [&]() -> Chains {
    minor_started = true;
    while (!clique_thrown) std::this_thread::yield();
    // Gives a dispatch that does not wait enough time to return early, so that minor_done would
    // still be false in the last check.
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    minor_done = true;
    return {{1}};
  };
  steps.clique = [&]() -> Chains {
    while (!minor_started) std::this_thread::yield();  // a worker holds the minor task
    clique_thrown = true;
    throw std::runtime_error("clique broke");
  };
  EXPECT_THROW(EmbedGraphDispatch(EmbeddingMethod::Parallel, steps), std::runtime_error);
  EXPECT_TRUE(minor_done);
}

TEST(EmbeddingDispatch, RealSteps) {
  const PhysicalGraph kings = MakeKingsGraph(6);
  const GraphEdges k4 = CompleteGraphEdges(4);
  const auto secs = [](double s) { return std::chrono::duration<double>(s); };
  // With no variables there is nothing to embed, and the result is empty before the zero time-out
  // is looked at.
  EXPECT_TRUE(EmbedGraph(k4, 0, kings.View(), EmbeddingMethod::Minor, secs(0)).empty());
  // Clique (and Default when the clique exists) never reach the time-out test.
  EXPECT_EQ(EmbedGraph(k4, 4, kings.View(), EmbeddingMethod::Clique, secs(0)), CliqueEmbedKings(4, kings.View()));
  EXPECT_EQ(EmbedGraph(k4, 4, kings.View(), EmbeddingMethod::Default, secs(-1)), CliqueEmbedKings(4, kings.View()));
  // Both of these methods run the minor search, so the zero time-out is refused, even though
  // Parallel also has a clique that fits.
  for (auto m : {EmbeddingMethod::Minor, EmbeddingMethod::Parallel}) {
    try {
      EmbedGraph(k4, 4, kings.View(), m, secs(0));
      ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "timeout must be positive");
    }
  }
  // Minor pads to the variable count; without a clique search the type is refused.
  const Chains padded = EmbedGraph(k4, 6, kings.View(), EmbeddingMethod::Minor, secs(10));
  // An assertion and not an expectation, because the next lines index up to chain 5. Variables 4
  // and 5 occur in no edge and get empty chains; the first four are checked on their own.
  ASSERT_EQ(padded.size(), 6u);
  EXPECT_TRUE(padded[4].empty() && padded[5].empty());
  EXPECT_FALSE(CheckEmbedding(4, k4, Chains(padded.begin(), padded.begin() + 4), kings.View()));
  // Only the type of this copied view changes. Default then refuses it with the type error
  // although the time-out is also bad, so the type is tested first. The minor search does not
  // depend on the type and accepts the same view.
  PhysicalGraphView complete = kings.View();
  complete.type = static_cast<std::int32_t>(GraphType::Complete);
  try {
    EmbedGraph(k4, 4, complete, EmbeddingMethod::Default, secs(0));
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "not supported graph type for embedding");
  }
  EXPECT_EQ(EmbedGraph(k4, 4, complete, EmbeddingMethod::Minor, secs(10)).size(), 4u);
  // Parallel on King's: both searches run; the minor search wins ties and shorter totals.
  const Chains parallel = EmbedGraph(k4, 4, kings.View(), EmbeddingMethod::Parallel, secs(10));
  EXPECT_FALSE(CheckEmbedding(4, k4, parallel, kings.View()));
  // The clique layout for four vertices has a total of (4 - 1)^2 = 9, and the shorter result wins,
  // so Parallel cannot return more.
  EXPECT_LE(TotalChainLength(parallel), 9u);
  // A model without edges needs no chains, even from the minor search.
  EXPECT_EQ(EmbedGraph({}, 3, kings.View(), EmbeddingMethod::Minor, secs(10)), Chains(3));
  // K9 fails both ways: its layout would need 8 x 8 nodes, and its 36 edges exceed the 20 of the 3
  // x 3 grid.
  try {
    EmbedGraph(CompleteGraphEdges(9), 9, MakeKingsGraph(3).View(), EmbeddingMethod::Default, secs(10));
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "both clique and minor embeddings failed: the problem size may be too large to embed in the target "
                 "graph");
  }
}

// ---- polynomials ----

TEST(PolyToEdges, OnePairPerTerm) {
  // A constant gives no pair, a linear term gives its variable paired with itself, and so does the
  // square of an integer variable. The compressed form follows the same rule: three terms with one
  // constant make two pairs.
  const Alloc a = MakeAllocator(4);
  EXPECT_TRUE(PolyToEdges(MapPoly(a, {{{}, 3.0}})).empty());
  EXPECT_EQ(PolyToEdges(MapPoly(a, {{{0}, 1.0}, {{0, 1}, 2.0}})), (GraphEdges{{0, 0}, {0, 1}}));
  EXPECT_EQ(PolyToEdges(testing::CompressedPoly(a, {{{2, 3}, 1.0}, {{1}, 1.0}, {{}, 4.0}})).size(), 2u);
  const Alloc ints = MakeAllocator(4, VariableType::Integer);
  EXPECT_EQ(PolyToEdges(MapPoly(ints, {{{3, 3}, 1.0}})), (GraphEdges{{3, 3}}));
  // The valid linear term ahead of the cubic one does not help: one term of high order refuses the
  // whole polynomial.
  try {
    PolyToEdges(MapPoly(a, {{{0}, 1.0}, {{0, 1, 2}, 1.0}}));
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "high-order polynomial cannot be converted to graph edges");
  }
}

TEST(EmbedPoly, PartExamples) {
  const PhysicalGraph g = MakeKingsGraph(2, 3);  // 0 - 1 - 2 / 3 - 4 - 5, all adjacent pairs
  const PhysicalGraphView v = g.View();
  const Alloc bin = MakeAllocator(3), spin = MakeAllocator(3, VariableType::Ising);
  // In the binary rows the chain coupling -s0*s1 is rewritten with s = 2x - 1, which gives
  // -4*x0*x1 + 2*x0 + 2*x1 and a constant that is not kept. The linear 3.0 is split over two
  // nodes, so each gets 1.5 + 2 = 3.5. Ising variables take -1 directly. A negative or NaN factor
  // gives the same result as 1.
  struct Case {
    const char* name;
    Alloc alloc;
    TermList terms;
    Chains chains;
    double factor;
    TermList expected;
  } cases[] = {
      {"constant only", bin, {{{}, 2.5}}, {}, 1.0, {{{}, 2.5}}},
      {"one coupler", bin, {{{0, 1}, 4.0}}, {{0}, {1}}, 1.0, {{{0, 1}, 4.0}}},
      {"chain of two, binary", bin, {{{0}, 3.0}}, {{0, 1}}, 1.0, {{{0}, 3.5}, {{1}, 3.5}, {{0, 1}, -4.0}}},
      {"chain of two, Ising", spin, {{{0}, 3.0}}, {{0, 1}}, 1.0, {{{0}, 1.5}, {{1}, 1.5}, {{0, 1}, -1.0}}},
      {"negative factor", bin, {{{0}, 3.0}}, {{0, 1}}, -5.0, {{{0}, 3.5}, {{1}, 3.5}, {{0, 1}, -4.0}}},
      {"NaN factor", bin, {{{0}, 3.0}}, {{0, 1}}, kNaN, {{{0}, 3.5}, {{1}, 3.5}, {{0, 1}, -4.0}}},
      // sqrt(16 / 2) > 1: the chain couplings carry 2.828.
      {"strength from the terms",
       bin,
       {{{0, 1}, 4.0}},
       {{0, 3}, {1}},
       1.0,
       {{{0, 1}, 2.0},
        {{1, 3}, 2.0},
        {{0}, 2 * std::sqrt(8.0)},
        {{3}, 2 * std::sqrt(8.0)},
        {{0, 3}, -4 * std::sqrt(8.0)}}},
  };
  for (const auto& c : cases) {
    const Poly out = EmbedPoly(MapPoly(c.alloc, c.terms), v, c.chains, c.factor, 1.0);
    const auto got = TermsOf(out);
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (const auto& [key, coef] : c.expected) {
      // Terms are looked up by key, so their order does not matter. The size check above makes
      // sure that no extra term, such as a leftover constant, goes unnoticed.
      const auto it = std::find_if(got.begin(), got.end(), [&](const auto& t) { return t.first == key; });
      ASSERT_NE(it, got.end()) << c.name;
      EXPECT_NEAR(it->second, coef, 1e-12) << c.name;
    }
    // Variables of the result are node numbers, so their count is the highest node in use plus
    // one. Chains {0, 3} and {1} need 4 variables although node 2 is unused.
    std::uint32_t m = 0;
    for (const auto& chain : c.chains)
      for (auto node : chain) m = std::max(m, node + 1);
    ASSERT_TRUE(out.Allocator());
    EXPECT_EQ(out.Allocator()->VariableCount(), m) << c.name;
    // The constant-only row has no chains and so no variable 0 whose type could be compared.
    if (m > 0) {
      EXPECT_EQ(out.Allocator()->TypeOf(0), c.alloc->TypeOf(0)) << c.name;
    }
  }
}

// The two messages separate the causes: kPoly for a polynomial of the wrong degree or variable
// type, kMap for chains that cannot carry it. On the path graph nodes 0 and 3 share no edge, so a
// coupler between them has nowhere to go.
TEST(EmbedPoly, Refusals) {
  const PhysicalGraph g = MakeKingsGraph(1, 4);  // a path 0 - 1 - 2 - 3
  const PhysicalGraphView v = g.View();
  const Alloc bin = MakeAllocator(3);
  auto mixed = std::make_shared<VariableAllocator>();
  mixed->AddVariable(VariableType::Binary);
  mixed->AddVariable(VariableType::Ising);
  const Alloc ints = MakeAllocator(2, VariableType::Integer);
  constexpr const char* kPoly = "poly must be a quadratic polynomial only in binary or Ising variables";
  constexpr const char* kMap = "map does not have a valid mapping for the input polynomial";
  // The last row uses a node number close to the 32-bit limit. It has to be compared with the
  // graph before it serves as an index or as the size of the result.
  struct Case {
    const char* name;
    Poly poly;
    Chains chains;
    const char* error;
  } cases[] = {
      {"mixed types", MapPoly(mixed, {{{0, 1}, 1.0}}), {{0}, {1}}, kPoly},
      {"integer", MapPoly(ints, {{{0}, 1.0}}), {{0}}, kPoly},
      {"cubic", MapPoly(bin, {{{0, 1, 2}, 1.0}}), {{0}, {1}, {2}}, kPoly},
      {"chains not adjacent", MapPoly(bin, {{{0, 1}, 1.0}}), {{0}, {3}}, kMap},
      {"linear term without chain", MapPoly(bin, {{{1}, 1.0}}), {{0}, {}}, kMap},
      {"linear term beyond the chains", MapPoly(bin, {{{2}, 1.0}}), {{0}}, kMap},
      {"node beyond the graph", MapPoly(bin, {{{0}, 1.0}}), {{0xFFFFFFF0u}}, kMap},
  };
  for (const auto& c : cases) {
    try {
      EmbedPoly(c.poly, v, c.chains, 1.0, 1.0);
      ADD_FAILURE() << c.name;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.error) << c.name;
    }
  }
}

TEST(EmbedPolyOnGraph, EndToEndOnKingsGraph) {
  const PhysicalGraph g = MakeKingsGraph(8);
  const Alloc spin = MakeAllocator(5, VariableType::Ising);
  TermList terms{{{}, 1.0}};
  // Couples each pair of the five variables once, which makes the source a K5 with 5 * 4 / 2 = 10
  // edges; the constant adds none.
  for (std::uint32_t i = 0; i < 5; ++i)
    for (std::uint32_t j = i + 1; j < 5; ++j) terms.push_back({{i, j}, -1.0});
  const Poly p = MapPoly(spin, terms);
  for (auto method : {EmbeddingMethod::Default, EmbeddingMethod::Minor, EmbeddingMethod::Parallel}) {
    const EmbeddedModel e = EmbedPolyOnGraph(p, g.View(), EmbeddingOptions{method, 10.0, 1.0});
    EXPECT_EQ(e.edges.size(), 10u);
    EXPECT_FALSE(CheckEmbedding(5, e.edges, e.chains, g.View()));
    // Every quadratic term of the embedded polynomial lies on a coupler.
    for (const auto& [key, c] : e.poly)
      if (key.size() == 2) {
        // Looks for the second node in the first one's list. This covers couplers inside chains as
        // well as those between chains.
        const auto list = g.Adjacency()[key[0]];
        EXPECT_NE(std::find(list.begin(), list.end(), key[1]), list.end());
      }
    // All nodes up: every variable reads 1 and no chain is broken.
    const std::vector<double> sample(e.poly.Allocator()->VariableCount(), 1.0);
    // Chains index the sample by node number, so the sample needs one value for each variable of
    // the embedded polynomial, including nodes that no chain uses.
    const UnembeddedSample u = UnembedByMajorityVote(sample, e.chains);
    EXPECT_EQ(u.values, std::vector<double>(5, 1.0));
    EXPECT_EQ(u.chain_break_fraction, 0.0);
  }
  // A constant alone: no edges, no search, only the constant.
  const EmbeddedModel c = EmbedPolyOnGraph(MapPoly(spin, {{{}, 2.0}}), g.View(), EmbeddingOptions{});
  EXPECT_TRUE(c.edges.empty());
  EXPECT_TRUE(c.chains.empty());
  EXPECT_EQ(TermsOf(c.poly), (TermList{{{}, 2.0}}));
  // The clients' twin takes its variable count from the caller.
  const EmbeddedModel m = EmbedModelOnGraph(MapPoly(spin, {{{}, 2.0}}), 3, g.View(), EmbeddingOptions{});
  // The polynomial has no term that would show its size, so the three chains come from the
  // argument. The call above returned none for the same constant.
  EXPECT_EQ(m.chains.size(), 3u);
}

// ---- majority vote ----

TEST(MajorityVote, PartExamplesWithoutInventedValues) {
  // Only values close to 1, 0 or -1 vote; 0.5 and NaN are skipped, and a chain without votes
  // yields NaN. In a tie between 1 and the lower side, 1 wins. The result is a node's own value
  // and is not rounded, as 1e-11 shows. A chain counts as broken when 1 meets 0 or -1; a mix of 0
  // and -1 alone does not.
  struct Case {
    std::vector<double> values;  // the chain's node values
    double expected;             // NaN: no value
    bool broken;
  } cases[] = {
      {{1, 0, 0}, 0, true},
      {{1, 1, 0}, 1, true},
      {{1, 0}, 1, true},
      {{-1, -1, 1}, -1, true},
      {{-1, 1}, 1, true},
      {{0, 0}, 0, false},
      {{1}, 1, false},
      {{}, kNaN, false},
      {{1 + 1e-11, 1e-11, 1e-11}, 1e-11, true},
      {{0.5, 0.5}, kNaN, false},
      {{kNaN, kNaN}, kNaN, false},
      {{kNaN, 0}, 0, false},
      {{0.5, 1}, 1, false},
      {{0, -1, -1}, -1, false},
      {{-1, 0}, 0, false},
      {{-0.0, 1, -0.0}, 0, true},
      {{1, 1e-11, 1}, 1, true},
  };
  for (const auto& c : cases) {
    std::vector<std::uint32_t> chain(c.values.size());
    // Position i of the chain is node i, so the row's values serve directly as the sample. With a
    // single chain the break fraction can only be 0 or 1.
    for (std::uint32_t i = 0; i < chain.size(); ++i) chain[i] = i;
    const UnembeddedSample u = UnembedByMajorityVote(c.values, {chain});
    ASSERT_EQ(u.values.size(), 1u);
    if (std::isnan(c.expected))
      EXPECT_TRUE(std::isnan(u.values[0])) << ::testing::PrintToString(c.values);
    else
      EXPECT_EQ(u.values[0], c.expected) << ::testing::PrintToString(c.values);
    EXPECT_EQ(u.chain_break_fraction, c.broken ? 1.0 : 0.0) << ::testing::PrintToString(c.values);
  }
  const std::vector<double> sample{1, 0, 1, 1};
  // The first chain reads 1 and 0 and is broken, the last reads 1 and 1. The empty chain is not
  // broken but still counts in the divisor, hence one third.
  EXPECT_DOUBLE_EQ(UnembedByMajorityVote(sample, {{0, 1}, {}, {2, 3}}).chain_break_fraction, 1.0 / 3.0);
  const UnembeddedSample none = UnembedByMajorityVote(sample, {});
  EXPECT_TRUE(none.values.empty());
  // Without chains the fraction is 0 and not the NaN that 0 / 0 would give.
  EXPECT_EQ(none.chain_break_fraction, 0.0);
  try {
    // The sample has four values, so node 4 is the first index past its end.
    UnembedByMajorityVote(sample, {{0, 4}});
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "invalid embedding map");
  }
}

}  // namespace
}  // namespace tessra
