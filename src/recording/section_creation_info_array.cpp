/*
 * Keeps a channel's queue of I-block records and the store files behind the spilled ones at its
 * front. AllocateStore places new bytes behind the last spilled record, or in a fresh file from
 * the recycler, and RemoveFirst gives a file back once its last record has gone. Writing and
 * reading share one open handle, m_file with m_openStore, so opening another store closes the
 * current one.
 */
#include "recording/section_creation_info_array.h"

#include <algorithm>

#include "format/file_name.h"
#include "foundation/resource_pools.h"
#include "recording/reports.h"
#include "storage/recycling/recycle_ctrl.h"

namespace fv {
namespace {

constexpr ReportSite kStorePathInvalid{kStoreSource, 386};
constexpr ReportSite kNoResourcesForStore{kStoreSource, 390, NotifyKind::kWarning};
constexpr ReportSite kStoreNotOpened{kStoreSource, 394, NotifyKind::kError};

ReportSite OpenFailure(SystemError error, int32_t location) {
  if (error == SystemError::kInvalidParameter) return kStorePathInvalid;
  if (error == SystemError::kOutOfResources) return kNoResourcesForStore;
  return kStoreNotOpened.At(location);
}

}  // namespace

CSectionCreationInfoArray::CSectionCreationInfoArray(const RecordingServices& services,
                                                     const ChannelKey& channel)
    : m_services(services), m_channel(channel) {}

CSectionCreationInfoArray::~CSectionCreationInfoArray() { static_cast<void>(FinishStores()); }

// A binary search, right only while the spilled records form an unbroken run at the front:
// I-blocks must be spilled oldest first.
size_t CSectionCreationInfoArray::FirstUnspilled() const {
  const auto isSpilled = [](const SectionCreationInfo& record) { return record.store.has_value(); };
  return std::partition_point(m_records.begin(), m_records.end(), isSpilled) - m_records.begin();
}

// Needs at least one record. If the record starts at 0 ms and the newest starts at 4000 ms and
// lasts 1000 ms, the span is 5000 ms.
uint64_t CSectionCreationInfoArray::SpanFrom(size_t index) const {
  return ZaTimeDiff64(m_records[index].start, Newest().start) + Newest().durationMs;
}

bool CSectionCreationInfoArray::Append(const SectionCreationInfo& record) {
  return Guarded([&] {
    m_records.push_back(record);
    return true;
  });
}

bool CSectionCreationInfoArray::RemoveFirst() {
  // Copied before the pop destroys the record. Records of one store are neighbours, so a look at
  // the new front tells whether the store is still in use; an unspilled front has no store and so
  // never matches.
  const std::optional<ZaFileInfo> store = m_records.front().store;
  m_records.pop_front();
  const bool stillUsed = !m_records.empty() && m_records.front().store == store;
  return !store || stillUsed || GiveBack(*store);
}

std::optional<StorePlace> CSectionCreationInfoArray::AllocateStore(uint32_t size) {
  if (const size_t spilled = FirstUnspilled(); spilled > 0) {
    const SectionCreationInfo& previous = m_records[spilled - 1];
    // A record at offset 100000 that stores 300000 bytes puts the next one at 400000, provided
    // that the whole of it still fits in the file.
    const uint32_t end = previous.offset + previous.StoredSize();
    if (IsOpen(*previous.store) && RangeFits(end, size, kStorageFileSize)) {
      return StorePlace{m_openStore, end, m_file.get()};
    }
  }
  auto issued = Guarded([this] { return m_services.recycle.AllocateStoreFile(m_channel); });
  // Nothing has changed yet, so a refused file leaves the open store as it was.
  if (!issued) return std::nullopt;
  m_openStore = issued->info;
  m_file = std::move(issued->file);
  return StorePlace{m_openStore, 0, m_file.get()};
}

// The handle has moved past the place, so the store takes nothing more; what it holds stays valid.
void CSectionCreationInfoArray::AbandonPlace(const StorePlace& place) {
  CloseStore();
  // Offset 0 means that the store was new and no record lies in it. At a later offset, older
  // records still need it, and RemoveFirst gives it back after them.
  if (place.offset == 0) GiveBack(place.store);
}

_ZaFile* CSectionCreationInfoArray::OpenStore(const ZaFileInfo& store, LocationView locations) {
  if (IsOpen(store)) return m_file.get();
  CloseStore();
  FV_CHECK(static_cast<size_t>(store.locationID) < locations.size());
  const auto path = ZaBuildFilePath(RootPath(locations[store.locationID]), store);

  const auto busy = m_services.hub.MarkBusy(BusySlot::kStoreFile, store.locationID);
  Result<ZaFilePtr> opened =
      path ? ZaFileOpenDat(*path, FileMode::kReadOnly, m_services.pools.ForFiles())
           : SystemError::kInvalidParameter;
  if (!opened) {
    m_services.hub.Notify(OpenFailure(opened.Error(), store.locationID));
    return nullptr;
  }
  // Set only after success. After a failure no store is open, since the previous one was closed
  // above.
  m_openStore = store;
  m_file = std::move(*opened);
  return m_file.get();
}

void CSectionCreationInfoArray::CloseStore() { m_file.reset(); }

bool CSectionCreationInfoArray::FinishStores() {
  // The &= lets the loop go on after a failure, and RemoveFirst pops its record in either case, so
  // the loop ends.
  bool allTakenBack = true;
  while (!m_records.empty()) allTakenBack &= RemoveFirst();
  return allTakenBack;
}

bool CSectionCreationInfoArray::GiveBack(const ZaFileInfo& store) {
  return Guarded([&] {
    // An open store goes back together with its handle. The move empties m_file, so IsOpen no
    // longer holds for it.
    return m_services.recycle.DisposeFile(store, IsOpen(store) ? std::move(m_file) : nullptr);
  });
}

}  // namespace fv
