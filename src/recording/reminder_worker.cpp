#include "recording/reminder_worker.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>
#include <utility>

#include "foundation/check.h"
#include "foundation/resource_pools.h"
#include "foundation/stall_wait.h"
#include "host/parameters.h"
#include "recording/reports.h"
#include "recording/section_chain.h"
#include "storage/recycling/recycle_ctrl.h"

namespace fv {
namespace {

constexpr ReportSite kNoResources{kReminderSource, 94, NotifyKind::kWarning};
constexpr ReportSite kStoreNotOpened{kReminderSource, 217};
constexpr ReportSite kNotReloaded{kReminderSource, 224};
constexpr ReportSite kSectionNotEnded{kReminderSource, 248};
constexpr ReportSite kNotAdded{kReminderSource, 259};
constexpr ReportSite kLastSectionNotEnded{kReminderSource, 282};
constexpr ReportSite kStoresNotTakenBack{kReminderSource, 295};
constexpr ReportSite kNotQueued{kChannelBufferSource, 141};

constexpr SectionChain::Sites kChainSites{.begin = kNotAdded,
                                          .addFirst = kNotAdded,
                                          .add = kNotAdded,
                                          .end = kSectionNotEnded,
                                          .beginNext = kNotAdded,
                                          .addToNext = kNotAdded};

// Between two attempts when every message of a batch waits for the file writer.
constexpr std::chrono::milliseconds kBlockedPause(1);

}  // namespace

bool PendingReplay::IsDone() const {
  std::lock_guard lock(m_mutex);
  return !m_running;
}

bool PendingReplay::AwaitDone(const std::function<uint64_t()>& progress,
                              std::chrono::milliseconds stallLimit) {
  std::unique_lock lock(m_mutex);
  return AwaitUnlessStalled(
      m_finished, lock, [this] { return !m_running; }, progress, stallLimit);
}

bool PendingReplay::Then(std::function<void()> then) {
  std::lock_guard lock(m_mutex);
  if (!m_running || !then) return false;
  m_then = std::move(then);
  return true;
}

bool PendingReplay::LostIBlocks() const {
  std::lock_guard lock(m_mutex);
  return m_lost;
}

void PendingReplay::Begin() {
  std::lock_guard lock(m_mutex);
  FV_CHECK(!m_running);
  m_running = true;
}

void PendingReplay::Finish(bool written) {
  std::function<void()> then;
  {
    std::lock_guard lock(m_mutex);
    m_running = false;
    m_lost = m_lost || !written;
    then = std::exchange(m_then, nullptr);
    m_finished.notify_all();
  }
  if (then) Guarded(then);
}

CReminderWorker::CReminderWorker(const RecordingServices& services)
    : m_services(services), m_reloadCounter(services.pools.statisticsEnabled) {}

bool CReminderWorker::Init() {
  if (m_thread.IsStarted()) return false;
  m_locations = Guarded([this] { return m_services.recycle.CopyLocations(); });
  m_readBuffer = m_services.pools.ioBufferPool->Get();
  if (!m_locations.empty() && m_readBuffer) return true;
  m_services.hub.Notify(kNoResources);
  Stop();
  return false;
}

bool CReminderWorker::Start() {
  if (!m_readBuffer) return false;
  const Parameters& parameters = m_services.parameters;
  const size_t batchSize = std::max(parameters.ReminderWorkerMsgSize, 1);
  const std::chrono::milliseconds period = IdlePause(parameters.ReminderWorkerSleepMs);
  const auto procedure = [this, batchSize, period](ThreadSignals& signals) {
    while (signals.Wait(period)) ProcessQueue(batchSize);
    ProcessQueue(batchSize);
  };
  return m_thread.Start("fv-reminder", procedure, parameters.ReminderWorkerPriority);
}

void CReminderWorker::Stop() {
  m_thread.Stop();
  m_locations.clear();
  m_readBuffer = {};
}

bool CReminderWorker::Post(const ChannelKey& channel, std::unique_ptr<PreRecord> preRecord,
                           ZaIBlockPool& pool, SectionChain& sections, PendingReplay& replay) {
  if (!m_thread.IsStarted()) return ReportChannel(m_services.hub, kNotQueued, channel);
  const size_t count = preRecord->records.Count();
  // Made first: a failed allocation leaves nothing pending.
  std::unique_ptr<ZaReminderMsg> msg;
  try {
    msg = std::make_unique<ZaReminderMsg>(
        ZaReminderMsg{channel, std::move(preRecord), pool, sections, replay});
  } catch (const std::bad_alloc&) {
    return ReportChannel(m_services.hub, kNotQueued, channel);
  }
  replay.Begin();
  m_pendingIBlocks += count;
  if (m_queue.Push(std::move(msg))) {
    m_thread.Wake();
    return true;
  }
  m_pendingIBlocks -= count;
  replay.Finish(/*written=*/false);
  return ReportChannel(m_services.hub, kNotQueued, channel);
}

void CReminderWorker::ProcessQueue(size_t batchSize) {
  for (;;) {
    std::vector<MsgPtr> batch = m_queue.PopMany(batchSize);
    if (batch.empty()) break;
    while (!batch.empty()) {
      if (std::erase_if(batch, [this](const MsgPtr& msg) { return ProcessMsg(*msg); }) == 0) {
        std::this_thread::sleep_for(kBlockedPause);
      }
    }
  }
  // There may be no memory for a batch, and each message has a channel waiting for it.
  while (const std::optional<MsgPtr> msg = m_queue.Pop()) {
    while (!ProcessMsg(**msg)) std::this_thread::sleep_for(kBlockedPause);
  }
}

// True when the message is finished, which lets its channel use the sections again.
bool CReminderWorker::ProcessMsg(ZaReminderMsg& msg) {
  const Progress progress = WriteRecords(msg);
  if (progress == Progress::kBlocked) return false;

  // Also after a failure: the I-blocks before it are worth keeping.
  CZaNotify& hub = m_services.hub;
  const bool ended = msg.sections.End(DatAfterSection::kKeepOpen) ||
                     ReportChannel(hub, kLastSectionNotEnded, msg.channel);
  if (!msg.preRecord->records.FinishStores()) ReportChannel(hub, kStoresNotTakenBack, msg.channel);
  m_pendingIBlocks -= msg.preRecord->records.Count() - msg.next;  // those lost to a failure
  msg.preRecord.reset();
  msg.replay.Finish(ended && progress == Progress::kWritten);
  return true;
}

CReminderWorker::Progress CReminderWorker::WriteRecords(ZaReminderMsg& msg) {
  for (; msg.next < msg.preRecord->records.Count(); ++msg.next, --m_pendingIBlocks, ++m_handled) {
    IBlockPtr iblock = msg.pool.Acquire();
    if (!iblock) return Progress::kBlocked;
    if (!Guarded([&] { return WriteRecord(msg, std::move(iblock)); })) return Progress::kFailed;
  }
  return Progress::kWritten;
}

bool CReminderWorker::WriteRecord(ZaReminderMsg& msg, IBlockPtr iblock) {
  CZaNotify& hub = m_services.hub;
  const SectionCreationInfo& record = msg.preRecord->records.At(msg.next);
  _ZaFile* store = nullptr;
  if (record.store) {
    store = msg.preRecord->records.OpenStore(*record.store, m_locations);
    if (store == nullptr) return ReportChannel(hub, kStoreNotOpened, msg.channel);
  }
  if (!iblock->LoadFromPreRecord(hub, record,
                                 {*msg.preRecord->ring, store, m_readBuffer.Bytes()})) {
    return ReportChannel(hub, kNotReloaded, msg.channel);
  }
  if (record.store) m_reloadCounter.AddRead(record.StoredSize());
  return msg.sections.Add(std::move(iblock), record.label, kChainSites);
}

}  // namespace fv
