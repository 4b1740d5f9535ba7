#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace fv::platform {

// The unit of file buffers and of aligned writes.
inline constexpr size_t kAllocationGranularity = 65536;

struct PageReleaser {
  size_t size = 0;
  void operator()(uint8_t* pages) const;
};
using Pages = std::unique_ptr<uint8_t[], PageReleaser>;

// Zero-filled, page-aligned memory that costs nothing until it is touched and returns to the
// system, not to the heap, when it is dropped. Null when the system has none.
[[nodiscard]] Pages AllocatePages(size_t size);

// For memory that is about to be filled as a whole: faults it in several times faster where the
// system has large pages.
void PreferLargePages(const Pages& pages);

}  // namespace fv::platform
