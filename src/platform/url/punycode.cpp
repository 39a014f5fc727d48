// Punycode encoding. The textbook loop rescans the label once per distinct code point, which costs
// the square of a label of many distinct letters; here each delta is a count of the smaller code
// points between two positions, kept in a Fenwick tree over the positions.
#include "platform/url/punycode.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace halvix::url::detail {
namespace {

constexpr std::uint64_t kBase = 36;
constexpr std::uint64_t kTMin = 1;
constexpr std::uint64_t kTMax = 26;
constexpr std::uint64_t kSkew = 38;
constexpr std::uint64_t kDamp = 700;
constexpr std::uint64_t kInitialBias = 72;
constexpr char32_t kInitialN = 0x80;
// ICU's own encoder keeps deltas in 32 bits and fails beyond.
constexpr std::uint64_t kMaxDelta = std::numeric_limits<std::int32_t>::max();

char digit(std::uint64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

std::uint64_t adapt(std::uint64_t delta, std::uint64_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint64_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

void append_number(std::uint64_t q, std::uint64_t bias, std::string& out) {
  for (std::uint64_t k = kBase;; k += kBase) {
    const std::uint64_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
    if (q < t) break;
    out.push_back(digit(t + (q - t) % (kBase - t)));
    q = (q - t) / (kBase - t);
  }
  out.push_back(digit(q));
}

// Counts of marked positions, by prefix.
class PositionCounts {
 public:
  explicit PositionCounts(std::size_t size) : tree_(size + 1, 0) {}
  void mark(std::size_t position) {
    for (std::size_t i = position + 1; i < tree_.size(); i += i & (~i + 1)) ++tree_[i];
  }
  // Marked positions below end.
  std::uint64_t before(std::size_t end) const {
    std::uint64_t sum = 0;
    for (std::size_t i = end; i > 0; i -= i & (~i + 1)) sum += tree_[i];
    return sum;
  }

 private:
  std::vector<std::uint32_t> tree_;
};

}  // namespace

bool append_punycode(std::u32string_view label, std::string& out) {
  PositionCounts handled(label.size());
  // Each code point to encode as its value over its position: sorted, the order in which the
  // textbook loop meets them.
  std::vector<std::uint64_t> rest;
  rest.reserve(label.size());
  std::size_t basic = 0;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] < kInitialN) {
      out.push_back(static_cast<char>(label[i]));
      handled.mark(i);
      ++basic;
    } else {
      rest.push_back(std::uint64_t{label[i]} << 32 | i);
    }
  }
  if (basic > 0) out.push_back('-');
  std::sort(rest.data(), rest.data() + rest.size());
  const auto value = [&](std::size_t k) { return static_cast<char32_t>(rest[k] >> 32); };
  const auto position = [&](std::size_t k) { return static_cast<std::size_t>(rest[k] & 0xFFFFFFFF); };

  char32_t n = kInitialN;
  std::uint64_t delta = 0;
  std::uint64_t bias = kInitialBias;
  std::uint64_t h = basic;
  for (std::size_t r = 0; r < rest.size();) {
    const char32_t m = value(r);
    delta += static_cast<std::uint64_t>(m - n) * (h + 1);
    n = m;
    // Positions of m, left to right; between them only the smaller code points count.
    std::size_t end = r;
    while (end < rest.size() && value(end) == m) ++end;
    std::uint64_t counted = 0;
    for (std::size_t k = r; k < end; ++k) {
      const std::uint64_t below = handled.before(position(k));
      delta += below - counted;
      if (delta > kMaxDelta) return false;
      append_number(delta, bias, out);
      bias = adapt(delta, h + 1, h == basic);
      delta = 0;
      ++h;
      counted = below;
    }
    delta += handled.before(label.size()) - counted + 1;
    for (std::size_t k = r; k < end; ++k) handled.mark(position(k));
    ++n;
    r = end;
  }
  return true;
}

}  // namespace halvix::url::detail
