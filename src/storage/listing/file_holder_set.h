#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "foundation/try_lock.h"
#include "storage/listing/file_holder_worker.h"

namespace fv {

class CZaNotify;

struct ListingFailure {
  int location = -1;
  ListingState state = ListingState::kOk;
};

struct ListingProgress {
  bool finished = false;  // every location is listed, or one has failed
  int listed = 0;
  std::optional<ListingFailure> failure;
};

// The files of one role over all locations.
struct FileTally {
  ZaFileInfo newest{};  // the highest seq; all zero when there is no file
  int count = 0;
};

struct CollectedFiles {
  bool ok = false;
  bool conflict = false;  // two dat files or two idx files share a seq: write a ConflictReport
  FileTally dat;
  FileTally spare;
  FileTally idx;
};

// Lists all storage locations in parallel and holds their files while a service is set up.
// Call Init, AwaitListing and SortAll in this order; then read.
//
// One thread at a time uses a set, and it holds at most one Guard or WorkerHandle: entering the
// set a second time is a broken invariant. Count and HostServerId do not enter it.
class CZaFileHolderSet {
 public:
  // Keeps the set entered, and so gives access to every worker.
  class Guard {
   public:
    explicit Guard(CZaFileHolderSet& set)
        : m_set(&set), m_entry(std::make_unique<CWxTryLock::Entry>(set.m_guard)) {}

    std::span<const std::unique_ptr<CZaFileHolderWorker>> Workers() const {
      return m_set->m_workers;
    }

   private:
    CZaFileHolderSet* m_set;
    std::unique_ptr<CWxTryLock::Entry> m_entry;
  };

  // One worker, with the set entered while the handle lives. False, with the set left free, when
  // there is no such worker.
  class WorkerHandle {
   public:
    WorkerHandle() = default;
    WorkerHandle(Guard guard, CZaFileHolderWorker& worker)
        : m_guard(std::move(guard)), m_worker(&worker) {}

    explicit operator bool() const { return m_worker != nullptr; }
    CZaFileHolderWorker* operator->() const { return m_worker; }
    CZaFileHolderWorker& operator*() const { return *m_worker; }

   private:
    std::optional<Guard> m_guard;
    CZaFileHolderWorker* m_worker = nullptr;
  };

  // Files with short names belong to `hostServerId`.
  CZaFileHolderSet(CZaNotify& hub, uint64_t hostServerId);

  // Starts one listing thread per location. A failure is reported and leaves the set empty.
  [[nodiscard]] bool Init(std::span<const ZaLocationInfo> locations);

  // Stops the workers that are done, and reports the first that has failed.
  ListingProgress PollListing();

  // Polls until the listing is finished.
  ListingProgress AwaitListing();

  // Orders what was listed. Cannot fail.
  void SortAll();

  // Counts the files of all locations and checks that dat and idx numbers are unique.
  [[nodiscard]] CollectedFiles CollectFiles();

  int Count() const { return static_cast<int>(m_workers.size()); }
  uint64_t HostServerId() const { return m_hostServerId; }

  [[nodiscard]] WorkerHandle Worker(int location);
  // The root must match character for character.
  [[nodiscard]] WorkerHandle FindWorker(std::string_view root);

 private:
  std::optional<FileTally> MergeKind(const Guard& guard, FileKinds kind);
  void ReportDuplicate(const ZaFileInfo& first, const ZaFileInfo& second);

  CZaNotify& m_hub;
  const uint64_t m_hostServerId;
  CWxTryLock m_guard;
  std::vector<std::unique_ptr<CZaFileHolderWorker>> m_workers;
  bool m_sorted = false;
};

}  // namespace fv
