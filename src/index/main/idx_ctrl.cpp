/*
 * Applies posted changes to the channel index and runs queries against it, on a thread of its own
 * or at once on the caller's. Start builds an Index under m_mutex, EnableQueries opens the intake
 * and the query dispatcher, and Stop shuts both before the Index is closed and dropped. A queued
 * change goes from PostModifyMsg through m_modifyQueue to HandleModifyMsg, which picks an Apply
 * overload by the type the message holds. m_intakeMutex guards the intake state; where it is
 * needed together with m_mutex, m_mutex is taken first.
 */
#include "index/main/idx_ctrl.h"

#include <algorithm>
#include <chrono>

#include "host/parameters.h"
#include "index/main/channel_index.h"
#include "index/main/channel_index_table.h"
#include "index/main/index_environment.h"
#include "index/main/index_upkeep.h"
#include "index/main/reports.h"
#include "index/query/quarter_range.h"
#include "index/query/read_file_cache.h"

namespace fv {
namespace {

using enum ZaNotifyKind;
using std::chrono::milliseconds;

// Posts wake the thread, so an idle one needs to run only as often as its upkeep does.
constexpr milliseconds kMinIdleSleep{50};
constexpr int kSuppressedSleepFactor = 10;

void Apply(CChannelIndexTable& table, WrittenSection& section, CZaNotify& hub) {
  const ChannelKey channel = section.info.channel;
  if (!table.OnItemWritten(std::move(section))) FailChannel(hub, Here(kIdxCtrlFileId), channel);
}

void Apply(CChannelIndexTable& table, const DatRemoval& removal, CZaNotify&) {
  table.OnDatItemsChanged(removal);
}

void Apply(CChannelIndexTable& table, const ReturnedIdxFiles& returned, CZaNotify& hub) {
  FV_CHECK(!returned.files.empty());
  if (!table.OnIdxFilesReturned(returned.files)) {
    FailChannel(hub, Here(kIdxCtrlFileId), returned.files.front().chdef);
  }
}

}  // namespace

// All that exists only from Start to Stop.
struct CIdxCtrl::Index {
  Index(const IndexServices& services, const Setup& setup, SectionMirror* mirror)
      : threaded(setup.threaded),
        environment(services, setup.locations, mirror),
        table(environment),
        readCache(services.hub, services.parameters, services.pools,
                  {.locationRoots = environment.roots, .recycle = &services.recycle}) {}

