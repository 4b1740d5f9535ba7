#include "storage/listing/file_holder_worker.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <utility>

#include "format/file_info.h"
#include "format/file_name.h"
#include "foundation/buffered_file.h"
#include "foundation/notify.h"
#include "platform/clock.h"
#include "platform/file_system.h"

namespace fv {
namespace {

constexpr uint32_t kSourceFile = 55;
constexpr uint32_t kBlockedAfterMs = 60'000;
constexpr std::chrono::seconds kStopLimit{10};
constexpr std::chrono::seconds kBlockedStopLimit{1};

// Whether the record can stand for the file. The library finds a file again only by rebuilding its
// name, and files it under its date.
bool Represents(const ZaFileInfo& file, const std::string& name) {
  if (ZaBuildFileName(file) != name) return false;
  return IsTmpFile(file) ||
         (ZaTimeIsValidTime(file.clock) && ZaTimeIsPureDate(ZaTimeGetPureDate(file.clock)));
}

}  // namespace

// The thread's work and all that it touches. A thread that hangs in the disk is left behind with
// its Listing, which by then is finished: it can neither report nor deliver anything.
class CZaFileHolderWorker::Listing {
 public:
  Listing(CZaNotify& hub, std::string root, int location, uint64_t hostServerId)
      : m_hub(hub), m_root(std::move(root)), m_location(location), m_hostServerId(hostServerId) {}

  void Run(const ThreadSignals& signals) {
    try {
      HeldFiles files;
      const ListingState state = ListFolder(signals, files);
      if (!signals.StopRequested()) Finish(state, &files);
    } catch (const std::bad_alloc&) {
      Report(
          [&] { m_hub.Error(Here(kSourceFile, NotifyKind::kWarning), errors::kMemoryExhausted); });
      Finish(ListingState::kNoMemory);
    }
  }

  // The first call decides.
  void Finish(ListingState state, HeldFiles* files = nullptr) {
    const std::lock_guard lock(m_mutex);
    if (m_outcome) return;
    if (files && state == ListingState::kOk) m_files = std::move(*files);
    m_outcome = state;
    m_finished.notify_all();
  }

  bool WaitUntilDone(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_finished.wait_for(lock, limit, [&] { return m_outcome.has_value(); });
  }

  WorkerProgress Progress() const {
    const std::lock_guard lock(m_mutex);
    return {m_listed, m_outcome.value_or(ListingState::kOk), m_outcome.has_value()};
  }

  bool IsStalled() const {
    // In this order, so that the progress tick cannot be the later one.
    const uint32_t progressTick = m_progressTick;
    return platform::TickMs() - progressTick > kBlockedAfterMs;
  }

  void HandOver(HeldFiles& to) {
    const std::lock_guard lock(m_mutex);
    to = std::move(m_files);
  }

 private:
  ListingState ListFolder(const ThreadSignals& signals, HeldFiles& files) {
    if (!platform::GetDiskSpace(m_root)) {
      Report(
          [&] { m_hub.Error(DiskFailure(), errors::kVolumeStatus, m_location, m_root.c_str()); });
      return ListingState::kUnreadable;
    }
    const auto proceed = [&] {
      if (signals.StopRequested()) return false;
      m_progressTick = platform::TickMs();
      return true;
    };
    const Status listed = platform::ForEachFile(
        m_root,
        [&](const platform::ListedFile& file) {
          if (!proceed()) return false;
          if (ClassifyFileName(file.name)) {
            Take(file, files);
          } else if (IsLeftOwnFile(file.name)) {
            Delete(file, files);
          }
          return true;
        },
        [&](const platform::ListedFile& link) {
          if (!proceed()) return false;
          if (ClassifyFileName(link.name)) Delete(link, files);
          return true;
        });
    if (listed) return ListingState::kOk;
    Report([&] {
      m_hub.Notify(DiskFailure(), "listing failed(0x%x): %d<%s>", Code(listed.Error()), m_location,
                   m_root.c_str());
    });
    return ListingState::kUnreadable;
  }

  // A file of a storage file's size may hold a recording whatever its name says, so only one of
  // another size is deleted. One whose name or number is of no use is left as it is, unlisted.
  void Take(const platform::ListedFile& entry, HeldFiles& files) {
    if (entry.size != kStorageFileSize) return Delete(entry, files);
    const auto file = ZaParseFileName(entry.name, m_location, m_hostServerId);
    if (!file || !Represents(*file, entry.name)) return LeaveOut("unusable name", entry);
    if (!IsTmpFile(*file) && file->seq > kHighestFileSeq) return LeaveOut("stray number", entry);
    files.Append(*file);
    ++m_listed;
  }

