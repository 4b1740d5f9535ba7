/*
 * Keeps a channel's items sorted by dat id and section index in fixed-size chunks, so that lookups
 * are binary searches. Append checks order and clashes before PushBack adds an item, while the
 * copying methods rely on a source that is already in order. Removals compact the items in place
 * and end in Truncate, which gives back spare chunks. Append lets missing sections through;
 * CheckContinuity is the separate test for those.
 */
#include "index/query/idx_item_array.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "foundation/check.h"
#include "index/query/reports.h"

namespace fv {
namespace {

// The error codes that a dump carries.
enum AppendFault { kArrayFull = 0, kOutOfOrder = 2 };
enum ContinuityFault {
  kStartsInMidDat = 0,
  kSectionMissing = 1,
  kDatStartMissing = 3,
  kDatBackward = 4,
  kClash = 5
};

// Only neighbours are compared, and a jump in dat ids is no break as long as the new dat starts at
// section 0. After (7, 2), the item (9, 0) passes, (9, 1) gives kDatStartMissing, and (7, 4) or a
// repeated (7, 2) gives kSectionMissing.
std::optional<ContinuityFault> FindBreak(const IdxItem& previous, const IdxItem& item) {
  if (item.datId < previous.datId) return kDatBackward;
  if (item.datId > previous.datId) {
    return item.sectionIdx == 0 ? std::nullopt : std::optional(kDatStartMissing);
  }
  // Widening to 64 bits keeps the addition from overflowing at the largest section index.
  if (item.sectionIdx != int64_t{previous.sectionIdx} + 1) return kSectionMissing;
  return IdxItemsClash(previous, item) ? std::optional(kClash) : std::nullopt;
}

std::string Describe(int32_t index, const IdxItem& item) {
  return Format("%d(%" PRIu64 ".%d @ %d)", index, item.datId, item.sectionIdx, item.locationIdx);
}

// The first index in [0, count) that fails the test, or count.
template <typename Test>
int32_t PartitionPoint(int32_t count, Test test) {
  // The test must hold for a leading run of indexes and fail for the rest. With dat ids 3, 5, 5, 8
  // and the test "<= 5", middle is 2, then 3, and the result is 3.
  int32_t low = 0;
  for (int32_t high = count; low < high;) {
    const int32_t middle = low + (high - low) / 2;
    if (test(middle)) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

}  // namespace

CIdxItemArray::CIdxItemArray(const ItemStorage& storage, const ChannelKey& channel)
    : m_storage(storage), m_chdef(channel) {}

const IdxItem& CIdxItemArray::ItemAt(int32_t index) const {
  FV_CHECK(index >= 0 && index < m_count);
  return Slot(index);
}

bool CIdxItemArray::ContainsKey(uint64_t datId) const {
  return !IsEmpty() && KeyRange().Contains(datId);
}

bool CIdxItemArray::SpansSeveralKeys() const { return !IsEmpty() && First().datId != Last().datId; }

bool CIdxItemArray::SpansInnerKey() const {
  // A later dat exists, so the first dat's end is a valid index; if the item there is not of the
  // last dat, a third lies between.
  return SpansSeveralKeys() && ItemAt(EndOfKey(First().datId)).datId != Last().datId;
}

std::optional<int32_t> CIdxItemArray::Find(SectionKey key) const {
  const int32_t index = PartitionPoint(m_count, [&](int32_t i) { return Slot(i).Key() < key; });
  if (index == m_count || Slot(index).Key() != key) return std::nullopt;
  return index;
}

std::optional<int32_t> CIdxItemArray::FindNext(SectionKey key) const {
  const auto index = Find(key);
  if (!index || *index == m_count - 1) return std::nullopt;
  return *index + 1;
}

std::optional<int32_t> CIdxItemArray::FindPrev(SectionKey key) const {
  const auto index = Find(key);
  if (!index || *index == 0) return std::nullopt;
  return *index - 1;
}

int32_t CIdxItemArray::BeginOfKey(uint64_t datId) const {
  return PartitionPoint(m_count, [&](int32_t i) { return Slot(i).datId < datId; });
}

int32_t CIdxItemArray::EndOfKey(uint64_t datId) const {
  return PartitionPoint(m_count, [&](int32_t i) { return Slot(i).datId <= datId; });
}

bool CIdxItemArray::Append(const IdxItem& item) {
  // Fullness is tested first, so even repeating the last item fails once the array is full.
  if (IsFull()) {
    Dump(DumpForm::kFull, "append", kArrayFull, kItemArrayFileId);
    return false;
  }
  if (!IsEmpty() && (IdxItemLess(item, Last()) || IdxItemsClash(item, Last()))) {
    Dump(DumpForm::kFull, "append", kOutOfOrder, kItemArrayFileId);
    return false;
  }
  return (!IsEmpty() && IdxItemSame(item, Last())) || PushBack(item);
}

void CIdxItemArray::Reset() { Truncate(0); }

void CIdxItemArray::ResetFor(const ChannelKey& channel) {
  Reset();
  m_chdef = channel;
}

void CIdxItemArray::RemoveHeadKey() {
  if (!IsEmpty()) RemoveHeadUpTo(First().datId);
}

void CIdxItemArray::RemoveTailKey() {
  if (!IsEmpty()) RemoveTailFrom(Last().datId);
}

void CIdxItemArray::RemoveHeadUpTo(uint64_t datId) { RemoveHead(EndOfKey(datId)); }

void CIdxItemArray::RemoveTailFrom(uint64_t datId) { Truncate(BeginOfKey(datId)); }

void CIdxItemArray::ClipToRange(DatIdRange range) {
  // Cutting the tail first leaves fewer items for RemoveHead to move.
  Truncate(EndOfKey(range.last));
  RemoveHead(BeginOfKey(range.first));
}

bool CIdxItemArray::RemoveAtLocation(uint64_t datId, int32_t locationIdx) {
  if (!ContainsKey(datId)) return false;
  return KeepOnly(
      [&](const IdxItem& item) { return item.datId > datId || item.locationIdx != locationIdx; });
}

bool CIdxItemArray::RemoveKey(uint64_t datId) { return RemoveKeys(std::span(&datId, 1)); }

bool CIdxItemArray::RemoveKeys(std::span<const uint64_t> datIds) {
  // The ids ascend, so back() is the largest; if even that lies before the first dat, there is
  // nothing to remove.
  if (m_count == 0 || datIds.empty() || datIds.back() < Slot(0).datId) return false;
  return KeepOnly(
      [&](const IdxItem& item) { return !std::ranges::binary_search(datIds, item.datId); });
}

template <class Keep>
bool CIdxItemArray::KeepOnly(Keep keep) {
  int32_t kept = 0;
  for (int32_t i = 0; i < m_count; ++i) {
    const IdxItem& item = Slot(i);
    // kept never exceeds i, so no item is overwritten before it has been examined.
    if (keep(item)) Slot(kept++) = item;
  }
  const bool removed = kept < m_count;
  Truncate(kept);
  return removed;
}

void CIdxItemArray::Swap(CIdxItemArray& other) {
  // The chunks change owners without a copy, and Slot finds items by its own array's
  // itemsPerChunk, so both storages must agree.
  FV_CHECK(m_storage == other.m_storage);
  std::swap(m_chdef, other.m_chdef);
  std::swap(m_chunks, other.m_chunks);
  std::swap(m_count, other.m_count);
}

bool CIdxItemArray::CopyFrom(const CIdxItemArray& source) {
  // ResetFor would empty the source if it were this array. When memory runs out, the items copied
  // so far remain.
  FV_CHECK(this != &source && m_storage == source.m_storage);
  ResetFor(source.m_chdef);
  return PushBackFirst(source, source.m_count);
}

CIdxItemArray::Copied CIdxItemArray::CopyAround(const CIdxItemArray& source, uint64_t datId,
                                                Direction direction) {
  FV_CHECK(m_storage == source.m_storage);
  // Being within the source's KeyRange is not enough, since removals can leave gaps there; the dat
  // must be present with its section 0.
  const auto first = source.Find({datId, 0});
  if (!first) return Copied::kKeyMissing;

  if (direction == Direction::kBackward) {
    FV_CHECK(IsEmpty());
    return PushBackFirst(source, source.EndOfKey(datId)) ? Copied::kEnough : Copied::kOutOfMemory;
  }

  // A non-empty array is taken to hold datId already, so copying goes on with the dat after it.
  int32_t next = IsEmpty() ? *first : source.EndOfKey(datId);
  if (next == source.m_count) return Copied::kEnough;
  // Stops at a full array, or at a full chunk once three dats are in. With four items per chunk
  // and dats 1, 2 and 3 of two, one and three sections, the fourth item fills the chunk; dat 3 is
  // cut short and removed again, leaving dats 1 and 2.
  while (next < source.m_count) {
    if (!IsFull() && !PushBack(source.Slot(next++))) return Copied::kOutOfMemory;
    if (IsFull() || (IsAtChunkBoundary() && SpansInnerKey())) {
      if (next < source.m_count && source.Slot(next).datId == Last().datId) RemoveTailKey();
      return Copied::kEnough;
    }
  }
  return Copied::kToSourceEnd;
}

bool CIdxItemArray::CheckContinuity(const char* title, Caller caller) const {
  const auto fail = [&](const std::string& where, ContinuityFault fault) {
    m_storage.hub->Notify(Here(kItemArrayFileId, NotifyKind::kLogOnly), "%s", where.c_str());
    Dump(DumpForm::kFull, title, fault, caller);
    return false;
  };
  if (!IsEmpty() && First().sectionIdx != 0) return fail(Describe(0, First()), kStartsInMidDat);
  for (int32_t i = 1; i < m_count; ++i) {
    if (const auto fault = FindBreak(Slot(i - 1), Slot(i))) {
      return fail(Describe(i - 1, Slot(i - 1)) + " -> " + Describe(i, Slot(i)), *fault);
    }
  }
  return true;
}

void CIdxItemArray::Dump(DumpForm form, const char* title, int errorCode, Caller caller) const {
  CZaNotify& hub = *m_storage.hub;
  const ReportSite site = Here(kItemArrayFileId, NotifyKind::kLogOnly);
  const std::string channel = ToString(m_chdef);
  hub.Notify(site, "-- %s --", title != nullptr ? title : "no title");
  hub.Notify(site, "[%u @ %u]", caller.line, caller.fileId);

  if (form == DumpForm::kFull) {
    hub.Notify(site,
               "error_code = %d %s m_chunk_size = %d m_item_count_per_chunk = %d "
               "m_chunk_count = %d m_item_count = %d",
               errorCode, channel.c_str(), m_storage.chunkBytes, m_storage.itemsPerChunk,
               m_storage.chunkCount, m_count);
    for (int32_t i = 0; i < m_count; ++i) hub.Notify(site, "%s", Describe(i, Slot(i)).c_str());
    return;
  }

  hub.Notify(site, "error_code = %d %s m_item_count = %d", errorCode, channel.c_str(), m_count);
  if (IsEmpty()) return;
  hub.Notify(site, "(%" PRIu64 " %d)->(%" PRIu64 " %d)", First().datId, First().sectionIdx,
             Last().datId, Last().sectionIdx);
  for (int32_t begin = 0; begin < m_count;) {
    const uint64_t datId = Slot(begin).datId;
    const int32_t end = EndOfKey(datId);
    hub.Notify(site, "%" PRIu64 "(%d)", datId, end - begin);
    begin = end;
  }
}

// Does no range check. With four items per chunk, index 9 is item 1 of chunk 2.
IdxItem& CIdxItemArray::Slot(int32_t index) const {
  const Block& chunk = m_chunks[static_cast<size_t>(index / m_storage.itemsPerChunk)];
  return reinterpret_cast<IdxItem*>(chunk.get())[index % m_storage.itemsPerChunk];
}

// Leaves capacity and order to the caller. A chunk that Truncate kept is filled again before
// another is allocated.
bool CIdxItemArray::PushBack(const IdxItem& item) {
  if (m_count == std::ssize(m_chunks) * m_storage.itemsPerChunk) {
    Block chunk = m_storage.allocator->Alloc();
    if (!chunk) return false;
    m_chunks.push_back(std::move(chunk));
  }
  // The slot may never have held an item, so one is constructed there rather than assigned.
  std::construct_at(&Slot(m_count++), item);
  return true;
}

bool CIdxItemArray::PushBackFirst(const CIdxItemArray& source, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (!PushBack(source.Slot(i))) return false;
  }
  return true;
}

void CIdxItemArray::RemoveHead(int32_t count) {
  if (count == 0) return;
  for (int32_t i = count; i < m_count; ++i) Slot(i - count) = Slot(i);
  Truncate(m_count - count);
}

void CIdxItemArray::Truncate(int32_t count) {
  m_count = count;
  // Counting from the last item avoids keeping a spare chunk at a boundary: with four per chunk,
  // count 4 keeps one and count 5 keeps two. The max makes count 0 keep one as well.
  const int32_t lastChunk = std::max(count - 1, 0) / m_storage.itemsPerChunk;
  while (std::ssize(m_chunks) > lastChunk + 1) m_chunks.pop_back();
}

}  // namespace fv
