#include "recording/reminder_worker.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "foundation/resource_pools.h"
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

bool CReminderWorker::Record(const ChannelKey& channel, std::unique_ptr<PreRecord> preRecord,
                             ZaIBlockPool& pool, SectionChain& sections) {
  const size_t count = preRecord->records.Count();
  ZaReminderMsg msg{channel, std::move(preRecord), pool, sections};
  m_pendingIBlocks += count;
  if (m_thread.IsStarted() && m_queue.Push(&msg)) {
    m_thread.Wake();
    msg.done.Wait();
  } else {
    ReportChannel(m_services.hub, kNotQueued, channel);
  }
  m_pendingIBlocks -= count - msg.next;
  return msg.succeeded;
}

void CReminderWorker::ProcessQueue(size_t batchSize) {
  for (;;) {
    std::vector<ZaReminderMsg*> batch = m_queue.PopMany(batchSize);
    if (batch.empty()) break;
    while (!batch.empty()) {
      if (std::erase_if(batch, [this](ZaReminderMsg* msg) { return ProcessMsg(*msg); }) == 0) {
        std::this_thread::sleep_for(kBlockedPause);
      }
    }
  }
  // There may be no memory for a batch, and each message has a caller waiting.
  while (const std::optional<ZaReminderMsg*> msg = m_queue.Pop()) {
    while (!ProcessMsg(**msg)) std::this_thread::sleep_for(kBlockedPause);
  }
}

// True when the message has been answered, after which it must not be touched.
bool CReminderWorker::ProcessMsg(ZaReminderMsg& msg) {
  const Progress progress = WriteRecords(msg);
  if (progress == Progress::kBlocked) return false;

  // Also after a failure: the I-blocks before it are worth keeping.
  CZaNotify& hub = m_services.hub;
  const bool ended = msg.sections.End(DatAfterSection::kKeepOpen) ||
                     ReportChannel(hub, kLastSectionNotEnded, msg.channel);
  if (!msg.preRecord->records.FinishStores()) ReportChannel(hub, kStoresNotTakenBack, msg.channel);
  msg.preRecord.reset();
  msg.succeeded = ended && progress == Progress::kWritten;
  msg.done.Set();
  return true;
}

CReminderWorker::Progress CReminderWorker::WriteRecords(ZaReminderMsg& msg) {
  for (; msg.next < msg.preRecord->records.Count(); ++msg.next, --m_pendingIBlocks) {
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
