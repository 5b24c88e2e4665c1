#pragma once
// A stable sort that is well defined for any comparison, including ones in
// which NaN "compares equal to every value". Such comparisons are not strict
// weak orders, so std::sort and std::stable_sort may misbehave on them; this
// merge sort only ever asks less(b, a) to decide whether b moves before a, and
// keeps the original order otherwise.

#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace cortexa {

template <class RandomIt, class Less>
void stable_sort_by(RandomIt first, RandomIt last, Less less) {
  using Value = typename std::iterator_traits<RandomIt>::value_type;
  const std::size_t n = static_cast<std::size_t>(last - first);
  if (n < 2) return;
  // Short runs: insertion sort, moving an element left only past elements it
  // is strictly less than.
  constexpr std::size_t kRun = 16;
  for (std::size_t lo = 0; lo < n; lo += kRun) {
    const std::size_t hi = lo + kRun < n ? lo + kRun : n;
    for (std::size_t i = lo + 1; i < hi; ++i) {
      Value v = std::move(first[i]);
      std::size_t j = i;
      while (j > lo && less(v, first[j - 1])) {
        first[j] = std::move(first[j - 1]);
        --j;
      }
      first[j] = std::move(v);
    }
  }
  if (n <= kRun) return;
  // Bottom-up merges; on "not less" the left element goes first (stability).
  std::vector<Value> buffer;
  buffer.reserve(n);
  for (std::size_t width = kRun; width < n; width *= 2) {
    for (std::size_t lo = 0; lo + width < n; lo += 2 * width) {
      const std::size_t mid = lo + width;
      const std::size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
      buffer.clear();
      std::size_t a = lo, b = mid;
      while (a < mid && b < hi) {
        if (less(first[b], first[a])) buffer.push_back(std::move(first[b++]));
        else buffer.push_back(std::move(first[a++]));
      }
      while (a < mid) buffer.push_back(std::move(first[a++]));
      while (b < hi) buffer.push_back(std::move(first[b++]));
      for (std::size_t k = 0; k < buffer.size(); ++k) first[lo + k] = std::move(buffer[k]);
    }
  }
}

template <class Container, class Less>
void stable_sort_by(Container& items, Less less) {
  stable_sort_by(std::begin(items), std::end(items), less);
}

}  // namespace cortexa
