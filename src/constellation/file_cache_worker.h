#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "constellation/settings.h"
#include "constellation/stop_deadline.h"
#include "foundation/buffered_file.h"
#include "foundation/queue.h"
#include "foundation/thread.h"
#include "index/query/remote_dats.h"

namespace fv {

class CIdxItemCache;
class CnStore;
class CZaNotify;
struct FolderFile;

// A bounded number of whole dats in a local folder, in front of the store: copies of what is
// uploaded, and the dat that follows one being read, which the thread fetches ahead. The idle dat
// that was used least recently makes room. A dat that is not cached is read from the upload folder
// while it lies there: until the store has it, that may be its only copy. Thread-safe.
class CConstellationWorkerFileCache final : public IRemoteDats {
 public:
  CConstellationWorkerFileCache(CZaNotify& hub, const CnSettings& settings, FilePools pools,
                                const CnStore& store, const CIdxItemCache& itemCache,
                                std::string folder, std::string uploadFolder);

  // A dat is copied into the folder under its name and one of these, and renamed once whole.
  static constexpr const char* kRecentSuffix = ".recent";      // a copy of an uploaded dat
  static constexpr const char* kPrefetchSuffix = ".prefetch";  // fetched from the store
  static bool IsStaged(std::string_view name) {
    return name.ends_with(kRecentSuffix) || name.ends_with(kPrefetchSuffix);
  }

  // Enters the sound dats that the folder holds and deletes the others.
  [[nodiscard]] bool Start();
  // The last pass fetches only within the deadline that this begins.
  void RequestStop() { m_deadline.Begin(m_thread); }
  void Stop() {
    RequestStop();
    m_thread.Stop();
  }

  bool Contains(const ZaFileInfo& dat) const;
  // Caches a copy of the local file, if there is room for it.
  void CopyIn(const std::string& localPath, const ZaFileInfo& dat);

  _ZaFile* OpenCachedRead(const ZaFileInfo& dat) override;
  bool CloseCachedRead(const ZaFileInfo& dat, _ZaFile* file) override;
  void Touch(const ZaFileInfo& dat) override;
  std::string StorePath(const ZaFileInfo& dat) const override;
  std::unique_ptr<IRemoteDatFile> OpenInStore(const std::string& storePath) override;

 private:
  struct Key {
    static Key Of(const ZaFileInfo& dat);
    auto operator<=>(const Key&) const = default;

    int64_t datId;
    uint64_t datSeq;
    ChannelKey channel;
  };

  struct CnFileCacheEntry {
    std::string path;
    int64_t lastUseMs = 0;
    int32_t readers = 0;
    ZaFilePtr file;  // open while there are readers
  };
  using Entries = std::map<Key, CnFileCacheEntry>;

  _ZaFile* OpenEntry(const ZaFileInfo& dat);
  _ZaFile* OpenInUploadFolder(const ZaFileInfo& dat);
  bool ScanFolder();
  bool Adopt(const FolderFile& file);
  void Add(const std::string& sourcePath, const ZaFileInfo& dat, int64_t lastUseMs);
  bool TakesLocked(const ZaFileInfo& dat) const;
  Entries::const_iterator FindVictimLocked() const;
  void Run(ThreadSignals& signals);
  void DrainPrefetches();
  void PrefetchAfter(const ZaFileInfo& dat);
  std::optional<std::string> StagingPath(const ZaFileInfo& dat, const char* suffix) const;

  CZaNotify& m_hub;
  const bool m_enabled;
  const size_t m_capacity;
  const FilePools m_pools;
  const CnStore& m_store;
  const CIdxItemCache& m_itemCache;
  const std::string m_folder;
  const std::string m_uploadFolder;

  mutable std::mutex m_mutex;  // guards the next two; never held across a copy
  Entries m_entries;
  std::map<const _ZaFile*, ZaFilePtr> m_uploadReads;  // dats open in the upload folder

  CZaQueue<ZaFileInfo> m_opened;  // dats whose successors are worth fetching
  CnStopDeadline m_deadline;
  CWxThread m_thread;
};

}  // namespace fv
