#pragma once

#include <cstdint>
#include <memory>

namespace fv {

class CZaBlockAllocator;
class CZaNotify;
struct Parameters;
struct ResourcePools;

// Where item arrays take their memory and send their reports, and how large
// they are. A small value, valid for as long as the allocator lives: make it
// anew at each set-up.
struct ItemStorage {
  // Sizes arrays for eight hours of the shortest sections.
  ItemStorage(CZaNotify& reports, CZaBlockAllocator& blocks, int32_t minSectionDurationMs);
  // On the item chunk allocator when there is one, else on the main allocator.
  static ItemStorage For(CZaNotify& hub, const Parameters& parameters, ResourcePools& pools);

  int32_t Capacity() const { return itemsPerChunk * chunkCount; }
  bool operator==(const ItemStorage&) const = default;

  CZaNotify* hub;
  CZaBlockAllocator* allocator;
  int32_t chunkBytes;
  int32_t itemsPerChunk;
  int32_t chunkCount;  // a power of two
};

// An allocator of chunks of `itemsPerChunk` items, cut from the blocks of
// `parent`; it may take a quarter of the parent's `parentBlockLimit` blocks.
// Null when such a chunk does not fit a block of the parent.
std::unique_ptr<CZaBlockAllocator> CreateChunkAllocator(CZaBlockAllocator& parent,
                                                        int32_t itemsPerChunk,
                                                        int32_t parentBlockLimit);

}  // namespace fv
