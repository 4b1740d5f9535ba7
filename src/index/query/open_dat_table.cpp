#include "index/query/open_dat_table.h"

#include <algorithm>
#include <utility>

#include "format/file_name.h"
#include "foundation/check.h"
#include "foundation/copy.h"
#include "foundation/path.h"
#include "foundation/resource_pools.h"
#include "index/query/reports.h"
#include "platform/file_system.h"
#include "storage/recycling/recycle_ctrl.h"

namespace fv {
namespace {

// A dat can be recycled at any moment, so failing to get one is no news.
constexpr ReportSite kDatUnavailable =
    Here(kReadCacheFileId, NotifyKind::kLogOnly, LogLevel::kDetail);

bool IsWithinDat(int64_t offset, int64_t length) {
  return offset >= 0 && length >= 1 && length <= kStorageFileSize - offset;
}

bool IsSameDat(const ZaFileInfo& a, const ZaFileInfo& b) {
  return a.seq == b.seq && a.clock == b.clock && a.chdef == b.chdef;
}

ReportSite OpenFailureSite(SystemError error) {
  if (error == SystemError::kInvalidParameter) return Here(kReadCacheFileId);
  if (error == SystemError::kOutOfResources) return Here(kReadCacheFileId, NotifyKind::kWarning);
  return kDatUnavailable;
}

}  // namespace

OpenDatTable::OpenDatTable(CZaNotify& hub, ResourcePools& pools, CZaReadFileCache::Setup setup)
    : m_hub(hub), m_pools(pools), m_setup(std::move(setup)), m_ioCounter(pools.statisticsEnabled) {}

std::shared_ptr<CZaReadFileEntry> OpenDatTable::Open(const ZaFileInfo& dat) {
  DatLock refused;  // given back after the table's lock
  std::lock_guard lock(m_mutex);
  for (const auto& entry : m_entries) {
    if (!IsSameDat(entry->info, dat)) continue;
    if (entry->cached != nullptr) m_setup.remote->Touch(entry->info);
    ++entry->references;
    return entry;
  }

  // The memory comes first: a borrowed file could not be given back by an exception.
  auto entry = Guarded([&] {
    m_entries.reserve(m_entries.size() + 1);
    return std::make_shared<CZaReadFileEntry>(CZaReadFileEntry{.info = dat});
  });
  if (!entry) {
    Report(Here(kReadCacheFileId, NotifyKind::kWarning), dat);
    return nullptr;
  }
  if (!OpenLocked(*entry)) {
    refused = std::move(entry->hold);
    return nullptr;
  }
  m_entries.push_back(entry);
  return entry;
}

void OpenDatTable::DropReference(CZaReadFileEntry& entry) {
  DatLock hold;
  {
    std::lock_guard lock(m_mutex);
    if (!entry.IsOpen() || --entry.references > 0) return;
    hold = CloseLocked(entry);
    std::erase_if(m_entries, [&](const auto& open) { return open.get() == &entry; });
  }
  ReleaseHold(hold, entry.info);
}

void OpenDatTable::CloseAll() {
  std::vector<std::pair<DatLock, ZaFileInfo>> holds;
  {
    std::lock_guard lock(m_mutex);
    const std::lock_guard waitForReads(m_closing);
    for (const auto& entry : m_entries) {
      DatLock hold = CloseLocked(*entry);
      if (hold) holds.emplace_back(std::move(hold), entry->info);
    }
    m_entries.clear();
    m_copyBuffer = {};
  }
  for (auto& [hold, dat] : holds) ReleaseHold(hold, dat);
}

// After the close, and without the table's lock: a reader waits for no other's unlock.
void OpenDatTable::ReleaseHold(DatLock& hold, const ZaFileInfo& dat) const {
  if (hold && !hold.Release()) Report(Here(kReadCacheFileId), dat);
}

bool OpenDatTable::IsOpen(const CZaReadFileEntry& entry) const {
  std::lock_guard lock(m_mutex);
  return entry.IsOpen();
}

template <class Transfer>
bool OpenDatTable::ReadFileLocked(CZaReadFileEntry& entry, int64_t length, Transfer transfer) {
  _ZaFile& file = *entry.File();
  if (const auto busy = m_hub.MarkBusy(BusySlot::kQueryRead, ReportedLocation(entry.info));
      transfer(file)) {
    m_ioCounter.AddRead(static_cast<uint64_t>(length));
    return true;
  }
  ReportReadFailure(entry.info, {file.m_error_code, file.m_os_error_code});
  return false;
}

bool OpenDatTable::ReadFileShared(const CZaReadFileEntry& entry, const _ZaFile& file,
                                  int64_t offset, MutableByteView out) {
  FileOutcome read;
  {
    const auto busy = m_hub.MarkBusy(BusySlot::kQueryRead, ReportedLocation(entry.info));
    read = ZaFileReadShared(file, static_cast<uint64_t>(offset), out);
  }
  if (!read) {
    ReportReadFailure(entry.info, read);
    return false;
  }
  m_ioCounter.AddRead(out.size());
  return true;
}

void OpenDatTable::ReportReadFailure(const ZaFileInfo& dat, const FileOutcome& read) const {
  const ReportSite site = BlameFile(Here(kReadCacheFileId), read.errorCode, ReportedLocation(dat));
  m_hub.Notify(site, "%s %" PRIu64 " %d %u 0x%X", ToString(dat.chdef).c_str(), dat.seq,
               dat.locationID, read.errorCode, Code(read.osError));
}

template <class Transfer>
bool OpenDatTable::ReadStoreLocked(CZaReadFileEntry& entry, int64_t offset, int64_t length,
                                   Transfer transfer) {
  const auto path = JoinPath(
      m_setup.tmpFolder, Format("%u_%" PRId64 "_%" PRId64 ".tmp", m_tmpCounter++, offset, length));
  if (!path) return false;
  const bool done = entry.remote->ReadRange(static_cast<uint32_t>(offset),
                                            static_cast<uint32_t>(length), *path) &&
                    transfer(*path);
  static_cast<void>(platform::Delete(*path));  // a failed fetch may have left none
  if (done) m_ioCounter.AddRead(static_cast<uint64_t>(length));
  return done;
}

// A local file is read outside the table's lock, so that readers of different dats, or of one,
// do not wait for each other. The reader's reference keeps the entry open, and only CloseAll
// closes an entry that has references: it waits for the reads under way.
bool OpenDatTable::Read(CZaReadFileEntry& entry, int64_t offset, MutableByteView out) {
  if (IsWithinDat(offset, std::ssize(out))) {
    const std::shared_lock reading(m_closing);
    if (const _ZaFile* file = entry.File()) return ReadFileShared(entry, *file, offset, out);
  }
  std::lock_guard lock(m_mutex);
  if (!CheckRangeLocked(entry, offset, std::ssize(out)) || !entry.remote) return false;
  const bool read = ReadStoreLocked(entry, offset, std::ssize(out), [&](const std::string& path) {
    const auto file = platform::File::Open(path);
    return file && file->ReadAt(0, out);
  });
  if (!read) ReportStoreFailure(entry);
  return read;
}

bool OpenDatTable::CopyTo(CZaReadFileEntry& entry, int64_t offset, int64_t length,
                          CZaBuf& appendTo) {
  std::lock_guard lock(m_mutex);
  if (!CheckRangeLocked(entry, offset, length)) return false;
  if (!m_copyBuffer) m_copyBuffer = m_pools.ioBufferPool->Get();
  if (!m_copyBuffer) {
    Report(Here(kReadCacheFileId, NotifyKind::kWarning), entry.info);
    return false;
  }
  const auto bytes = static_cast<uint64_t>(length);
  if (!entry.remote) {
    return ReadFileLocked(entry, length, [&](_ZaFile& file) {
      return ZaCopyFileRange(appendTo, file, static_cast<uint64_t>(offset), bytes,
                             m_copyBuffer.Bytes());
    });
  }
  const bool copied = ReadStoreLocked(entry, offset, length, [&](const std::string& path) {
    return ZaCopyFromStdioFile(appendTo, path, bytes, m_copyBuffer.Bytes());
  });
  if (!copied) ReportStoreFailure(entry);
  return copied;
}

bool OpenDatTable::OpenLocked(CZaReadFileEntry& entry) {
  if (entry.info.locationID < 0 || entry.info.locationID >= std::ssize(m_setup.locationRoots)) {
    Report(Here(kReadCacheFileId), entry.info);
    return false;
  }
  if (m_setup.recycle == nullptr) return OpenLocalLocked(entry);
  entry.hold = m_setup.recycle->LockDatFile(entry.info, DatLockMode::kShared);
  if (entry.hold) return OpenLocalLocked(entry);
  Report(kDatUnavailable, entry.info);
  return m_setup.remote != nullptr && OpenRemoteLocked(entry);
}

bool OpenDatTable::OpenLocalLocked(CZaReadFileEntry& entry) {
  const ZaFileInfo& dat = entry.info;
  const auto path =
      ZaBuildFilePath(m_setup.locationRoots[static_cast<size_t>(dat.locationID)], dat);
  if (!path) {
    Report(Here(kReadCacheFileId), dat);
    return false;
  }
  const auto busy = m_hub.MarkBusy(BusySlot::kQueryRead, ReportedLocation(dat));
  auto file = ZaFileOpenDat(*path, FileMode::kReadOnly, {.files = &m_pools.filePool});
  if (!file) {
    Report(OpenFailureSite(file.Error()), dat);
    return false;
  }
  entry.local = std::move(*file);
  return true;
}

bool OpenDatTable::OpenRemoteLocked(CZaReadFileEntry& entry) {
  entry.cached = m_setup.remote->OpenCachedRead(entry.info);
  if (entry.cached != nullptr) return true;

  const std::string storePath = m_setup.remote->StorePath(entry.info);
  if (!storePath.empty()) entry.remote = m_setup.remote->OpenInStore(storePath);
  if (entry.remote) {
    m_reportedMissing.clear();
    return true;
  }
  const bool isNew = m_reportedMissing.insert(storePath).second;
  m_hub.Notify(Here(kReadCacheFileId, isNew ? NotifyKind::kBackEndError : NotifyKind::kLogOnly),
               "copen_read(): file missing %s", storePath.c_str());
  return false;
}

DatLock OpenDatTable::CloseLocked(CZaReadFileEntry& entry) {
  if (entry.local) {
    const auto busy = m_hub.MarkBusy(BusySlot::kQueryRead, ReportedLocation(entry.info));
    entry.local.reset();
  }

  _ZaFile* const cached = std::exchange(entry.cached, nullptr);
  if (cached != nullptr && !m_setup.remote->CloseCachedRead(entry.info, cached)) {
    Report(Here(kReadCacheFileId), entry.info);
  }
  entry.remote.reset();
  entry.references = 0;
  return std::move(entry.hold);
}

bool OpenDatTable::CheckRangeLocked(const CZaReadFileEntry& entry, int64_t offset,
                                    int64_t length) const {
  if (entry.IsOpen() && IsWithinDat(offset, length)) return true;
  m_hub.Notify(Here(kReadCacheFileId), "%s %" PRIu64 " %d %d %d %" PRId64 " %" PRId64,
               ToString(entry.info.chdef).c_str(), entry.info.seq, entry.references,
               entry.File() != nullptr, entry.remote != nullptr, offset, length);
  return false;
}

int32_t OpenDatTable::ReportedLocation(const ZaFileInfo& dat) const {
  return m_setup.reportsLocations ? dat.locationID : kNoLocation;
}

// A range the store did not give whole, or that did not arrive from the local file it was put
// in, is the store's failure as far as the host can tell.
void OpenDatTable::ReportStoreFailure(const CZaReadFileEntry& entry) const {
  const ZaFileInfo& dat = entry.info;
  m_hub.Notify(Here(kReadCacheFileId, NotifyKind::kBackEndError),
               "ch(%" PRIu64 " %d %d) %" PRIu64 " %s", dat.chdef.serverId, dat.chdef.deviceId,
               dat.chdef.streamId, dat.seq, m_setup.remote->StorePath(dat).c_str());
}

// Closing reports from destructors, so this must not throw.
void OpenDatTable::Report(const ReportSite& site, const ZaFileInfo& dat) const {
  m_hub.Notify(site, "ch(%" PRIu64 " %d %d) %" PRIu64, dat.chdef.serverId, dat.chdef.deviceId,
               dat.chdef.streamId, dat.seq);
}

}  // namespace fv
