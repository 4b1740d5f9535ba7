#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "foundation/block_allocator.h"
#include "framevault/types.h"
#include "index/query/idx_item.h"
#include "index/query/item_storage.h"

namespace fv {

// The items of one channel in key order, no two the same, in chunks of a block
// allocator. The capacity is fixed: callers drop old dats to make room. "Key"
// in a name means a dat id, and every removal takes whole dats.
//
// An array is continuous when each of its dats starts at section 0 and has no
// section missing. Not thread-safe.
class CIdxItemArray {
 public:
  // Who asked for a dump; it is printed there.
  struct Caller {
    Caller(uint32_t sourceFileId, uint32_t sourceLine = __builtin_LINE())
        : fileId(sourceFileId), line(sourceLine) {}
    uint32_t fileId;
    uint32_t line;
  };
  enum class DumpForm { kShort, kFull };
  enum class Copied { kToSourceEnd, kEnough, kKeyMissing, kOutOfMemory };

  // Takes no memory until the first item comes.
  CIdxItemArray(const ItemStorage& storage, const ChannelKey& channel);
  CIdxItemArray(const CIdxItemArray&) = delete;
  CIdxItemArray& operator=(const CIdxItemArray&) = delete;

  const ChannelKey& Channel() const { return m_chdef; }
  const ItemStorage& Storage() const { return m_storage; }
  int32_t Count() const { return m_count; }
  bool IsEmpty() const { return m_count == 0; }
  bool IsFull() const { return m_count == m_storage.Capacity(); }
  // True when the count is a whole number of chunks, 0 included.
  bool IsAtChunkBoundary() const { return m_count % m_storage.itemsPerChunk == 0; }

  // The index must be in range, and the array not empty.
  const IdxItem& ItemAt(int32_t index) const;
  const IdxItem& First() const { return ItemAt(0); }
  const IdxItem& Last() const { return ItemAt(m_count - 1); }
  DatIdRange KeyRange() const { return {First().datId, Last().datId}; }

  // These three are false for an empty array.
  bool ContainsKey(uint64_t datId) const;  // within KeyRange, whether or not it has items
  bool SpansSeveralKeys() const;           // two dats or more
  bool SpansInnerKey() const;              // three dats or more

  // Indexes of the item with that key and of its neighbours; empty without that item.
  std::optional<int32_t> Find(SectionKey key) const;
  std::optional<int32_t> FindNext(SectionKey key) const;
  std::optional<int32_t> FindPrev(SectionKey key) const;
  // The index of the first item of a later dat, or Count(). The item before it
  // is the last of `datId`, when the array holds that dat.
  int32_t EndOfKey(uint64_t datId) const;

  // Adds the item at the end; repeating the last item succeeds and adds nothing.
  // False when memory is short and, after a dump, when the array is full or the
  // item is out of order or clashes with the last one.
  [[nodiscard]] bool Append(const IdxItem& item);

  // Empties the array and keeps one chunk for reuse. Every removal below gives
  // back the chunks it frees in the same way, and does nothing to an empty array.
  void Reset();
  void RemoveHeadKey();
  void RemoveTailKey();
  void RemoveHeadUpTo(uint64_t datId);  // that dat included
  void RemoveTailFrom(uint64_t datId);  // that dat included
  void ClipToRange(DatIdRange range);
  // Removes the dats up to `datId` that lie at the location. False when there
  // are none, or when `datId` is outside the array.
  bool RemoveAtLocation(uint64_t datId, int32_t locationIdx);
  // Removes one dat wherever it lies. False when the array does not hold it.
  bool RemoveKey(uint64_t datId);
  // Removes the dats of `datIds`, which ascend, in one pass. False when the array holds none.
  bool RemoveKeys(std::span<const uint64_t> datIds);

  // Empties the array and makes it another channel's.
  void ResetFor(const ChannelKey& channel);

  // The other array must have the same storage. Both also take over its channel.
  void Swap(CIdxItemArray& other);
  [[nodiscard]] bool CopyFrom(const CIdxItemArray& source);

  // Forward: appends whole dats of `source` from `datId` on (after it, when this
  // array is not empty), until they end or fill whole chunks with three dats or
  // more. Backward, into an empty array: all of `source` up to that dat's end.
  [[nodiscard]] Copied CopyAround(const CIdxItemArray& source, uint64_t datId, Direction direction);

  // Becomes the union of itself and the sources. When that does not fit, keeps
  // `datId` and as many whole dats as possible in the direction. False, with a
  // report, when `datId` is in none of them or the union is not continuous.
  [[nodiscard]] bool Merge(std::span<const CIdxItemArray* const> sources, Direction direction,
                           uint64_t datId);

  // Logs the first break and dumps the array when it is not continuous.
  [[nodiscard]] bool CheckContinuity(const char* title, Caller caller) const;
  void Dump(DumpForm form, const char* title, int errorCode, Caller caller) const;

 private:
  IdxItem& Slot(int32_t index) const;
  int32_t BeginOfKey(uint64_t datId) const;
  [[nodiscard]] bool PushBack(const IdxItem& item);
  [[nodiscard]] bool PushBackFirst(const CIdxItemArray& source, int32_t count);
  void RemoveHead(int32_t count);
  void Truncate(int32_t count);
  // Keeps the items that `keep` accepts, in their order; false when it accepts all.
  template <class Keep>
  bool KeepOnly(Keep keep);

  ItemStorage m_storage;
  ChannelKey m_chdef;
  std::vector<Block> m_chunks;
  int32_t m_count = 0;
};

}  // namespace fv
