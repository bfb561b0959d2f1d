/*
 * Builds, transforms, iterates and merges a compressed row form of polynomial terms, in which the
 * largest index, the sentinel, marks an absent variable. BuildQuadCsr turns blocks of packed keys
 * into a form: it ranks the rows and columns in use, counts terms per row, scatters them, sums
 * duplicates and packs the rows. MergeQuadCsrMany adds finished forms by grouping their rows and
 * merging each group twice, once to count and once to fill. Both drop sums that count as zero,
 * keep the sentinel row last even when it is empty, and add coefficients in input order so that
 * results don't depend on scheduling.
 */
#include "tessra/poly/quad_csr.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <queue>

#include "tessra/poly/tolerance.hpp"
#include "tessra/runtime/thread_pool.hpp"

namespace tessra::detail {

// ---- the form ----

QuadCsr QuadCsr::Empty(std::uint32_t sentinel) {
  // Even a form without entries has its sentinel row, so it has one row and the two offsets 0, 0.
  QuadCsr f;
  f.rows.push_back(sentinel);
  f.offsets.assign(2, 0);
  f.sentinel = sentinel;
  return f;
}

namespace {

// Copies a trivially copyable array.
template <class T>
void CopyArray(MiVector<T>& to, const MiVector<T>& from) {
  to.resize(from.size());
  // The check keeps a possibly null data pointer of an empty array away from memcpy.
  if (!from.empty()) std::memcpy(to.data(), from.data(), from.size() * sizeof(T));
}

// A copy of the form with each coefficient replaced by op(c); empty when some result counts as
// zero.
template <class Op>
std::optional<QuadCsr> TransformCoefficients(const QuadCsr& in, Op op) {
  const std::size_t n = in.coefficients.size();
  QuadCsr f;
  f.coefficients.resize(n);
  const double* src = in.coefficients.data();
  double* dst = f.coefficients.data();
  // The test is accumulated without an early exit.
  bool zero = false;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = op(src[i]);
    dst[i] = v;
    zero |= CountsAsZero(v);
  }
  // Dropping an entry would change the row layout, which this function only copies, so it gives up
  // instead. Testing before the copies means a failed transform costs no index arrays.
  if (zero) return std::nullopt;
  CopyArray(f.rows, in.rows);
  CopyArray(f.offsets, in.offsets);
  CopyArray(f.columns, in.columns);
  f.sentinel = in.sentinel;
  return f;
}

}  // namespace

std::optional<QuadCsr> QuadCsr::Negated() const {
  return TransformCoefficients(*this, [](double c) { return -c; });
}
std::optional<QuadCsr> QuadCsr::Scaled(double x) const {
  return TransformCoefficients(*this, [x](double c) { return c * x; });
}
std::optional<QuadCsr> QuadCsr::Divided(double x) const {
  return TransformCoefficients(*this, [x](double c) { return c / x; });
}

QuadCsr::const_iterator::const_iterator(const QuadCsr* form, std::uint64_t k) noexcept : form_(form), k_(k) {
  const std::uint64_t entries = form->EntryCount();
  const std::uint64_t rows = form->RowCount();
  // Leading empty rows are skipped so that row_ names the row that holds entry 0. Without entries
  // the scan runs to the row count and nothing is loaded.
  if (k == 0) {
    row_ = 0;
    while (row_ < rows && form->offsets[row_ + 1] == 0) ++row_;
  } else {
    // The row r with offsets[r] <= k < offsets[r + 1].
    const auto it = std::upper_bound(form->offsets.begin(), form->offsets.begin() + static_cast<std::ptrdiff_t>(rows), k);
    // Taking the last row that starts at or before k also skips empty rows: with offsets 0, 2, 2,
    // 5 and k = 2 this gives row 2, not the empty row 1.
    row_ = static_cast<std::uint64_t>(it - form->offsets.begin()) - 1;
  }
  if (k_ < entries) Load();
}

QuadCsr::const_iterator& QuadCsr::const_iterator::operator++() noexcept {
  ++k_;
  const std::uint64_t rows = form_->RowCount();
  while (row_ < rows && form_->offsets[row_ + 1] <= k_) ++row_;
  // Past the last entry there is no row or column to decode, so term_ keeps its old value.
  if (k_ < form_->EntryCount()) Load();
  return *this;
}

