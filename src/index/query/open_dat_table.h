#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "foundation/buffered_file.h"
#include "foundation/io_counter.h"
#include "foundation/report_site.h"
#include "index/query/read_file_cache.h"
#include "index/query/remote_dats.h"
#include "storage/recycling/dat_lock.h"

namespace fv {

// One open dat. Of its three sources exactly one is set, and none once it is closed.
struct CZaReadFileEntry {
  _ZaFile* File() const { return local ? local.get() : cached; }
  bool IsOpen() const { return File() != nullptr || remote != nullptr; }

  ZaFileInfo info;
  int32_t references = 1;
  DatLock hold;
  ZaFilePtr local;
  _ZaFile* cached = nullptr;  // on loan from IRemoteDats
  std::unique_ptr<IRemoteDatFile> remote;
};

// The state that a read cache shares with its readers. After CloseAll it touches nothing but the
// hub, so readers may keep it for longer than the pools and controllers live. Thread-safe.
class OpenDatTable {
 public:
  OpenDatTable(CZaNotify& hub, ResourcePools& pools, CZaReadFileCache::Setup setup);

  // Adds a reference; null after a report.
  std::shared_ptr<CZaReadFileEntry> Open(const ZaFileInfo& dat);
  void DropReference(CZaReadFileEntry& entry);
  void CloseAll();

  bool IsOpen(const CZaReadFileEntry& entry) const;
  bool Read(CZaReadFileEntry& entry, int64_t offset, MutableByteView out);
  bool CopyTo(CZaReadFileEntry& entry, int64_t offset, int64_t length, CZaBuf& appendTo);
  uint64_t TakeBytesRead() { return m_ioCounter.TakeRead(); }

 private:
  bool OpenLocked(CZaReadFileEntry& entry);
  bool OpenLocalLocked(CZaReadFileEntry& entry);
  bool OpenRemoteLocked(CZaReadFileEntry& entry);
  // Gives the entry's hold to the caller, to be released once the table's lock is let go.
  [[nodiscard]] DatLock CloseLocked(CZaReadFileEntry& entry);
  void ReleaseHold(DatLock& hold, const ZaFileInfo& dat) const;
  bool CheckRangeLocked(const CZaReadFileEntry& entry, int64_t offset, int64_t length) const;
  template <class Transfer>
  bool ReadFileLocked(CZaReadFileEntry& entry, int64_t length, Transfer transfer);
  bool ReadFileShared(const CZaReadFileEntry& entry, const _ZaFile& file, int64_t offset,
                      MutableByteView out);
  void ReportReadFailure(const ZaFileInfo& dat, const FileOutcome& read) const;
  template <class Transfer>
  bool ReadStoreLocked(CZaReadFileEntry& entry, int64_t offset, int64_t length, Transfer transfer);
  int32_t ReportedLocation(const ZaFileInfo& dat) const;
  void ReportStoreFailure(const CZaReadFileEntry& entry) const;
  void Report(const ReportSite& site, const ZaFileInfo& dat) const;

  CZaNotify& m_hub;
  ResourcePools& m_pools;
  const CZaReadFileCache::Setup m_setup;
  CZaIoCounter m_ioCounter;

  // Held across the disk, the recycle control's locking and the remote store, except for reads of
  // a local file, which hold the next one shared, and unlocks, which come after it. CloseAll takes
  // both.
  mutable std::mutex m_mutex;
  std::shared_mutex m_closing;
  std::vector<std::shared_ptr<CZaReadFileEntry>> m_entries;  // the open ones
  IoBuffer m_copyBuffer;                                     // taken by the first CopyTo
  uint32_t m_tmpCounter = 0;
  // The store paths reported missing since the store last gave a dat: each is reported once per
  // outage, and logged after that.
  std::set<std::string> m_reportedMissing;
};

}  // namespace fv