  // What a crash left of a shared storage file's new file of its own, while the storage file itself
  // is still there: a duplicate of its bytes, or zeros. Nothing else makes such a file.
  bool IsLeftOwnFile(std::string_view name) const {
    if (!name.ends_with(kOwnFileSuffix)) return false;
    const std::string_view storageName = name.substr(0, name.size() - kOwnFileSuffix.size());
    return ClassifyFileName(storageName) &&
           static_cast<bool>(platform::FileSize(m_root + "/" + std::string(storageName)));
  }

  // Whatever the outcome, the entry is not held; the next listing tries again. A link goes as
  // itself, whatever it leads to: a link is no storage file, and its name must not stand in the way
  // of one.
  void Delete(const platform::ListedFile& entry, HeldFiles& files) {
    static_cast<void>(platform::Delete(m_root + "/" + entry.name));
    Log("delete", entry);
    const auto dat = ZaParseFileName(entry.name, m_location, m_hostServerId);
    if (dat && IsDatFile(*dat)) files.AppendDeletedDat(*dat);
  }

  void LeaveOut(const char* reason, const platform::ListedFile& entry) {
    Report([&] {
      m_hub.Notify(DiskFailure(), "[error]: %s: %d<%s/%s>", reason, m_location, m_root.c_str(),
                   entry.name.c_str());
    });
  }

  void Log(const char* action, const platform::ListedFile& entry) {
    Report([&] {
      m_hub.Notify(Here(kSourceFile, NotifyKind::kLogOnly), "\t%s %s/%s, size = %" PRIu64, action,
                   m_root.c_str(), entry.name.c_str(), entry.size);
    });
  }

  ReportSite DiskFailure(uint32_t line = __builtin_LINE()) const {
    return ReportSite{kSourceFile, line, NotifyKind::kError}.At(m_location);
  }

  // The hub is known to be alive only until the listing is finished.
  template <class Body>
  void Report(Body body) {
    const std::lock_guard lock(m_mutex);
    if (!m_outcome) body();
  }

  CZaNotify& m_hub;
  const std::string m_root;
  const int m_location;
  const uint64_t m_hostServerId;
  std::atomic<int> m_listed = 0;
  std::atomic<uint32_t> m_progressTick = platform::TickMs();

  mutable std::mutex m_mutex;
  std::condition_variable m_finished;
  std::optional<ListingState> m_outcome;
  HeldFiles m_files;
};

CZaFileHolderWorker::CZaFileHolderWorker(CZaNotify& hub, std::string root, int location,
                                         uint64_t hostServerId)
    : m_hub(hub),
      m_root(std::move(root)),
      m_location(location),
      m_listing(std::make_shared<Listing>(hub, m_root, location, hostServerId)) {}

CZaFileHolderWorker::~CZaFileHolderWorker() { Stop(); }

bool CZaFileHolderWorker::Start() {
  if (m_thread.IsStarted()) {
    m_hub.Error(Here(kSourceFile), errors::kInvalidOperation,
                "file_holder_worker is already started");
    return false;
  }
  if (m_thread.Start("fv-listing",
                     [listing = m_listing](auto& signals) { listing->Run(signals); })) {
    return true;
  }
  m_hub.Error(Here(kSourceFile), errors::kUnspecified);
  m_listing->Finish(ListingState::kNoThread);
  return false;
}

bool CZaFileHolderWorker::WaitUntilDone(std::chrono::milliseconds limit) {
  return m_listing->WaitUntilDone(limit);
}

WorkerProgress CZaFileHolderWorker::GetProgress() {
  if (!m_listing->Progress().done && m_listing->IsStalled()) {
    m_hub.Notify(Here(kSourceFile, NotifyKind::kError).At(m_location), "listing blocked: %d<%s>",
                 m_location, m_root.c_str());
    m_listing->Finish(ListingState::kUnreadable);
  }
  return m_listing->Progress();
}

void CZaFileHolderWorker::Stop() {
  if (!m_thread.IsStarted()) return;
  const bool mayHang = m_listing->Progress().state == ListingState::kUnreadable;
  // A listing that is cut short must not pass for a complete one.
  m_listing->Finish(ListingState::kUnreadable);
  m_thread.StopWithin(mayHang ? kBlockedStopLimit : kStopLimit);
  m_listing->HandOver(m_files);
}

}  // namespace fv