void QuadCsr::const_iterator::Load() noexcept {
  // Keys aren't stored in the form, so each step decodes one and overwrites the previous term.
  term_.first = DecodeEntryKey(form_->rows[row_], form_->columns[k_], form_->sentinel);
  term_.second = form_->coefficients[k_];
}

// ---- index sets ----

RankedIndexSet::RankedIndexSet(std::uint32_t universe, Mode mode) : universe_(universe), mode_(mode) {
  // A bitset holds one bit per index, to be marked later. With all members present nothing is
  // stored and the count is known at once.
  if (mode == Mode::Bitset) {
    words_.assign((std::size_t{universe} + 63) / 64, 0);
    prefix_.assign(words_.size(), 0);
  } else {
    count_ = universe;
  }
}

void RankedIndexSet::Finalize() {
  if (mode_ == Mode::AllMembers) return;
  std::uint32_t sum = 0;
  for (std::size_t w = 0; w < words_.size(); ++w) {
    // prefix_[w] is the number of members in the words before w: words with 3, 0 and 5 bits set
    // give 0, 3, 3 and a count of 8. A later Mark would leave these numbers stale, so marking must
    // be finished first.
    prefix_[w] = sum;
    sum += static_cast<std::uint32_t>(__builtin_popcountll(words_[w]));
  }
  count_ = sum;
}

std::vector<std::uint32_t> RankedIndexSet::Members() const {
  std::vector<std::uint32_t> out;
  out.reserve(count_);
  if (mode_ == Mode::AllMembers) {
    for (std::uint32_t i = 0; i < universe_; ++i) out.push_back(i);
    return out;
  }
  // Each round takes the lowest set bit and then clears it, so members come out ascending and the
  // position of a member equals its rank. Bit 3 of word 1 is index 67.
  for (std::size_t w = 0; w < words_.size(); ++w)
    for (std::uint64_t bits = words_[w]; bits != 0; bits &= bits - 1)
      out.push_back(static_cast<std::uint32_t>(64 * w + static_cast<std::size_t>(__builtin_ctzll(bits))));
  return out;
}

HierarchicalBitset::HierarchicalBitset(std::uint32_t bits) {
  // At least one word is needed even for zero bits, because the loop below ends only when a level
  // has exactly one word.
  std::size_t words = std::max<std::size_t>(1, (std::size_t{bits} + 63) / 64);
  level_starts_.push_back(0);
  for (;;) {
    // Each level has one bit per word of the level below. For 10000 bits the levels have 157, 3
    // and 1 words, so level_starts_ becomes 0, 157, 160, 161.
    level_starts_.push_back(level_starts_.back() + static_cast<std::uint32_t>(words));
    if (words == 1) break;
    words = (words + 63) / 64;
  }
  words_.assign(level_starts_.back(), 0);
}

// ---- building from staged terms ----

