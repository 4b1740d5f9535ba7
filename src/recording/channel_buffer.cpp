/*
 * Buffers a channel's latest I-blocks in a ring and moves the oldest to store files when a new one
 * needs the room. AddIBlock refuses an I-block out of order, appends it to the ring or straight to
 * a store file, and then trims at most one record from the old end. Records with a store come
 * before those in the ring, so the first unspilled record is also the oldest data in the ring.
 * Open must succeed before anything is added, and again after Close or TakeForRecording.
 */
#include "recording/channel_buffer.h"

#include <algorithm>

#include "foundation/copy.h"
#include "foundation/resource_pools.h"
#include "foundation/time.h"
#include "host/parameters.h"
#include "recording/reports.h"

namespace fv {
namespace {

constexpr ReportSite kStoresNotTakenBack{kChannelBufferSource, 106};
constexpr ReportSite kOutOfOrder{kChannelBufferSource, 251};
constexpr ReportSite kAppendFailed{kChannelBufferSource, 261};
constexpr ReportSite kStoreNotTakenBack{kChannelBufferSource, 429};
constexpr ReportSite kLargerThanStore{kChannelBufferSource, 453};
constexpr ReportSite kNoRecordForRing{kChannelBufferSource, 475, NotifyKind::kWarning};
constexpr ReportSite kSpillFailed{kChannelBufferSource, 492};
constexpr ReportSite kLargerThanRing{kChannelBufferSource, 517, NotifyKind::kLogOnly,
                                     LogLevel::kDetail};
constexpr ReportSite kDirectStoreFailed{kChannelBufferSource, 526};
constexpr ReportSite kNoRecordForStore{kChannelBufferSource, 534, NotifyKind::kWarning};
constexpr ReportSite kNoStoreForSpill{kChannelBufferSource, 596};
constexpr ReportSite kSpillWriteFailed{kChannelBufferSource, 607};
constexpr ReportSite kNoStoreForDirect{kChannelBufferSource, 634};
constexpr ReportSite kDataWriteFailed{kChannelBufferSource, 645};
constexpr ReportSite kIndexWriteFailed{kChannelBufferSource, 653};

}  // namespace

CZaChannelBuffer::CZaChannelBuffer(const RecordingServices& services, const ChannelKey& channel,
                                   const SectionLabel& label)
    : m_services(services),
      m_channel(channel),
      m_label(label),
      m_spanMs(std::max(services.parameters.DefaultPreRecord, 0) * kMsPerSecond),
      m_spillCounter(services.pools.statisticsEnabled) {}

bool CZaChannelBuffer::Open() {
  auto held = Guarded([this] { return std::make_unique<PreRecord>(m_services, m_channel); });
  if (held) held->ring = m_services.pools.cyclicBufferPool->Get();
  IoBuffer storage = m_services.pools.reminderBufferPool->Get();
  if (!held || !held->ring || !storage) {
    return Fail(Here(kChannelBufferSource, NotifyKind::kWarning));
  }
  held->ring->Attach(std::move(storage));
  // Set only when the records, ring and storage are all there, so a failed Open leaves the member
  // as it was.
  m_held = std::move(held);
  return true;
}

bool CZaChannelBuffer::AddIBlock(const ZaIBlock& iblock) {
  FV_CHECK(m_held != nullptr);
  const bool added =
      HoldsLaterThan(iblock.start) ? Fail(kOutOfOrder) : Append(iblock) || Fail(kAppendFailed);
  // Runs after a refused I-block too.
  Trim();
  return added;
}

bool CZaChannelBuffer::HoldsLaterThan(const _ZATIME& start) const {
  // An equal start is accepted; only a strictly earlier one is out of order.
  return m_held && m_held->records.Count() > 0 && m_held->records.Newest().start > start;
}

void CZaChannelBuffer::Clear() {
  if (!m_held) return;
  // A failure here is only reported, and the ring is emptied regardless.
  if (!m_held->records.FinishStores()) Fail(kStoresNotTakenBack);
  m_held->ring->Clear();
}

void CZaChannelBuffer::Close() {
  Clear();
  m_held.reset();
}

std::unique_ptr<PreRecord> CZaChannelBuffer::TakeForRecording() {
  // Moved out before the test, so the buffer ends up closed even when null is returned.
  std::unique_ptr<PreRecord> held = std::move(m_held);
  if (!held || held->records.Count() == 0) return nullptr;
  held->records.CloseStore();
  // Append marks records as discarded, and this is where they become sound. A record that is never
  // taken for recording keeps the discarded mark.
  for (size_t i = 0; i < held->records.Count(); ++i) held->records.At(i).status = kStatusSound;
  return held;
}

bool CZaChannelBuffer::Append(const ZaIBlock& iblock) {
  // Checked before the loop below, so that an I-block too large for a store file doesn't push
  // others out of the ring.
  if (iblock.data.Size() + iblock.frameIndex.Size() > kStorageFileSize) {
    return Fail(kLargerThanStore);
  }
  SectionCreationInfo record(iblock, m_label);
  record.status = kStatusDiscarded;

  const CZaCyclicBuffer& ring = *m_held->ring;
  // Suppose a ring of 100 bytes holds records of 40, 30 and 20, and one of 60 arrives. Spilling
  // the 40 frees 50 bytes in all, spilling the 30 frees 80, and the new one fits. One of 120 would
  // empty the ring and then go to a store file, which keeps the order because nothing older is
  // left in the ring.
  while (ring.FreeBytes() < record.StoredSize() && ring.Used() > 0) {
    if (!SpillOldest()) return Fail(kSpillFailed);
  }
  if (ring.FreeBytes() >= record.StoredSize()) return StoreInRing(record, iblock);

  ReportChannel(m_services.hub, kLargerThanRing, m_channel, "%u %zu", record.StoredSize(),
                ring.Capacity());
  return StoreDirect(record, iblock);
}

// The record comes first, because bytes cannot be taken back from the ring's newest end.
bool CZaChannelBuffer::StoreInRing(const SectionCreationInfo& record, const ZaIBlock& iblock) {
  CSectionCreationInfoArray& records = m_held->records;
  if (!records.Append(record)) return Fail(kNoRecordForRing);
  const std::optional<size_t> offset = m_held->ring->Write(iblock.data);
  // The index directly follows the data, so one offset and StoredSize describe both when the
  // record is spilled.
  FV_CHECK(offset && m_held->ring->Write(iblock.frameIndex));
  records.At(records.Count() - 1).offset = static_cast<uint32_t>(*offset);
  return true;
}

bool CZaChannelBuffer::SpillOldest() {
  SectionCreationInfo& record = m_held->records.At(m_held->records.FirstUnspilled());
  const uint32_t size = record.StoredSize();
  const std::optional<StorePlace> place = m_held->records.AllocateStore(size);
  if (!place) return Fail(kNoStoreForSpill);
  // Flushed at once: the ring holds the only other copy, and is about to give it up.
  if (!ZaRingWriteRange(*place->file, *m_held->ring, record.offset, size) ||
      !ZaFileFlush(*place->file)) {
    return FailStoreWrite(kSpillWriteFailed, *place);
  }
  // From here on the offset counts within the store file, no longer within the ring. The record
  // changes only after the flush, so a failed write leaves it pointing at its intact bytes in the
  // ring.
  record.store = place->store;
  record.offset = place->offset;
  m_spillCounter.AddRead(size);
  FV_CHECK(m_held->ring->Discard(size));
  return true;
}

// Unlike StoreInRing, this writes the bytes before adding the record, since a place in a store
// file can be abandoned if the record can't be added.
bool CZaChannelBuffer::StoreDirect(SectionCreationInfo& record, const ZaIBlock& iblock) {
  const std::optional<StorePlace> place = m_held->records.AllocateStore(record.StoredSize());
  const auto write = [&] {
    if (!place) return Fail(kNoStoreForDirect);
    _ZaFile& file = *place->file;
    if (!ZaBufWriteAll(file, iblock.data)) return FailStoreWrite(kDataWriteFailed, *place);
    return (ZaBufWriteAll(file, iblock.frameIndex) && ZaFileFlush(file)) ||
           FailStoreWrite(kIndexWriteFailed, *place);
  };
  if (!write()) return Fail(kDirectStoreFailed);

  m_spillCounter.AddRead(record.StoredSize());
  record.store = place->store;
  record.offset = place->offset;
  if (m_held->records.Append(record)) return true;
  m_held->records.AbandonPlace(*place);
  return Fail(kNoRecordForStore);
}

bool CZaChannelBuffer::FailStoreWrite(const ReportSite& site, const StorePlace& place) {
  ReportStoreFailure(m_services.hub, site, m_channel, place.store.locationID, *place.file);
  m_held->records.AbandonPlace(place);
  return false;
}

void CZaChannelBuffer::Trim() {
  CSectionCreationInfoArray& records = m_held->records;
  // The span is measured without the oldest record, which goes only if the rest still covers it.
  // With a span of 0, a second I-block already drives out the first.
  if (records.Count() < 2 || records.SpanFrom(1) < m_spanMs) return;
  const SectionCreationInfo& oldest = records.At(0);
  // A spilled record's bytes left the ring earlier; discarding again would take those of a newer
  // one. This comes before RemoveFirst because the size is read from the record.
  if (!oldest.store) FV_CHECK(m_held->ring->Discard(oldest.StoredSize()));
  if (!records.RemoveFirst()) Fail(kStoreNotTakenBack);
}

bool CZaChannelBuffer::Fail(const ReportSite& site) const {
  return ReportChannel(m_services.hub, site, m_channel);
}

}  // namespace fv
