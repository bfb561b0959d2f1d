// The front half of einsum: the subscripts string and its checks against the operands.

#include <algorithm>
#include <array>
#include <stdexcept>

#include "tessra/numeric/einsum.hpp"
#include "tessra/runtime/format.hpp"

namespace tessra {

namespace {

constexpr const char* kLoneDotMessage =
    "einstein sum subscripts string contains a '.' that is not part of an ellipsis('...')";
// Differs from kLoneDotMessage only by the space before the bracket. This text is for a second
// ellipsis in the output; stray dots and a second ellipsis within one input group use the other.
constexpr const char* kOutputEllipsisTwiceMessage =
    "einstein sum subscripts string contains a '.' that is not part of an ellipsis ('...')";
constexpr const char* kBroadcastMessage = "operands could not be broadcast together with remapped shapes";
constexpr const char* kMissingOutputEllipsisMessage =
    "output has more dimensions than subscripts given in einstein sum, but no '...' ellipsis provided to broadcast "
    "the extra dimensions.";
constexpr const char* kOperandEllipsisMessage =
    "operand has more dimensions than subscripts given in einstein sum, but no '...' ellipsis provided to broadcast "
    "the extra dimensions.";

bool IsLetter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The whole character that starts at s[i]: one byte, or the bytes of a UTF-8 sequence, so that
// the message stays valid text.
std::string_view CharacterAt(std::string_view s, std::size_t i) {
  // The cast matters: where char is signed, bytes from 0x80 up would be negative and compare below
  // 0xC0, so every sequence would be cut to one byte.
  const auto lead = static_cast<unsigned char>(s[i]);
  std::size_t n = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  n = std::min(n, s.size() - i);
  // Stops at the first byte that is not a continuation byte. Setting n to k also ends the loop, so
  // 0xE2 followed by 'a' yields one byte instead of swallowing the 'a'.
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) n = k;
  return s.substr(i, n);
}

[[noreturn]] void ThrowInvalidSubscript(std::string_view s, std::size_t i) {
  throw std::invalid_argument(Format(
      "invalid subscript '{}' in einstein sum subscripts string, subscripts must be letters", CharacterAt(s, i)));
}

// Scans one part of the string into groups; ',' separates groups only in the input part.
std::vector<std::string> ScanPart(std::string_view part, bool commas) {
  std::vector<std::string> groups(1);
  // Counts the dots of an unfinished ellipsis. The third dot emits the marker and resets it, so
  // "...." leaves one dot pending and fails at the end of the part.
  int dots = 0;
  for (std::size_t i = 0; i < part.size(); ++i) {
    const char c = part[i];
    if (c == '.') {
      if (dots < 2) {
        ++dots;
      } else {
        groups.back().push_back(kEllipsisLabel);
        dots = 0;
      }
      continue;
    }
    if (dots > 0) throw std::invalid_argument(kLoneDotMessage);
    if (c == ',' && commas)
      groups.emplace_back();
    else if (IsLetter(c))
      groups.back().push_back(c);
    else
      ThrowInvalidSubscript(part, i);
  }
  if (dots > 0) throw std::invalid_argument(kLoneDotMessage);
  return groups;
}

}  // namespace

// The returned array does not own its elements: it points into storage, which must outlive it and
// must not be resized meanwhile. The view is built only after the last push_back, when the data
// pointer is final.
NumArray<double> ReadAsDoubles(const NumArrayVariant& source, std::vector<double>& storage) {
  const std::vector<std::size_t>& shape = NumArrayShape(source);
  storage.clear();
  storage.reserve(ShapeProduct(shape));
  ForEachNumberAsDouble(source, [&](double v) { storage.push_back(v); });
  const ArrayStrides strides = RowMajorStrides(shape);
  return NumArray<double>(
      xt::xbuffer_adaptor<const double*, xt::no_ownership, std::allocator<double>>(storage.data(), storage.size()),
      shape, std::vector<std::ptrdiff_t>(strides.begin(), strides.end()));
}

// An absent arrow leaves output unset, while "ij->" sets it to an empty string, which asks for a
// result without dimensions. Only the first arrow splits the string; a second one lands in the
// output part, where '-' is rejected as a subscript.
EinsumSubscripts ParseEinsumSubscripts(std::string_view subscripts) {
  EinsumSubscripts parsed;
  const std::size_t arrow = subscripts.find("->");
  parsed.inputs = ScanPart(subscripts.substr(0, arrow), true);
  if (arrow != std::string_view::npos) parsed.output = ScanPart(subscripts.substr(arrow + 2), false).front();
  return parsed;
}