namespace {

constexpr std::uint64_t kTermsPerTask = kCheapItemsPerPiece;

// Runs action(task, key, coefficient) over every term, the terms cut into m contiguous chunks
// of ceil(T / m), one per task index, on the pool.
template <class Action>
void RunTermPhase(std::span<const QuadTermBlock> blocks, const std::vector<std::uint64_t>& offsets, std::uint64_t T,
                  std::size_t m, const Action& action) {
  // The chunks depend only on T and m, so two phases run with the same m give each task the same
  // terms. The scatter phase relies on this. Rounding up can leave trailing tasks idle: T = 5 and
  // m = 4 give chunks of 2, 2, 1 and 0 terms.
  const std::uint64_t k = (T + m - 1) / m;
  ParallelFor(0, m, m, [&](std::size_t tb, std::size_t te) {
    for (std::size_t task = tb; task < te; ++task) {
      std::uint64_t pos = std::min<std::uint64_t>(task * k, T);
      const std::uint64_t stop = std::min<std::uint64_t>(task * k + k, T);
      if (pos >= stop) continue;
      // Finds the block that holds term pos, passing over empty blocks: with offsets 0, 4, 4, 9
      // and pos = 4 it is block 2.
      std::size_t b = static_cast<std::size_t>(std::upper_bound(offsets.begin(), offsets.end(), pos) - offsets.begin()) - 1;
      while (pos < stop) {
        // A chunk may span several blocks, so each round stops at the end of the block or of the
        // chunk, whichever comes first.
        const std::uint64_t block_end = std::min(offsets[b + 1], stop);
        const std::uint64_t* keys = blocks[b].keys.data();
        const double* coefs = blocks[b].coefficients.data();
        for (std::uint64_t i = pos - offsets[b], e = block_end - offsets[b]; i < e; ++i) action(task, keys[i], coefs[i]);
        pos = block_end;
        ++b;
      }
    }
  });
}

struct BuildState {
  std::span<const QuadTermBlock> blocks;
  std::vector<std::uint64_t> offsets;
  std::uint64_t T = 0;
  RankedIndexSet row_set, column_set;
  // R and Q are the numbers of ranked rows and columns, and n is the number of tasks for the
  // counting, scattering and merging phases.
  std::uint32_t R = 0, Q = 0;
  std::size_t n = 1;
};

// Counting, scattering and merging, with the rank of an index given by RowRank / ColumnRank.
template <bool kBitset>
QuadCsr BuildWithSets(BuildState& st, std::uint32_t sentinel) {
  const std::uint32_t R = st.R;
  const std::size_t n = st.n;
  const RankedIndexSet& rows = st.row_set;
  const RankedIndexSet& cols = st.column_set;
  // Without a bitset every index up to the sentinel is a member, so an index is its own rank.
  auto row_rank = [&rows](std::uint32_t r) { return kBitset ? rows.Rank(r) : r; };
  auto column_rank = [&cols](std::uint32_t c) { return kBitset ? cols.Rank(c) : c; };

  // Counting. Each task's counters start on a cache line of their own: with few rows the
  // tasks would otherwise write the same lines.
  const std::size_t stride = (std::size_t{R} + 15) / 16 * 16;
  std::vector<std::uint32_t> counts(n * stride, 0);
  RunTermPhase(st.blocks, st.offsets, st.T, n, [&](std::size_t task, std::uint64_t key, double) {
    ++counts[task * stride + row_rank(PackedRow(key))];
  });

  // Row offsets and per-task write positions.
  QuadCsr out;
  out.sentinel = sentinel;
  out.offsets.resize(std::size_t{R} + 1);
  std::vector<std::uint64_t> positions(n * stride);
  std::uint64_t sum = 0;
  // Within a row the tasks get consecutive ranges in task order, which is input order. If two
  // tasks count 2 and 1 terms in row 0 and 0 and 3 in row 1, task 1 starts at 2 in row 0 and at 3
  // in row 1, and the offsets are 0, 3, 6.
  for (std::uint32_t r = 0; r < R; ++r) {
    out.offsets[r] = sum;
    for (std::size_t t = 0; t < n; ++t) {
      positions[t * stride + r] = sum;
      sum += counts[t * stride + r];
    }
  }
  out.offsets[R] = sum;
  counts = {};

  // Scattering: the entries of each row in input order.
  out.columns.resize(st.T);
  out.coefficients.resize(st.T);
  std::uint32_t* col_out = out.columns.data();
  double* coef_out = out.coefficients.data();
  // This must use the same task count as the counting phase, since each task writes just the slots
  // it counted. Those ranges are disjoint, so no locking is needed.
  RunTermPhase(st.blocks, st.offsets, st.T, n, [&](std::size_t task, std::uint64_t key, double c) {
    const std::uint64_t p = positions[task * stride + row_rank(PackedRow(key))]++;
    // Columns are held as ranks until the merge below, which lets the accumulator be sized by the
    // columns in use.
    col_out[p] = column_rank(PackedColumn(key));
    coef_out[p] = c;
  });
  positions = {};

  // Merging: rows claimed 64 at a time; each row's duplicates summed in input order from 0.0.
  std::vector<std::uint32_t> column_list;
  if constexpr (kBitset) column_list = cols.Members();
  std::vector<std::uint32_t> kept(R, 0);
  std::atomic<std::uint32_t> next_row{0};
  const std::uint32_t Q = st.Q;
  const std::uint64_t* offs = out.offsets.data();
  ParallelFor(0, n, n, [&](std::size_t tb, std::size_t te) {
    for (std::size_t task = tb; task < te; ++task) {
      // The accumulator and marks are created for the first row that needs them and reused by the
      // task. Between rows every accumulator slot must be 0.0 again.
      std::vector<double> acc;
      std::optional<HierarchicalBitset> marks;
      for (;;) {
        // Relaxed order is enough because the counter only hands out disjoint row ranges. Claiming
        // small ranges on demand evens out rows of very different lengths.
        const std::uint32_t first = next_row.fetch_add(64, std::memory_order_relaxed);
        if (first >= R) break;
        const std::uint32_t last = std::min<std::uint32_t>(first + 64, R);
        for (std::uint32_t r = first; r < last; ++r) {
          const std::uint64_t b = offs[r], e = offs[r + 1];
          if (b == e) continue;
          // The row is rewritten in place. The cursor never passes the entry being read, and in
          // the summing branch all entries have been read before the first write.
          std::uint64_t cursor = b;
          auto emit = [&](std::uint32_t q, double x) {
            if (CountsAsZero(x)) return;
            col_out[cursor] = kBitset ? column_list[q] : q;
            coef_out[cursor] = x;
            ++cursor;
          };
          // Strictly ascending columns hold no duplicates and are already in column order.
          std::uint64_t ascending = b + 1;
          while (ascending < e && col_out[ascending - 1] < col_out[ascending]) ++ascending;
          if (ascending == e) {
            // Adding to 0.0 gives the same value as the summing branch would for a column that
            // occurs once.
            for (std::uint64_t i = b; i < e; ++i) emit(col_out[i], 0.0 + coef_out[i]);
          } else {
            if (!marks) {
              acc.assign(Q, 0.0);
              marks.emplace(Q);
            }
            // Entries (5, 1), (2, 3), (5, 4) become (2, 3) and (5, 5), where the first number is a
            // column rank.
            for (std::uint64_t i = b; i < e; ++i) {
              const std::uint32_t q = col_out[i];
              marks->Set(q);
              acc[q] += coef_out[i];
            }
            marks->Drain([&](std::uint32_t q) {
              const double x = acc[q];
              // Only the slots that were touched are reset, so a short row doesn't pay for
              // clearing all Q of them.
              acc[q] = 0.0;
              emit(q, x);
            });
          }
          kept[r] = static_cast<std::uint32_t>(cursor - b);
        }
      }
    }
  });

  // Compaction: empty rows go, except the sentinel row. The kept entries are copied into
  // arrays of their exact size, row ranges in parallel, which frees the T-sized scatter arrays.
  std::vector<std::uint32_t> row_list = rows.Members();
  QuadCsr result;
  result.sentinel = sentinel;
  std::vector<std::uint32_t> kept_rows;
  kept_rows.reserve(R);
  result.offsets.reserve(std::size_t{R} + 1);
  std::uint64_t E = 0;
  for (std::uint32_t k = 0; k < R; ++k) {
    // The sentinel is the largest index and always a member, so its row has rank R - 1 and stays
    // even with no entries.
    if (kept[k] == 0 && k + 1 != R) continue;
    kept_rows.push_back(k);
    result.rows.push_back(row_list[k]);
    result.offsets.push_back(E);
    E += kept[k];
  }
  result.offsets.push_back(E);
  // The rows left out above hold no entries, so their removal shifts no entry and the new offsets
  // still fit the old arrays.
  if (E == st.T) {
    // Nothing was summed or dropped: the scatter arrays are the result's, entry for entry.
    result.columns = std::move(out.columns);
    result.coefficients = std::move(out.coefficients);
    return result;
  }
  result.columns.resize(E);
  result.coefficients.resize(E);
  ParallelFor(0, kept_rows.size(), n, [&](std::size_t b, std::size_t e) {
    for (std::size_t j = b; j < e; ++j) {
      const std::uint32_t k = kept_rows[j];
      if (kept[k] == 0) continue;
      // The row moves from its scatter position, which still has gaps after dropped entries, to
      // its packed position. Target ranges of different rows don't overlap.
      const std::uint64_t from = out.offsets[k], to = result.offsets[j];
      std::memcpy(result.columns.data() + to, col_out + from, kept[k] * sizeof(std::uint32_t));
      std::memcpy(result.coefficients.data() + to, coef_out + from, kept[k] * sizeof(double));
    }
  });
  return result;
}

}  // namespace

