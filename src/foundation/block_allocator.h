#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/memory_budget.h"
#include "foundation/pool_ptr.h"
#include "platform/pages.h"

namespace fv {

inline constexpr uint32_t kChunkBytes = 0x80000;
inline constexpr uint32_t kBlockHeaderBytes = 16;

struct BlockGeometry {
  uint32_t blocksPerChunk = 0;
  uint32_t payloadSize = 0;  // usable bytes of a block
};

// Cuts a 512 KiB chunk into blocks whose size is the power of two nearest the request, so the
// payload may be smaller than asked. All zero when no such block has a payload or fits a chunk.
BlockGeometry ZaBlockGeometry(uint32_t requestedPayload);

// PayloadSize() bytes, not cleared on reuse. Aligned to 4; to 8 or 16 when the payload sizes of
// the allocator and its parent are multiples of that.
using Block = PoolPtr<uint8_t[]>;

// Equal blocks, cut from chunks that stay until they are trimmed. It starts with one chunk, when
// it can have one. Thread-safe.
class CZaBlockAllocator final : private Lender {
 public:
  // Takes its chunks from the system and charges them to `budget`.
  CZaBlockAllocator(CZaMemBudget& budget, uint32_t maxBlocks, BlockGeometry geometry);
  // Takes each chunk as one block of `parent`.
  CZaBlockAllocator(CZaBlockAllocator& parent, uint32_t maxBlocks, BlockGeometry geometry);
  // No block may be out.
  ~CZaBlockAllocator();

  // Null when `maxBlocks` are out, or when the budget or the parent refuses another chunk.
  [[nodiscard]] Block Alloc();

  // Gives back every idle chunk, when there are several chunks and IsWorthTrimming says so.
  void Trim(uint32_t percent);

  uint32_t PayloadSize() const { return m_geometry.payloadSize; }
  MemoryUsage Usage() const;

 private:
  // Exactly one of the two holds the memory; neither once the chunk was given back.
  struct Chunk {
    platform::Pages pages;
    Block parentBlock;
    uint32_t usedBlocks = 0;

    uint8_t* Memory() const { return pages ? pages.get() : parentBlock.get(); }
  };

  CZaBlockAllocator(CZaMemBudget* budget, CZaBlockAllocator* parent, uint32_t maxBlocks,
                    BlockGeometry geometry);

  void Release(uint32_t slot, const void* lent) noexcept override;
  bool AddChunkLocked();
  Chunk TakeChunk();
  void ReleaseChunksLocked();
  uint8_t* HeaderLocked(uint32_t slot) const;
  size_t ChunkCountLocked() const { return m_chunks.size() - m_emptyChunks.size(); }
  uint64_t BlockBytes() const { return uint64_t{kBlockHeaderBytes} + m_geometry.payloadSize; }
  uint64_t ChunkBytes() const { return BlockBytes() * m_geometry.blocksPerChunk; }

  CZaMemBudget* const m_budget;
  CZaBlockAllocator* const m_parent;
  const BlockGeometry m_geometry;
  const uint32_t m_maxBlocks;

  mutable std::mutex m_mutex;
  std::vector<Chunk> m_chunks;
  std::vector<uint32_t> m_emptyChunks;  // positions in m_chunks that hold no memory
  std::vector<uint32_t> m_freeSlots;    // a min-heap: using the lowest lets high chunks fall idle
  uint32_t m_usedBlocks = 0;
};

}  // namespace fv
