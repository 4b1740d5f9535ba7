/*
 * Maps anonymous pages from the system and unmaps them when their owner goes.
 */
#include "platform/pages.h"

#include <sys/mman.h>

#include "platform/seam.h"

namespace fv::platform {

void PageReleaser::operator()(uint8_t* pages) const { munmap(pages, size); }

Pages AllocatePages(size_t size) {
  if (!PermitMemory()) return nullptr;
  void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return nullptr;
  // The deleter carries the size, because munmap needs it and the pointer doesn't tell it.
  return Pages(static_cast<uint8_t*>(pages), {size});
}

void PreferLargePages(const Pages& pages) {
  madvise(pages.get(), pages.get_deleter().size, MADV_HUGEPAGE);
}

}  // namespace fv::platform