QuadCsr BuildQuadCsr(std::span<const QuadTermBlock> blocks, std::uint32_t sentinel) {
  BuildState st;
  st.blocks = blocks;
  st.offsets.resize(blocks.size() + 1);
  st.offsets[0] = 0;
  // offsets[k] is the number of the first term of block k among all terms, and the last offset is
  // the total T.
  for (std::size_t k = 0; k < blocks.size(); ++k) st.offsets[k + 1] = st.offsets[k] + blocks[k].keys.size();
  st.T = st.offsets.back();
  const std::uint64_t T = st.T;

  const std::size_t f = PoolPieces(T, kTermsPerTask);

  const std::uint32_t U = sentinel + 1;
  // Ranking pays off when there are fewer than four terms per possible index. With sentinel 999
  // the bitsets are used below 4000 terms; from there on every index counts as a member.
  const bool bitset = T < 4 * std::uint64_t{U};
  const auto mode = bitset ? RankedIndexSet::Mode::Bitset : RankedIndexSet::Mode::AllMembers;
  st.row_set = RankedIndexSet(U, mode);
  st.column_set = RankedIndexSet(U, mode);
  if (bitset) {
    RunTermPhase(blocks, st.offsets, T, f, [&](std::size_t, std::uint64_t key, double) {
      st.row_set.Mark(PackedRow(key));
      st.column_set.Mark(PackedColumn(key));
    });
    // The sentinel row must exist even when no term lies in it, and it has to be marked before the
    // ranks are computed.
    st.row_set.Mark(sentinel);
    st.row_set.Finalize();
    st.column_set.Finalize();
  }
  st.R = st.row_set.Count();
  st.Q = st.column_set.Count();
  // Each task needs about R counters, so limiting tasks to T / (R + 1) keeps all the counters
  // together below T. With T = 100000 and R = 999 at most 100 tasks run, and there is always at
  // least one.
  st.n = static_cast<std::size_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(T / (std::uint64_t{st.R} + 1), f)));
  return bitset ? BuildWithSets<true>(st, sentinel) : BuildWithSets<false>(st, sentinel);
}