  const bool threaded;
  // Stands before the table and the read cache because both are built from it: members are
  // constructed in this order and destroyed in the reverse, so the environment outlives its users.
  IndexEnvironment environment;
  CChannelIndexTable table;
  CZaReadFileCache readCache;
};

CIdxCtrl::CIdxCtrl(const IndexServices& services) : m_services(services) {}

CIdxCtrl::~CIdxCtrl() { Stop(); }

std::optional<std::vector<ZaFileInfo>> CIdxCtrl::Start(const Setup& setup) {
  CZaNotify& hub = m_services.hub;
  if (m_thread.IsStarted()) {
    hub.Error(Here(kIdxCtrlFileId), errors::kInvalidOperation, "idx_ctrl is already started");
    return std::nullopt;
  }
  m_queries.Close();
  SetIntake(Intake::kClosed);
  std::unique_lock lock(m_mutex);
  m_index.reset();
  try {
    // Built in a local variable and moved to m_index only once Build has answered, so a null
    // answer or an exception leaves m_index null. A list of broken files is an answer too: that
    // index stays until the next Start or Stop.
    auto index = std::make_unique<Index>(m_services, setup, m_mirror);
    if (index->environment.scratch) {
      auto broken = index->table.Build(setup.holders, setup.suspectIdxSeq);
      if (!broken) {
        hub.Notify(Here(kIdxCtrlFileId));
        return std::nullopt;
      }
      m_index = std::move(index);
      if (!setup.threaded) SetIntake(Intake::kDirect);
      return broken;
    }
  } catch (const std::bad_alloc&) {
    // Reported like the missing buffer.
  }
  hub.Error(Here(kIdxCtrlFileId, kWarning), errors::kMemoryExhausted);
  return std::nullopt;
}

bool CIdxCtrl::EnableQueries() {
  std::lock_guard lock(m_mutex);
  if (!m_index || m_thread.IsStarted()) return false;
  if (!m_index->threaded) {
    m_queries.Open(QueryDispatcher::Mode::kOnCallersThread);
    return true;
  }
  const IndexUpkeep upkeep(m_services, m_index->table, m_mutex);
  const auto procedure = [this, upkeep](ThreadSignals& signals) { ThreadProc(signals, upkeep); };
  // Started while m_mutex is held, so the thread's first change or query waits until the intake
  // and the dispatcher are open. If the thread cannot start, both stay closed.
  if (!m_thread.Start("fv-index", procedure, m_services.parameters.IdxCtrlPriority)) return false;
  SetIntake(Intake::kQueued);
  m_queries.Open(QueryDispatcher::Mode::kQueued);
  return true;
}

// The thread is stopped before m_mutex is taken, because its last pass needs that mutex to apply
// the queued changes. Only then are leftover requests failed and the counters reset: a count left
// above zero would make ExecuteHere decline after the next Start.
void CIdxCtrl::Stop() {
  m_queries.Close();
  m_thread.Stop();
  SetIntake(Intake::kClosed);
  m_queries.FailPending();
  m_modifyQueue.Clear();
  m_pendingChanges = 0;
  m_suppress = false;

  std::lock_guard lock(m_mutex);
  if (!m_index) return;
  // Guarded apart, so that a failed dump does not keep the files from being closed.
  Guarded([&] { m_index->table.DumpHostel(); });
  Guarded([&] { m_index->table.CloseAll(); });
  m_index.reset();
}

// Waits for a post that is between its check and its push. Once kClosed is set, a drain that
// follows therefore finds everything that was accepted.
void CIdxCtrl::SetIntake(Intake intake) {
  std::lock_guard lock(m_intakeMutex);
  m_intake = intake;
}

HandOver CIdxCtrl::PostModifyMsg(IdxModifyMsg message) {
  std::unique_lock lock(m_intakeMutex);
  if (m_intake == Intake::kClosed) return HandOver::kNotRunning;
  if (m_intake == Intake::kDirect) {
    // Released before the change is applied, because HandleModifyMsg takes m_mutex, and Start and
    // EnableQueries take m_intakeMutex while they hold m_mutex. Holding both here in the opposite
    // order could deadlock.
    lock.unlock();
    return HandleModifyMsg(std::move(message)) ? HandOver::kAccepted : HandOver::kNotRunning;
  }
  ++m_pendingChanges;
  if (!m_modifyQueue.Push(std::move(message))) {
    --m_pendingChanges;
    return HandOver::kQueueFull;
  }
  AnnounceWork();
  return HandOver::kAccepted;
}

HandOver CIdxCtrl::PostSection(WrittenSection section) { return PostModifyMsg(std::move(section)); }

DatRemovalSink::Result CIdxCtrl::PostDatRemoval(const DatRemoval& removal) {
  const HandOver posted = PostModifyMsg(removal);
  if (posted == HandOver::kAccepted) return Result::kPosted;
  return posted == HandOver::kQueueFull ? Result::kQueueFull : Result::kRefused;
}

void CIdxCtrl::AnnounceWork() {
  if (!m_suppress) m_thread.Wake();
}

void CIdxCtrl::ThreadProc(ThreadSignals& signals, IndexUpkeep upkeep) {
  const Parameters& parameters = m_services.parameters;
  if (parameters.LogsParameters()) Guarded([&] { LogParameters(m_services.hub, parameters); });
  // A setting of zero or less counts as 1 ms. With 20 ms, an idle thread waits max(20, 50) = 50
  // ms, and a suppressed one 10 * 20 = 200 ms.
  const milliseconds step(std::max(parameters.IdxCtrlSleepMs, 1));
  do {
    HandleQueuedChanges();
    ExecuteQueryBatch();
    upkeep.RunWhatIsDue();
  } while (
      signals.Wait(m_suppress ? kSuppressedSleepFactor * step : std::max(step, kMinIdleSleep)));

  // Only now, because an expiry that was under way had yet to post its removals.
  SetIntake(Intake::kClosed);
  HandleQueuedChanges();
  m_queries.Drain();
}

void CIdxCtrl::HandleQueuedChanges() {
  while (std::optional<IdxModifyMsg> message = m_modifyQueue.Pop()) {
    HandleModifyMsg(std::move(*message));
    // Counted down after the change is applied, not when it is popped: in between, ExecuteHere
    // must still see it as pending.
    --m_pendingChanges;
  }
}

void CIdxCtrl::ExecuteQueryBatch() {
  const QueryDispatcher::Batch batch =
      m_queries.ExecuteBatch(std::max(m_services.parameters.IdxCtrlQueryMsgSize, 1));
  // A backlog is logged only when it exceeds what the batch took: with 8 popped, 20 left are
  // logged and 5 are not. In both cases the rest is left to another pass instead of a loop here,
  // so changes and upkeep get their turn between batches.
  if (batch.leftInQueue > batch.popped) {
    m_services.hub.Notify(Here(kIdxCtrlFileId, kLogOnly), "nPopped = %zu, nInQueue = %zu",
                          batch.popped, batch.leftInQueue);
  }
  if (batch.leftInQueue > 0) AnnounceWork();
}

// False when there is no index. A change that fails is reported, and is no failure of its post.
bool CIdxCtrl::HandleModifyMsg(IdxModifyMsg message) {
  std::lock_guard lock(m_mutex);
  if (!m_index) return false;
  CZaNotify& hub = m_services.hub;
  // The info is copied before the visit, because Apply moves the section out of the message and
  // GiveUpSection needs it if memory runs out halfway.
  const auto* written = std::get_if<WrittenSection>(&message);
  const std::optional<SectionInfo> section =
      written != nullptr ? std::optional(written->info) : std::nullopt;
  try {
    std::visit([&](auto& change) { Apply(m_index->table, change, hub); }, message);
  } catch (const std::bad_alloc&) {
    hub.Notify(Here(kIdxCtrlFileId, kWarning));
    // The section is on disk, so its day must be found again at the next set-up.
    if (section) Guarded([&] { m_index->table.GiveUpSection(*section); });
  }
  return true;
}

bool CIdxCtrl::Execute(IdxQueryMsg& message) {
  std::unique_lock lock(m_mutex);
  return ExecuteLocked(message, lock);
}

// On the caller's thread only while the thread would run the request next and find the index as it
// is: no change is waiting to be applied before it, and recording has not asked for quiet. So a
// request never sees an index older than one that an earlier request of its query saw.
std::optional<bool> CIdxCtrl::ExecuteHere(IdxQueryMsg& message) {
  if (m_suppress || m_pendingChanges > 0) return std::nullopt;
  std::unique_lock lock(m_mutex);
  // Asked again, because a change may have been posted while this thread waited for the lock. An
  // empty answer means that the request was not run, unlike false.
  if (m_pendingChanges > 0) return std::nullopt;
  return ExecuteLocked(message, lock);
}

bool CIdxCtrl::ExecuteLocked(IdxQueryMsg& message, std::unique_lock<std::mutex>& lock) {
  if (!m_index) return false;
  // Run may let go of the lock through the controller while it reads, so m_index can be gone
  // afterwards; ReportContradiction takes the lock again if need be and looks everything up anew.
  ControllerLock controller{lock};
  const bool done =
      message.Run(m_index->table.FindForQuery(message.Channel()), m_index->readCache, &controller);
  if (controller.contradicted) {
    ReportContradiction(message.Channel(), *controller.contradicted, lock);
  }
  return done;
}

// Against the index as it is now: while the dat was read, it may have dropped the item's idx file,
// or the whole channel.
void CIdxCtrl::ReportContradiction(const ChannelKey& channel, const IdxItem& item,
                                   std::unique_lock<std::mutex>& lock) {
  if (!lock.owns_lock()) lock.lock();
  if (!m_index) return;
  if (CChannelIndex* index = m_index->table.FindForQuery(channel)) index->ReportContradiction(item);
}

int CIdxCtrl::GetLocationCount() const {
  std::lock_guard lock(m_mutex);
  return m_index ? static_cast<int>(m_index->environment.roots.size()) : 0;
}

std::vector<ChannelDats> CIdxCtrl::ListChannels() const {
  std::lock_guard lock(m_mutex);
  return m_index ? m_index->table.ListChannels() : std::vector<ChannelDats>();
}

std::vector<uint64_t> CIdxCtrl::GetServerIdList() const {
  std::lock_guard lock(m_mutex);
  return m_index ? m_index->table.GetServerIdList() : std::vector<uint64_t>();
}

std::vector<_ZATIME> CIdxCtrl::GetRecordDays(std::span<const ChannelKey> channels,
                                             const std::optional<_ZATIME>& from,
                                             int biasMinutes) const {
  std::lock_guard lock(m_mutex);
  if (!m_index) return {};
  return m_index->table.GetRecordDays(channels, from, biasMinutes);
}

std::vector<bool> CIdxCtrl::HasRecord(std::span<const ChannelKey> channels, const _ZATIME& begin,
                                      const _ZATIME& end) const {
  const QuarterRange range = WidenToQuarters(begin, end);
  std::lock_guard lock(m_mutex);
  if (!m_index) return std::vector<bool>(std::max<size_t>(channels.size(), 1), false);
  return m_index->table.HasRecord(channels, range.begin, range.end);
}

IndexTraffic CIdxCtrl::TakeIoCounters() {
  std::lock_guard lock(m_mutex);
  // Returns before the counters are touched, so the traffic of building a threaded index stays in
  // them until its thread runs.
  if (!m_index || (m_index->threaded && !m_thread.IsStarted())) return {};
  CZaIoCounter& counter = m_index->environment.ioCounter;
  return {counter.TakeRead(), counter.TakeWritten(), m_index->readCache.TakeBytesRead()};
}

}  // namespace fv
