#include "index/query/item_storage.h"

#include <algorithm>
#include <bit>

#include "foundation/block_allocator.h"
#include "foundation/check.h"
#include "foundation/resource_pools.h"
#include "host/parameters.h"
#include "index/query/idx_item.h"

namespace fv {
namespace {

constexpr int32_t kItemBytes = sizeof(IdxItem);
constexpr int32_t kLongestDatMs = 4 * 60 * 60 * 1000;
constexpr int32_t kDatsPerArray = 2;
constexpr int32_t kParentShareDivisor = 4;

int32_t ChunksPerArray(int32_t itemsPerChunk, int32_t minSectionDurationMs) {
  const int32_t items = kDatsPerArray * (kLongestDatMs / std::max(minSectionDurationMs, 1));
  return static_cast<int32_t>(std::bit_ceil(static_cast<uint32_t>(items / itemsPerChunk + 1)));
}

}  // namespace

ItemStorage::ItemStorage(CZaNotify& reports, CZaBlockAllocator& blocks,
                         int32_t minSectionDurationMs)
    : hub(&reports),
      allocator(&blocks),
      chunkBytes(static_cast<int32_t>(blocks.PayloadSize())),
      itemsPerChunk(chunkBytes / kItemBytes) {
  FV_CHECK(itemsPerChunk > 0);
  chunkCount = ChunksPerArray(itemsPerChunk, minSectionDurationMs);
}

ItemStorage ItemStorage::For(CZaNotify& hub, const Parameters& parameters, ResourcePools& pools) {
  return {hub, pools.itemChunkAllocator ? *pools.itemChunkAllocator : *pools.blockAllocator,
          parameters.MinDurationInSection};
}

std::unique_ptr<CZaBlockAllocator> CreateChunkAllocator(CZaBlockAllocator& parent,
                                                        int32_t itemsPerChunk,
                                                        int32_t parentBlockLimit) {
  const int64_t payload = int64_t{itemsPerChunk} * kItemBytes;
  const int64_t blockBytes = payload + kBlockHeaderBytes;
  if (itemsPerChunk < 1 || blockBytes >= parent.PayloadSize()) return nullptr;
  const int64_t perParentBlock = parent.PayloadSize() / blockBytes;
  const int64_t maxBlocks = perParentBlock * parentBlockLimit / kParentShareDivisor;
  const BlockGeometry geometry{static_cast<uint32_t>(perParentBlock),
                               static_cast<uint32_t>(payload)};
  return std::make_unique<CZaBlockAllocator>(parent, static_cast<uint32_t>(maxBlocks), geometry);
}

}  // namespace fv
