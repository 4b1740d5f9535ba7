/*
 * Hands out equal blocks cut from chunks, which come from a memory budget or as single blocks of a
 * parent allocator. Alloc takes the lowest free slot and adds a chunk only when none is free;
 * Release puts the slot back, and Trim returns chunks with no block out. A slot number fixes both
 * the chunk and the place in it, so a chunk's position in m_chunks stays reserved after its memory
 * is gone. One mutex guards this state.
 */
#include "foundation/block_allocator.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

#include "foundation/bytes.h"
#include "foundation/check.h"
#include "foundation/reserve.h"
#include "platform/seam.h"

namespace fv {
namespace {

// Lies before each payload, where it is the first thing that an overrun of the block before hits.
struct BlockHeader {
  uint32_t slot = 0;
  uint32_t payloadSize = 0;
  uint64_t zero = 0;

  friend bool operator==(const BlockHeader&, const BlockHeader&) = default;
};
static_assert(sizeof(BlockHeader) == kBlockHeaderBytes);

constexpr uint32_t kPayloadUnit = 4;
// A block that would waste more than one part in this many is halved, and holds less than asked.
constexpr uint64_t kMaxWasteDivisor = 4;

bool HasHeader(const uint8_t* block, const BlockHeader& expected) {
  return ReadRecord<BlockHeader>({block, kBlockHeaderBytes}) == expected;
}

}  // namespace

// A request of 1000 needs 1016 bytes and gets 1024-byte blocks with 1008 usable. A request of 600
// needs 616; 1024 would waste 408, over a quarter, so the block is halved to 512 and holds 496. A
// request of 4 is halved from 32 to 16, which leaves no payload, so the result is all zero.
BlockGeometry ZaBlockGeometry(uint32_t requestedPayload) {
  const uint64_t needed = RoundUp(requestedPayload, kPayloadUnit) + kBlockHeaderBytes;
  uint64_t blockBytes = std::bit_ceil(needed);
  if (blockBytes - needed > blockBytes / kMaxWasteDivisor) blockBytes /= 2;
  if (blockBytes <= kBlockHeaderBytes || blockBytes > kChunkBytes) return {};
  return {static_cast<uint32_t>(kChunkBytes / blockBytes),
          static_cast<uint32_t>(blockBytes - kBlockHeaderBytes)};
}

CZaBlockAllocator::CZaBlockAllocator(CZaMemBudget& budget, uint32_t maxBlocks,
                                     BlockGeometry geometry)
    : CZaBlockAllocator(&budget, nullptr, maxBlocks, geometry) {}

CZaBlockAllocator::CZaBlockAllocator(CZaBlockAllocator& parent, uint32_t maxBlocks,
                                     BlockGeometry geometry)
    : CZaBlockAllocator(nullptr, &parent, maxBlocks, geometry) {}

CZaBlockAllocator::CZaBlockAllocator(CZaMemBudget* budget, CZaBlockAllocator* parent,
                                     uint32_t maxBlocks, BlockGeometry geometry)
    : m_budget(budget),
      m_parent(parent),
      m_geometry{geometry.blocksPerChunk,
                 static_cast<uint32_t>(RoundUp(geometry.payloadSize, kPayloadUnit))},
      m_maxBlocks(maxBlocks) {
  // The result is ignored: after a failure no slot is free, so the first Alloc tries again.
  AddChunkLocked();
}

CZaBlockAllocator::~CZaBlockAllocator() {
  FV_CHECK(m_usedBlocks == 0);
  ReleaseChunksLocked();
}

Block CZaBlockAllocator::Alloc() {
  if (!platform::PermitMemory()) return nullptr;
  std::lock_guard lock(m_mutex);
  if (m_freeSlots.empty() && !AddChunkLocked()) return nullptr;
  std::ranges::pop_heap(m_freeSlots, std::greater());
  const uint32_t slot = m_freeSlots.back();
  m_freeSlots.pop_back();

  uint8_t* header = HeaderLocked(slot);
  // An intact header shows that the block before did not overrun into this one while the slot was
  // free.
  FV_CHECK(HasHeader(header, {slot, PayloadSize()}));
  ++m_chunks[slot / m_geometry.blocksPerChunk].usedBlocks;
  ++m_usedBlocks;
  return Block(header + kBlockHeaderBytes, {this, slot});
}

void CZaBlockAllocator::Release(uint32_t slot, const void* lent) noexcept {
  std::lock_guard lock(m_mutex);
  const uint8_t* header = HeaderLocked(slot);
  FV_CHECK(lent == header + kBlockHeaderBytes && HasHeader(header, {slot, PayloadSize()}));
  --m_chunks[slot / m_geometry.blocksPerChunk].usedBlocks;
  --m_usedBlocks;
  // Cannot reallocate, which matters in a noexcept function: AddChunkLocked reserved room for
  // every slot of the live chunks.
  m_freeSlots.push_back(slot);
  std::ranges::push_heap(m_freeSlots, std::greater());
}

void CZaBlockAllocator::Trim(uint32_t percent) {
  std::lock_guard lock(m_mutex);
  const size_t chunks = ChunkCountLocked();
  if (chunks > 1 && IsWorthTrimming(chunks * m_geometry.blocksPerChunk, m_usedBlocks, percent)) {
    ReleaseChunksLocked();
  }
}

MemoryUsage CZaBlockAllocator::Usage() const {
  std::lock_guard lock(m_mutex);
  return {ChunkCountLocked() * ChunkBytes(), m_usedBlocks * BlockBytes()};
}

bool CZaBlockAllocator::AddChunkLocked() {
  const uint32_t perChunk = m_geometry.blocksPerChunk;
  const size_t chunks = ChunkCountLocked() + 1;
  // Only whole chunks count: with 512 blocks per chunk and a limit of 1000, a second chunk would
  // make 1024 and is refused.
  if (perChunk == 0 || PayloadSize() == 0 || chunks * perChunk > m_maxBlocks) return false;
  if (!TryReserve(m_chunks, chunks) || !TryReserve(m_emptyChunks, chunks) ||
      !TryReserve(m_freeSlots, chunks * perChunk)) {
    return false;
  }
  Chunk chunk = TakeChunk();
  if (chunk.Memory() == nullptr) return false;

  auto position = static_cast<uint32_t>(m_chunks.size());
  if (m_emptyChunks.empty()) {
    m_chunks.push_back(std::move(chunk));
  } else {
    position = m_emptyChunks.back();
    m_emptyChunks.pop_back();
    m_chunks[position] = std::move(chunk);
  }
  // No slot is free at this point, and ascending numbers are a min-heap as they stand.
  for (uint32_t slot = position * perChunk; m_freeSlots.size() < perChunk; ++slot) {
    const BlockHeader header{slot, PayloadSize()};
    std::memcpy(HeaderLocked(slot), &header, sizeof(header));
    m_freeSlots.push_back(slot);
  }
  return true;
}

CZaBlockAllocator::Chunk CZaBlockAllocator::TakeChunk() {
  if (m_parent == nullptr) return {.pages = m_budget->TakePages(ChunkBytes())};
  if (ChunkBytes() > m_parent->PayloadSize()) return {};
  // Locks the parent while this allocator's own lock is held, so locks must be taken from child to
  // parent.
  Block block = m_parent->Alloc();
  if (block) std::memset(block.get(), 0, ChunkBytes());
  return {.parentBlock = std::move(block)};
}

void CZaBlockAllocator::ReleaseChunksLocked() {
  for (uint32_t position = 0; position < m_chunks.size(); ++position) {
    Chunk& chunk = m_chunks[position];
    // Skipping chunks already without memory keeps a position from entering m_emptyChunks twice.
    if (chunk.Memory() == nullptr || chunk.usedBlocks > 0) continue;
    if (chunk.pages) m_budget->GiveBack(std::move(chunk.pages));
    // Also returns a parent's block, through its owning pointer.
    chunk = {};
    m_emptyChunks.push_back(position);
  }
  std::ranges::sort(m_emptyChunks, std::greater());  // the lowest is filled again first
  // Slots of returned chunks must go, or Alloc would compute a header address from null memory.
  std::erase_if(m_freeSlots, [&](uint32_t slot) {
    return m_chunks[slot / m_geometry.blocksPerChunk].Memory() == nullptr;
  });
  // Erasing from the middle can break the heap order that pop_heap needs.
  std::ranges::make_heap(m_freeSlots, std::greater());
}

uint8_t* CZaBlockAllocator::HeaderLocked(uint32_t slot) const {
  const uint32_t perChunk = m_geometry.blocksPerChunk;
  // With 512 blocks per chunk, slot 1030 is block 6 of chunk 2.
  return m_chunks[slot / perChunk].Memory() + slot % perChunk * BlockBytes();
}

}  // namespace fv