// Turns the string and the operand shapes into labels per operand, a table of index ranges and the
// output shape. The string is checked before any shape is looked at, so a malformed string is
// reported first, even if the operands are wrong too.
EinsumPlan PlanEinsum(std::string_view subscripts, std::span<const std::span<const std::size_t>> shapes) {
  EinsumSubscripts parsed = ParseEinsumSubscripts(subscripts);
  std::vector<std::string>& inputs = parsed.inputs;

  // Checks of the string.
  bool any_ellipsis = false;
  // After this loop a group holds at most one marker, so a single find locates it and size() - 1
  // counts its letters.
  for (const std::string& g : inputs) {
    const auto count = std::count(g.begin(), g.end(), kEllipsisLabel);
    if (count > 1) throw std::invalid_argument(kLoneDotMessage);
    any_ellipsis = any_ellipsis || count == 1;
  }
  std::string output;
  if (parsed.output) {
    output = *parsed.output;
    for (char c : output) {
      // An output ellipsis needs no counterpart in the inputs. For "i->...i" it covers zero
      // dimensions and later expands to nothing.
      if (c == kEllipsisLabel) continue;
      const bool seen = std::any_of(inputs.begin(), inputs.end(), [&](const std::string& g) { return g.find(c) != std::string::npos; });
      if (!seen)
        throw std::invalid_argument(
            Format("einstein sum subscripts string included output subscript '{}' which never appeared in an input", c));
    }
    // Sorting a copy brings equal labels together while output keeps the order the caller asked
    // for.
    std::string sorted = output;
    std::sort(sorted.begin(), sorted.end());
    const auto repeat = std::adjacent_find(sorted.begin(), sorted.end());
    if (repeat != sorted.end()) {
      if (*repeat == kEllipsisLabel) throw std::invalid_argument(kOutputEllipsisTwiceMessage);
      throw std::invalid_argument(
          Format("einstein sum subscripts string includes output subscript '{}' multiple times", *repeat));
    }
    // Applies even if the ellipsis would cover zero dimensions, since the shapes have not been
    // consulted yet.
    if (any_ellipsis && output.find(kEllipsisLabel) == std::string::npos)
      throw std::invalid_argument(kMissingOutputEllipsisMessage);
  } else {
    // The implicit output: the ellipsis, then every label seen exactly once, in byte order.
    std::array<std::size_t, 128> counts{};
    for (const std::string& g : inputs)
      for (char c : g) ++counts[static_cast<unsigned char>(c)];
    if (counts[kEllipsisLabel] > 0) output.push_back(kEllipsisLabel);
    for (int c = 0; c < 128; ++c)
      if (c != kEllipsisLabel && counts[c] == 1) output.push_back(static_cast<char>(c));
  }
  if (shapes.size() > inputs.size())
    throw std::invalid_argument("more operands provided to einstein sum function than specified in the subscripts string");
  // Past this check operand o and inputs[o] always pair up, so the loops below can index both by
  // o.
  if (shapes.size() < inputs.size())
    throw std::invalid_argument("fewer operands provided to einstein sum function than specified in the subscripts string");

  // The dimensions each ellipsis covers: [start, start + count) of the operand.
  const std::size_t n_ops = shapes.size();
  std::vector<std::size_t> cover_start(n_ops, 0), cover_count(n_ops, 0);
  for (std::size_t o = 0; o < n_ops; ++o) {
    const std::size_t k = inputs[o].find(kEllipsisLabel);
    if (k == std::string::npos) continue;
    const std::size_t letters = inputs[o].size() - 1;
    // Must come before the subtraction below, which is unsigned and would wrap to a huge count.
    if (shapes[o].size() < letters)
      throw std::invalid_argument(Format("einstein sum subscripts string contains too many subscripts for operand {}", o));
    // One letter stands for one dimension, so the k letters before the marker take the first k
    // dimensions. For "i...j" and an operand of rank 4, the ellipsis covers two dimensions
    // starting at 1.
    cover_start[o] = k;
    cover_count[o] = shapes[o].size() - letters;
  }

  // Broadcast of the covered sizes, aligned at their ends.
  std::size_t B = 0;
  for (std::size_t o = 0; o < n_ops; ++o) B = std::max(B, cover_count[o]);
  std::vector<std::size_t> broadcast(B, 1);
  for (std::size_t o = 0; o < n_ops; ++o)
    for (std::size_t j = 0; j < cover_count[o]; ++j) {
      // Shorter covers are shifted right: with B = 3 and a cover of 2, j = 0 lands on p = 1. A
      // size of 1 yields to any other, including 0, while 0 against 3 is an error.
      const std::size_t p = B - cover_count[o] + j, size = shapes[o][cover_start[o] + j];
      if (broadcast[p] == 1)
        broadcast[p] = size;
      else if (size != 1 && size != broadcast[p])
        throw std::invalid_argument(kBroadcastMessage);
    }
  // Positions serve as label characters below, and this bound keeps them under 'A' (65), so they
  // cannot collide with subscript letters.
  if (B >= 64) throw std::runtime_error("");

  // The ellipsis marker becomes one label per covered dimension.
  EinsumPlan plan;
  plan.labels.resize(n_ops);
  for (std::size_t o = 0; o < n_ops; ++o) {
    const std::string& g = inputs[o];
    const std::size_t k = g.find(kEllipsisLabel);
    if (k == std::string::npos) {
      plan.labels[o] = g;
      continue;
    }
    std::string labels = g.substr(0, k);
    const std::size_t m = cover_count[o];
    for (std::size_t j = 0; j < m; ++j) {
      const std::size_t p = B - m + j;
      // A size that differs from the broadcast size can only be 1 here, as anything else has
      // thrown. Such a dimension gets the marker that the index table skips. At least one operand
      // matches the broadcast size at each p, so label p still reaches the table.
      labels.push_back(shapes[o][cover_start[o] + j] == broadcast[p] ? static_cast<char>(p) : kBroadcastOneLabel);
    }
    labels += g.substr(k + 1);
    plan.labels[o] = std::move(labels);
  }
  const std::size_t e = output.find(kEllipsisLabel);
  if (e != std::string::npos) {
    std::string expanded = output.substr(0, e);
    for (std::size_t p = 0; p < B; ++p) expanded.push_back(static_cast<char>(p));
    expanded += output.substr(e + 1);
    output = std::move(expanded);
  }

  // The index table.
  for (std::size_t o = 0; o < n_ops; ++o) {
    const std::string& labels = plan.labels[o];
    const std::span<const std::size_t> shape = shapes[o];
    // These two rank checks can only fail for groups without an ellipsis; an expanded group has
    // exactly one label per dimension by construction.
    if (shape.size() < labels.size())
      throw std::invalid_argument(Format("einstein sum subscripts string contains too many subscripts for operand {}", o));
    if (shape.size() > labels.size()) throw std::invalid_argument(kOperandEllipsisMessage);
    for (std::size_t d = 0; d < labels.size(); ++d) {
      if (labels[d] == kBroadcastOneLabel) continue;
      // Entries are kept in order of first appearance. A repeated label must agree in size or be 1
      // on one side: for "ij,jk" with shapes (2,1) and (3,4), j starts with end 1 and is widened
      // to 3. The same rule covers a label repeated within one operand.
      auto it = std::find_if(plan.table.begin(), plan.table.end(), [&](const IndexRange& r) { return r.label == labels[d]; });
      if (it == plan.table.end()) {
        plan.table.push_back(IndexRange{labels[d], 0, shape[d]});
      } else if (shape[d] == 1 || it->end == shape[d]) {
      } else if (it->end == 1) {
        it->end = shape[d];
      } else {
        throw std::invalid_argument(kBroadcastMessage);
      }
    }
  }
  // Runs after the table is complete, because a later operand may still widen a range. The lookup
  // always succeeds: output letters were checked against or drawn from the inputs, and each
  // ellipsis position has an entry.
  for (char c : output) {
    const auto it = std::find_if(plan.table.begin(), plan.table.end(), [&](const IndexRange& r) { return r.label == c; });
    plan.output_shape.push_back(it->end);
  }
  plan.output = std::move(output);
  return plan;
}

}  // namespace tessra