// ---- merging forms ----

namespace {

// One source row of a merged row: its entries, read with the input's sentinel mapped to S.
struct SourceRun {
  // Both pointers refer into an input form, which must stay alive and unchanged during the merge.
  const std::uint32_t* cols;
  const double* coefs;
  std::uint64_t size;
  std::uint32_t from;  // the input's own sentinel
};

struct MergeOutput {
  std::uint32_t* cols;
  double* coefs;
};

// The entries that merging the runs yields; written to out when kFill. The count pass and the
// fill pass run this same code, so the count always equals what the fill writes.
template <bool kFill>
std::uint64_t MergeRuns(const SourceRun* runs, std::size_t k, std::uint32_t S, MergeOutput out) {
  // Mapping keeps a run ascending as long as S lies above every ordinary index, which the merges
  // below depend on.
  auto column = [S](const SourceRun& r, std::uint64_t i) { return r.cols[i] == r.from ? S : r.cols[i]; };
  std::uint64_t written = 0;
  auto write = [&](std::uint32_t c, double x) {
    if constexpr (kFill) {
      out.cols[written] = c;
      out.coefs[written] = x;
    }
    ++written;
  };
  // A single run is taken over without a zero test, so it relies on its stored coefficients not
  // counting as zero.
  if (k == 1) {
    const SourceRun& r = runs[0];
    if constexpr (kFill)
      for (std::uint64_t i = 0; i < r.size; ++i) write(column(r, i), r.coefs[i]);
    return r.size;
  }
  if (k == 2) {
    const SourceRun &a = runs[0], &b = runs[1];
    std::uint64_t i = 0, j = 0;
    while (i < a.size && j < b.size) {
      const std::uint32_t ca = column(a, i), cb = column(b, j);
      if (ca < cb) {
        write(ca, a.coefs[i++]);
      } else if (cb < ca) {
        write(cb, b.coefs[j++]);
      } else {
        const double s = a.coefs[i++] + b.coefs[j++];
        // Terms that cancel are left out in the count pass as well as in the fill pass.
        if (!CountsAsZero(s)) write(ca, s);
      }
    }
    for (; i < a.size; ++i) write(column(a, i), a.coefs[i]);
    for (; j < b.size; ++j) write(column(b, j), b.coefs[j]);
    return written;
  }
  // Three or more runs: repeated scans, switching to a heap when the scans find few shared
  // columns (checked after 32 scans and each doubling, armed when k > 2L). cur[r] is the column
  // of run r's current entry, kNone when the run is exhausted.
  constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  constexpr std::size_t kInlineRuns = 16;
  std::uint64_t pos_inline[kInlineRuns];
  std::uint32_t cur_inline[kInlineRuns];
  std::vector<std::uint64_t> pos_heap;
  std::vector<std::uint32_t> cur_heap;
  std::uint64_t* pos = pos_inline;
  std::uint32_t* cur = cur_inline;
  if (k > kInlineRuns) {
    pos_heap.resize(k);
    cur_heap.resize(k);
    pos = pos_heap.data();
    cur = cur_heap.data();
  }
  for (std::size_t r = 0; r < k; ++r) {
    pos[r] = 0;
    cur[r] = runs[r].size > 0 ? column(runs[r], 0) : kNone;
  }
  // L is the bit width of k, for example 5 for k = 20. k is at least 1 here, because each merged
  // row comes from at least one source row.
  const std::uint64_t L = 64 - static_cast<std::uint64_t>(__builtin_clzll(k));
  const bool armed = k > 2 * L;
  std::uint64_t checkpoint = 32, scans = 0, consumed = 0;
  for (;;) {
    std::uint32_t least = kNone;
    for (std::size_t r = 0; r < k; ++r) least = std::min(least, cur[r]);
    if (least == kNone) return written;
    double s = 0.0;
    for (std::size_t r = 0; r < k; ++r)
      if (cur[r] == least) {
        s += runs[r].coefs[pos[r]++];
        cur[r] = pos[r] < runs[r].size ? column(runs[r], pos[r]) : kNone;
        ++consumed;
      }
    if (!CountsAsZero(s)) write(least, s);
    ++scans;
    if (armed && scans == checkpoint) {
      // A scan costs about k steps, while the heap costs about 2L per entry. For k = 20 the first
      // check, after 32 scans, switches when fewer than 64 entries were consumed, that is, under
      // two per scan.
      if (2 * L * consumed < k * scans) break;
      checkpoint *= 2;
    }
  }
  // Heap merge of the rest, ties by run number so that sums keep input order.
  using Item = std::pair<std::uint32_t, std::uint32_t>;  // (column, run)
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
  // The heap starts from the positions the scans reached and holds at most one entry per run.
  for (std::size_t r = 0; r < k; ++r)
    if (pos[r] < runs[r].size) heap.emplace(column(runs[r], pos[r]), static_cast<std::uint32_t>(r));
  while (!heap.empty()) {
    const std::uint32_t least = heap.top().first;
    double s = 0.0;
    while (!heap.empty() && heap.top().first == least) {
      const std::uint32_t r = heap.top().second;
      heap.pop();
      s += runs[r].coefs[pos[r]++];
      if (pos[r] < runs[r].size) heap.emplace(column(runs[r], pos[r]), r);
    }
    if (!CountsAsZero(s)) write(least, s);
  }
  return written;
}

}  // namespace

