/*
 * Puts one scanner behind one lock and routes queries and questions to it. Start builds the
 * scanner and Run opens the dispatcher, whose queries come back through Execute, either from
 * ThreadProc or on the caller's thread. Stop undoes both. Questions such as GetChannelList go past
 * the dispatcher and take the lock themselves, so they can wait for a running query.
 */
#include "index/autarky/autarky_ctrl.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "foundation/check.h"
#include "index/autarky/autarky_scanner.h"
#include "index/query/quarter_range.h"

namespace fv {
namespace {

// The thread has nothing to do but the queries, and each of them wakes it.
constexpr std::chrono::seconds kIdlePeriod{10};

}  // namespace

CAutarkyCtrl::CAutarkyCtrl(CZaNotify& hub, const Parameters& parameters, ResourcePools& pools)
    : m_hub(hub), m_parameters(parameters), m_pools(pools) {}

CAutarkyCtrl::~CAutarkyCtrl() { Stop(); }

bool CAutarkyCtrl::Start(const AutarkySetup& setup) {
  if (!Accepts(setup)) return false;
  m_queries.Close();
  std::lock_guard lock(m_mutex);
  // The earlier scanner goes before the new one is built, so a failure below leaves none. The new
  // one stays local until Build succeeds, and an exception destroys it.
  m_scanner.reset();
  m_threaded = setup.threaded;
  try {
    auto scanner = std::make_unique<CAutarkyScanner>(m_hub, m_parameters, m_pools, setup.locations);
    if (scanner->Build(setup)) {
      m_scanner = std::move(scanner);
    } else {
      m_hub.Notify(Here(kAutarkyCtrlFileId));
    }
  } catch (const std::bad_alloc&) {
    m_hub.Error(Here(kAutarkyCtrlFileId, NotifyKind::kWarning), errors::kMemoryExhausted);
  }
  return m_scanner != nullptr;
}

bool CAutarkyCtrl::Accepts(const AutarkySetup& setup) {
  if (m_thread.IsStarted()) {
    m_hub.Error(Here(kAutarkyCtrlFileId), errors::kInvalidOperation,
                "autarky_ctrl is already started");
  } else if (std::ssize(setup.identity) > kServerIdentitySize) {
    m_hub.Error(Here(kAutarkyCtrlFileId), errors::kInvalidParameter, "host_server_info");
  } else if (setup.identity.empty() && setup.defaultServerId != 0) {
    m_hub.Error(Here(kAutarkyCtrlFileId), errors::kInvalidParameter, "default_server_id");
  } else {
    return true;
  }
  return false;
}

bool CAutarkyCtrl::Run() {
  std::lock_guard lock(m_mutex);
  if (!m_scanner) return false;
  const auto procedure = [this](ThreadSignals& signals) { ThreadProc(signals); };
  // Queries open only once the thread runs, so a failed start leaves them closed.
  if (m_threaded && !m_thread.Start("fv-autarky", procedure)) return false;
  m_queries.Open(m_threaded ? QueryDispatcher::Mode::kQueued
                            : QueryDispatcher::Mode::kOnCallersThread);
  return true;
}

void CAutarkyCtrl::Stop() {
  m_queries.Close();
  // The lock is not yet held here: the thread's last queries pass through Execute, which needs it.
  m_thread.Stop();
  m_queries.FailPending();

  std::lock_guard lock(m_mutex);
  if (m_scanner) Guarded([&] { m_scanner->Shutdown(); });
  m_scanner.reset();
}

void CAutarkyCtrl::ThreadProc(ThreadSignals& signals) {
  while (signals.Wait(kIdlePeriod)) m_queries.Drain();
  // Queries queued after the last round, but before the signal to stop, are answered here.
  m_queries.Drain();
}

bool CAutarkyCtrl::Execute(IdxQueryMsg& message) {
  // The index and the read cache belong to the scanner, so the lock must outlast the whole run of
  // the message.
  std::lock_guard lock(m_mutex);
  return m_scanner && message.Run(m_scanner->FindIndex(message.Channel()), m_scanner->ReadCache());
}

std::vector<ChannelListRow> CAutarkyCtrl::GetChannelList() const {
  std::lock_guard lock(m_mutex);
  return m_scanner ? m_scanner->GetChannelList() : std::vector<ChannelListRow>();
}

std::vector<uint64_t> CAutarkyCtrl::GetServerIdList() const {
  std::lock_guard lock(m_mutex);
  return m_scanner ? m_scanner->GetServerIdList() : std::vector<uint64_t>();
}

std::vector<_ZATIME> CAutarkyCtrl::GetRecordDays(std::span<const ChannelKey> channels,
                                                 const std::optional<_ZATIME>& from,
                                                 int biasMinutes) const {
  std::lock_guard lock(m_mutex);
  if (!m_scanner) return {};
  return m_scanner->GetRecordDays(channels, from, biasMinutes);
}

std::vector<bool> CAutarkyCtrl::HasRecord(std::span<const ChannelKey> channels,
                                          const _ZATIME& begin, const _ZATIME& end) {
  const QuarterRange range = WidenToQuarters(begin, end);
  std::lock_guard lock(m_mutex);
  // The answer keeps its shape without an index: three channels give three entries, no channels
  // give one.
  if (!m_scanner) return std::vector<bool>(std::max<size_t>(channels.size(), 1), false);
  return m_scanner->HasRecord(channels, range.begin, range.end);
}

uint64_t CAutarkyCtrl::TakeBytesRead() {
  std::lock_guard lock(m_mutex);
  // Without threading the thread never starts, so only the scanner counts then.
  if (!m_scanner || (m_threaded && !m_thread.IsStarted())) return 0;
  return m_scanner->ReadCache().TakeBytesRead();
}

}  // namespace fv
