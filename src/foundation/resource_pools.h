#pragma once

#include <atomic>
#include <memory>

#include "foundation/block_allocator.h"
#include "foundation/chunked_buffer.h"
#include "foundation/cyclic_buffer.h"
#include "foundation/file_pool.h"
#include "foundation/io_buffer_pool.h"
#include "foundation/memory_budget.h"

namespace fv {

// The memory and the file objects that the components of one library share. The pointers are
// null until a service is set up, and a later set-up may replace them: take what you need when
// you are set up, and give all of it back when you stop.
// Each member is declared after those it borrows from.
struct ResourcePools {
  explicit ResourcePools(CZaNotify& hub) : budget(hub), filePool(hub) {}

  FilePools ForFiles() { return {&filePool, ioBufferPool.get()}; }

  // Whether the CZaIoCounters count; the host switches it with the statistics.
  std::atomic<bool> statisticsEnabled = false;

  CZaMemBudget budget;

  // For both services.
  std::unique_ptr<CZaIoBufferPool> ioBufferPool;
  std::unique_ptr<CZaBlockAllocator> blockAllocator;
  std::unique_ptr<CZaBlockAllocator> itemChunkAllocator;  // null without an item cache
  std::unique_ptr<CZaBufPool> bufPool;
  std::unique_ptr<CZa4DwordArrayPool> smallArrayPool;
  std::unique_ptr<CZa4DwordArrayPool> largeArrayPool;

  // For the recording service.
  std::unique_ptr<CZaIoBufferPool> reminderBufferPool;
  std::unique_ptr<CZaCyclicBufferPool> cyclicBufferPool;

  CZaFilePool filePool;
};

}  // namespace fv
