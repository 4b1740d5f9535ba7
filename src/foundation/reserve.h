#pragma once

#include <algorithm>
#include <vector>

#include "foundation/check.h"

namespace fv {

// Makes room for `count` elements in all, in amortised constant time. False when memory is short.
// How a pool makes sure, while it may still fail, that taking something back never allocates.
template <class T>
[[nodiscard]] bool TryReserve(std::vector<T>& elements, size_t count) {
  return count <= elements.capacity() || Guarded([&] {
           elements.reserve(std::max(count, 2 * elements.capacity()));
           return true;
         });
}

}  // namespace fv
