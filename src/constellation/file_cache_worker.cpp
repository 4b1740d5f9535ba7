/*
 * Keeps copies of dats in a local folder, up to a fixed number, so that reads need not go to the
 * store. Start adopts what the folder holds and then starts a thread; files come in later through
 * CopyIn or a prefetch, both of which write under a staging name and let Add rename them into
 * place. Readers get a pointer from OpenCachedRead that stays owned here and must be handed back
 * through CloseCachedRead. Each open also queues the dat, and the thread fetches the one that
 * follows it. One mutex guards the entries and the upload reads, and copies and fetches run
 * outside it.
 */
#include "constellation/file_cache_worker.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "constellation/folder_listing.h"
#include "constellation/source_files.h"
#include "constellation/store.h"
#include "format/file_name.h"
#include "foundation/notify.h"
#include "foundation/path.h"
#include "foundation/time.h"
#include "index/query/idx_item_cache.h"
#include "platform/file_system.h"
#include "verify/file_verifier.h"

namespace fv {
namespace {

using enum ZaNotifyKind;

constexpr uint32_t kSourceFile = cn_source::kFileCache;
// A queued dat may wait about this long before its successor is fetched.
constexpr std::chrono::milliseconds kPrefetchPeriod(2000);

// Uses the same conversion as Key::Of, so times of use and dat ids lie on one scale and can be
// ranked against each other.
int64_t NowMs() { return ZaTimeToUNIXEpoch(platform::LocalTime()); }

// What is deleted here is a copy; one that stays behind is met again by the next scan.
void Discard(const std::string& path) { std::ignore = platform::Delete(path); }

}  // namespace

CConstellationWorkerFileCache::Key CConstellationWorkerFileCache::Key::Of(const ZaFileInfo& dat) {
  return {ZaTimeToUNIXEpoch(dat.clock), dat.seq, dat.chdef};
}

CConstellationWorkerFileCache::CConstellationWorkerFileCache(
    CZaNotify& hub, const CnSettings& settings, FilePools pools, const CnStore& store,
    const CIdxItemCache& itemCache, std::string folder, std::string uploadFolder)
    : m_hub(hub),
      m_enabled(settings.fileCacheEnabled),
      m_capacity(settings.fileCacheDats),
      m_pools(pools),
      m_store(store),
      m_itemCache(itemCache),
      m_folder(std::move(folder)),
      m_uploadFolder(std::move(uploadFolder)) {}

bool CConstellationWorkerFileCache::Start() {
  // The scan comes before the thread, so that no prefetch writes into the folder while it is being
  // listed and cleared.
  if (!ScanFolder()) {
    m_hub.Notify(Here(kSourceFile));
    return false;
  }
  return m_thread.Start("fv-cn-cache", [this](ThreadSignals& signals) { Run(signals); });
}

bool CConstellationWorkerFileCache::ScanFolder() {
  const auto files = ListFolder(m_folder, kDatFiles);
  return files &&
         std::ranges::all_of(*files, [this](const FolderFile& file) { return Adopt(file); });
}

// False when the file cannot be judged.
bool CConstellationWorkerFileCache::Adopt(const FolderFile& file) {
  std::lock_guard lock(m_mutex);
  // The cheap tests come first, so that only files with a chance to stay are verified. With a
  // capacity of 2 and two entries adopted, the remaining files are deleted unread.
  if (file.IsWholeDat() && m_entries.size() < m_capacity) {
    const VerifyResult verdict = CZaFileVerifier().VerifyDescribed(file.path, VerifyMode::kTail);
    // An unreadable file is kept and ends the scan, and with it the start; a file that was read
    // and found unsound is only deleted.
    if (!verdict.WasRead()) {
      m_hub.Notify(Here(kSourceFile), "%s", file.path.c_str());
      return false;
    }
    if (verdict.IsSound()) {
      const Key key = Key::Of(*file.dat);
      // The time of last use is not stored on disk, so the dat's own time stands in for it. A
      // second file with the same key is reported and deleted.
      if (m_entries.emplace(key, CnFileCacheEntry{file.path, key.datId}).second) return true;
      m_hub.Notify(Here(kSourceFile), "%s", file.path.c_str());
    }
  }
  Discard(file.path);
  return true;
}

bool CConstellationWorkerFileCache::Contains(const ZaFileInfo& dat) const {
  std::lock_guard lock(m_mutex);
  return m_enabled && m_entries.contains(Key::Of(dat));
}

void CConstellationWorkerFileCache::CopyIn(const std::string& localPath, const ZaFileInfo& dat) {
  const auto recentPath = StagingPath(dat, kRecentSuffix);
  if (!recentPath) return;
  // Copied without the lock, so that readers are not held up, and under a staging name, so that a
  // half-written file never bears a dat's name.
  if (const Status copied = platform::Copy(localPath, *recentPath); !copied) {
    m_hub.Notify(Here(kSourceFile), "(%u) %s->%s", Code(copied.Error()), localPath.c_str(),
                 recentPath->c_str());
    return;
  }
  // Nobody has read it yet, so it ranks by its age.
  Add(*recentPath, dat, Key::Of(dat).datId);
}

// Where to put the dat until it is whole; empty when the cache would not take it anyway.
std::optional<std::string> CConstellationWorkerFileCache::StagingPath(const ZaFileInfo& dat,
                                                                      const char* suffix) const {
  const auto name = ZaBuildFileName(dat);
  std::lock_guard lock(m_mutex);
  // Only spares a useless copy or fetch. The answer can be outdated by the time the file is there,
  // so Add asks again.
  if (!name || !TakesLocked(dat)) return std::nullopt;
  return JoinPath(m_folder, *name + suffix);
}

// Moves the file into the cache, or else deletes it.
void CConstellationWorkerFileCache::Add(const std::string& sourcePath, const ZaFileInfo& dat,
                                        int64_t lastUseMs) {
  const auto path = ZaBuildFilePath(m_folder, dat);
  std::lock_guard lock(m_mutex);
  if (path && TakesLocked(dat)) {
    // The victim exists here: with the cache full, TakesLocked was true only because it found one.
    // The file is deleted before the erase, which would destroy the path.
    if (m_entries.size() >= m_capacity) {
      const auto victim = FindVictimLocked();
      Discard(victim->second.path);
      m_entries.erase(victim);
    }
    if (platform::Rename(sourcePath, *path)) {
      m_entries.emplace(Key::Of(dat), CnFileCacheEntry{*path, lastUseMs});
      return;
    }
  }
  Discard(sourcePath);
}

bool CConstellationWorkerFileCache::TakesLocked(const ZaFileInfo& dat) const {
  // A capacity of 0 takes nothing, as an empty map has no victim.
  return m_enabled && !m_entries.contains(Key::Of(dat)) &&
         (m_entries.size() < m_capacity || FindVictimLocked() != m_entries.end());
}

auto CConstellationWorkerFileCache::FindVictimLocked() const -> Entries::const_iterator {
  auto victim = m_entries.end();
  for (auto entry = m_entries.begin(); entry != m_entries.end(); ++entry) {
    // An entry with readers is never evicted, since they share its open file. Of last uses 500
    // with a reader, 700 and 600, the one at 600 goes. If all are being read, the result is end().
    if (entry->second.readers > 0) continue;
    if (victim == m_entries.end() || entry->second.lastUseMs < victim->second.lastUseMs) {
      victim = entry;
    }
  }
  return victim;
}

_ZaFile* CConstellationWorkerFileCache::OpenCachedRead(const ZaFileInfo& dat) {
  // Without the thread nothing would drain the queue, so nothing is pushed. A failed push costs
  // only the prefetch; the read goes on.
  if (m_thread.IsStarted() && !m_opened.Push(dat)) m_hub.Notify(Here(kSourceFile, kWarning));
  std::lock_guard lock(m_mutex);
  if (_ZaFile* cached = OpenEntry(dat)) return cached;
  return OpenInUploadFolder(dat);
}

// Under the lock.
_ZaFile* CConstellationWorkerFileCache::OpenEntry(const ZaFileInfo& dat) {
  const auto found = m_entries.find(Key::Of(dat));
  if (!m_enabled || found == m_entries.end()) return nullptr;
  CnFileCacheEntry& entry = found->second;
  // The file is open exactly while there are readers, who all share the one handle. An entry
  // without a file thus has no readers, and dropping it when the open fails strands nobody; the
  // dat can then be cached anew.
  if (!entry.file) {
    auto opened = ZaFileOpenDat(entry.path, FileMode::kReadOnly, {.files = m_pools.files});
    if (!opened) {
      m_hub.Notify(Here(kSourceFile), "(Error=%u) open %s", Code(opened.Error()),
                   entry.path.c_str());
      if (const Status deleted = platform::Delete(entry.path); !deleted) {
        m_hub.Notify(Here(kSourceFile), "(Error=%u) delete %s", Code(deleted.Error()),
                     entry.path.c_str());
      }
      m_entries.erase(found);
      return nullptr;
    }
    entry.file = std::move(*opened);
  }
  ++entry.readers;
  entry.lastUseMs = NowMs();
  return entry.file.get();
}

// Under the lock. A dat lies there whole from its hand-over until the store has it; a reader that
// has it open then keeps its bytes, and the next one finds it in the store.
_ZaFile* CConstellationWorkerFileCache::OpenInUploadFolder(const ZaFileInfo& dat) {
  const auto path = ZaBuildFilePath(m_uploadFolder, dat);
  if (!path) return nullptr;
  auto opened = ZaFileOpenDat(*path, FileMode::kReadOnly, {.files = m_pools.files});
  if (!opened) return nullptr;
  // Taken before the move, after which the result no longer holds the file. Each open here has its
  // own handle, unlike those of the cache, and the pointer is the key by which it is closed.
  _ZaFile* const file = opened->get();
  return Guarded([&] { return m_uploadReads.emplace(file, std::move(*opened)).second; }) ? file
                                                                                         : nullptr;
}

bool CConstellationWorkerFileCache::CloseCachedRead(const ZaFileInfo& dat, _ZaFile* file) {
  std::lock_guard lock(m_mutex);
  // Must come before the search by dat: the dat may have been cached since this file was opened,
  // and the entry would then lose a reader it never had.
  if (m_uploadReads.erase(file) > 0) return true;
  const auto found = m_entries.find(Key::Of(dat));
  if (found == m_entries.end() || found->second.readers == 0) return false;
  CnFileCacheEntry& entry = found->second;
  // Compared before the reset, which would leave a null pointer to compare with.
  const bool isOurs = entry.file.get() == file;
  if (--entry.readers == 0) entry.file.reset();
  return isOurs;
}

void CConstellationWorkerFileCache::Touch(const ZaFileInfo& dat) {
  std::lock_guard lock(m_mutex);
  const auto found = m_entries.find(Key::Of(dat));
  // A dat that is not cached is ignored.
  if (found != m_entries.end()) found->second.lastUseMs = NowMs();
}

std::string CConstellationWorkerFileCache::StorePath(const ZaFileInfo& dat) const {
  return m_store.DatPath(dat).value_or("");
}

// Takes no lock, so a slow store does not hold up reads from the cache.
std::unique_ptr<IRemoteDatFile> CConstellationWorkerFileCache::OpenInStore(
    const std::string& storePath) {
  return m_store.OpenForReading(storePath);
}

void CConstellationWorkerFileCache::Run(ThreadSignals& signals) {
  do {
    DrainPrefetches();
  } while (signals.Wait(kPrefetchPeriod));
  // Takes what was queued during the last wait, before the thread ends.
  DrainPrefetches();
}

void CConstellationWorkerFileCache::DrainPrefetches() {
  // Only what is queued now: readers that go on opening dats must not hold up a stop.
  // Each dat once: playback opens it for every frame, and a store that is down takes its time.
  std::set<Key> tried;
  for (const ZaFileInfo& dat : m_opened.PopMany(m_opened.Size())) {
    // The dats already popped are dropped with the return.
    if (!m_deadline.HasTimeLeft()) return;  // a fetch only spares a later read the store
    Guarded([&] {
      // Marked as tried before the fetch, so a failure is not repeated within the round: 50 opens
      // of one dat lead to one attempt.
      if (tried.insert(Key::Of(dat)).second) PrefetchAfter(dat);
    });
  }
}

void CConstellationWorkerFileCache::PrefetchAfter(const ZaFileInfo& dat) {
  const auto item = m_itemCache.FindNextKeyItem(dat.chdef, Key::Of(dat).datId);
  if (!item) return;
  const ZaFileInfo next = DatOf(*item, dat.chdef);
  // An existing file there, of whatever size, means the dat has not left the upload folder.
  const auto waitingPath = ZaBuildFilePath(m_uploadFolder, next);
  // Until the store has that one, it is read from the upload folder.
  if (!waitingPath || platform::FileSize(*waitingPath)) return;
  const auto storePath = m_store.DatPath(next);
  // Also ends the prefetch when the next dat is cached already, the usual case while one dat is
  // being played.
  const auto prefetchPath = StagingPath(next, kPrefetchSuffix);
  if (!storePath || !prefetchPath) return;

  if (m_store.Fetch(*storePath, *prefetchPath)) {
    // Ranked as just used, because playback is expected to reach it next; by its own age an old
    // dat could be evicted before it is read.
    Add(*prefetchPath, next, NowMs());
  } else {
    m_hub.Notify(Here(kSourceFile, kBackEndError), "%s", storePath->c_str());
  }
}

}  // namespace fv
