// Arrays that a host passes as a pointer and a count.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "foundation/out_pointer.h"

namespace fv {

// Either the array is given and has elements, or it is null and has none.
constexpr bool CountAgrees(const void* array, int64_t count) {
  return array != nullptr ? count >= 1 : count == 0;
}

// Empty for a null array or a count below 1.
template <class T>
std::span<T> HostSpan(T* array, int64_t count) {
  if (array == nullptr || count < 1) return {};
  return {array, static_cast<size_t>(count)};
}

// Copies the rows that fit, and tells how many there are and were copied. True when all fitted.
template <class Row, class Count>
bool CopyRows(const std::vector<Row>& rows, Row* out, int32_t capacity, Count* total,
              Count* copied = nullptr) {
  const size_t count = std::min(rows.size(), HostSpan(out, capacity).size());
  std::copy_n(rows.begin(), count, out);
  SetIfGiven(total, rows.size());
  SetIfGiven(copied, count);
  return count == rows.size();
}

}  // namespace fv