QuadCsr MergeQuadCsrMany(std::span<const QuadCsr* const> inputs, std::uint32_t S) {
  auto mapped = [S](const QuadCsr& f, std::uint32_t v) { return v == f.sentinel ? S : v; };
  // Row set and grouping of the source rows by merged row, in input order.
  RankedIndexSet row_set(S + 1, RankedIndexSet::Mode::Bitset);
  std::uint64_t E = 0;
  for (const QuadCsr* f : inputs) {
    for (std::uint32_t r : f->rows) row_set.Mark(mapped(*f, r));
    E += f->EntryCount();
  }
  row_set.Finalize();
  const std::uint32_t R = row_set.Count();
  std::vector<std::uint32_t> merged_rows = row_set.Members();
  std::vector<std::uint64_t> group_start(std::size_t{R} + 1, 0);
  for (const QuadCsr* f : inputs)
    for (std::uint32_t r : f->rows) ++group_start[row_set.Rank(mapped(*f, r)) + 1];
  // A counting sort by merged row: counts were stored one place up, so the running sum gives the
  // start of each group. Inputs with rows 1, S and 1, 3, S give counts 2, 1, 2 and starts 0, 2, 3,
  // 5.
  for (std::uint32_t i = 0; i < R; ++i) group_start[i + 1] += group_start[i];
  std::vector<SourceRun> sources(group_start[R]);
  {
    std::vector<std::uint64_t> next(group_start.begin(), group_start.end() - 1);
    for (const QuadCsr* f : inputs)
      for (std::size_t r = 0; r < f->rows.size(); ++r) {
        const std::uint64_t b = f->offsets[r], e = f->offsets[r + 1];
        // Walking the inputs in order keeps the runs of a group in input order, which fixes the
        // order of summation.
        sources[next[row_set.Rank(mapped(*f, f->rows[r]))]++] =
            SourceRun{f->columns.data() + b, f->coefficients.data() + b, e - b, f->sentinel};
      }
  }

  std::size_t P = 1;
  if (!IsPoolWorker()) {
    const std::size_t B = WorkerBudget();
    // Up to four pieces per worker even out rows of unequal cost. Inside a pool worker, or with
    // too few entries, the merge stays in one piece.
    if (B >= 2 && E >= 2 * kTermsPerTask) P = 4 * static_cast<std::size_t>(std::min<std::uint64_t>(E / kTermsPerTask, B));
  }

  QuadCsr out;
  out.sentinel = S;
  out.offsets.resize(std::size_t{R} + 1);
  out.offsets[0] = 0;
  auto runs_of = [&](std::size_t i) { return sources.data() + group_start[i]; };
  auto run_count = [&](std::size_t i) { return static_cast<std::size_t>(group_start[i + 1] - group_start[i]); };
  ParallelFor(0, R, P, [&](std::size_t b, std::size_t e) {
    // Row i stores its size at i + 1, so the running sum below turns sizes into start offsets in
    // place.
    for (std::size_t i = b; i < e; ++i) out.offsets[i + 1] = MergeRuns<false>(runs_of(i), run_count(i), S, {});
  });
  for (std::uint32_t i = 0; i < R; ++i) out.offsets[i + 1] += out.offsets[i];
  const std::uint64_t M = out.offsets[R];
  out.columns.resize(M);
  out.coefficients.resize(M);
  ParallelFor(0, R, P, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const std::uint64_t at = out.offsets[i];
      // The count pass has fixed the start of each row, so rows can be filled in parallel without
      // overlap.
      MergeRuns<true>(runs_of(i), run_count(i), S, MergeOutput{out.columns.data() + at, out.coefficients.data() + at});
    }
  });

  // Keep the rows with entries and the sentinel row.
  std::size_t j = 0;
  for (std::uint32_t i = 0; i < R; ++i) {
    // Compaction works in place because j never exceeds i. Removing an empty row moves no entries,
    // only offsets: 0, 2, 2, 5 becomes 0, 2, 5.
    if (out.offsets[i + 1] == out.offsets[i] && i + 1 != R) continue;
    merged_rows[j] = merged_rows[i];
    out.offsets[j] = out.offsets[i];
    ++j;
  }
  out.offsets[j] = M;
  out.offsets.resize(j + 1);
  out.rows.assign(merged_rows.begin(), merged_rows.begin() + static_cast<std::ptrdiff_t>(j));
  return out;
}

}  // namespace tessra::detail
