#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "foundation/queue.h"
#include "foundation/thread.h"
#include "index/main/idx_modify_msg.h"
#include "index/main/index_answers.h"
#include "index/main/index_services.h"
#include "index/query/query_dispatcher.h"

namespace fv {

class CZaFileHolderSet;
class IndexUpkeep;
class SectionMirror;

// The controller of the main index: applies its changes, runs its queries and does its upkeep.
//
// Started with a thread, it queues what is posted, and the thread also flushes the idx files and
// drives the expiry of old recordings. Without one, everything runs at once on the caller's thread
// and there is no upkeep; that serves only a service that neither records nor expires.
//
// Start, EnableQueries and Stop are called by one thread at a time; the rest is thread-safe. While
// the controller is not started, posts are refused and questions have empty answers.
class CIdxCtrl final : public SectionSink, public DatRemovalSink, private IQueryController {
 public:
  struct Setup {
    bool threaded = true;
    std::span<const ZaLocationInfo> locations;
    CZaFileHolderSet* holders = nullptr;  // the listed idx files; null for none
    uint64_t suspectIdxSeq = 0;           // unless 0, that file counts as broken unseen
  };

  explicit CIdxCtrl(const IndexServices& services);
  ~CIdxCtrl() override;

  // Only while stopped. The mirror must live until the next Stop.
  void Connect(SectionMirror* mirror) { m_mirror = mirror; }

  // Builds the index and returns the idx files that it found broken. If there are any, have them
  // withdrawn from the holders for repair and call Start again. Empty after a reported failure.
  [[nodiscard]] std::optional<std::vector<ZaFileInfo>> Start(const Setup& setup);

  // Starts the thread, if there is to be one, and opens for queries.
  [[nodiscard]] bool EnableQueries();

  // Works off what was accepted, leaves every idx file clean and gives back all it borrowed.
  void Stop();

  // With a thread, changes are accepted from EnableQueries until the thread finishes, and posting
  // takes no lock but the queue's.
  [[nodiscard]] HandOver PostModifyMsg(IdxModifyMsg message);
  [[nodiscard]] HandOver PostSection(WrittenSection section) override;
  [[nodiscard]] Result PostDatRemoval(const DatRemoval& removal) override;

  // While set, the thread leaves the disks to the writer: it sleeps ten times as long between
  // passes, and posts do not wake it.
  void SetRecordingBusy(bool busy) override { m_suppress = busy; }

  // Where the queries of this index are posted.
  QueryDispatcher& Queries() { return m_queries; }

  int GetLocationCount() const;

  // Both in ascending order.
  std::vector<ChannelDats> ListChannels() const;
  std::vector<uint64_t> GetServerIdList() const;

  // The days on which any of the channels (of all, when none is given) has recordings, ascending,
  // in a calendar that is `biasMinutes` ahead of the recorder's clock. The bias is whole quarter
  // hours and less than a day. `from` is the recorder's time at which the first wanted day begins.
  std::vector<_ZATIME> GetRecordDays(std::span<const ChannelKey> channels,
                                     const std::optional<_ZATIME>& from, int biasMinutes) const;

  // Whether anything is recorded in the quarter hours from `begin` to `end`: one answer for each
  // channel or, when none is given, one for all channels together.
  std::vector<bool> HasRecord(std::span<const ChannelKey> channels, const _ZATIME& begin,
                              const _ZATIME& end) const;

  // All zero while the controller waits for its thread.
  IndexTraffic TakeIoCounters();

 private:
  struct Index;
  enum class Intake { kClosed, kQueued, kDirect };

  bool Execute(IdxQueryMsg& message) override;
  void OnQueryQueued() override { AnnounceWork(); }
  std::optional<bool> ExecuteHere(IdxQueryMsg& message) override;
  bool ExecuteLocked(IdxQueryMsg& message, std::unique_lock<std::mutex>& lock);
  void ReportContradiction(const ChannelKey& channel, const IdxItem& item,
                           std::unique_lock<std::mutex>& lock);

  void SetIntake(Intake intake);
  void AnnounceWork();
  void ThreadProc(ThreadSignals& signals, IndexUpkeep upkeep);
  void HandleQueuedChanges();
  void ExecuteQueryBatch();
  bool HandleModifyMsg(IdxModifyMsg message);

  const IndexServices m_services;
  SectionMirror* m_mirror = nullptr;
  std::atomic<bool> m_suppress = false;

  mutable std::mutex m_mutex;      // the controller's lock: guards the whole index
  std::unique_ptr<Index> m_index;  // null unless started; not replaced while the thread runs

  std::mutex m_intakeMutex;  // held across a push, so that nothing lands behind the last drain
  Intake m_intake = Intake::kClosed;
  CZaQueue<IdxModifyMsg> m_modifyQueue;
  // Queued and not yet applied: counted before the push, and down only once applied.
  std::atomic<int64_t> m_pendingChanges = 0;
  QueryDispatcher m_queries{*this};

  CWxThread m_thread;
};

}  // namespace fv
