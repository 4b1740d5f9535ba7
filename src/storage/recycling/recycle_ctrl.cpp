#include "storage/recycling/recycle_ctrl.h"

#include <algorithm>
#include <new>
#include <type_traits>
#include <utility>

#include "format/file_name.h"
#include "foundation/check.h"
#include "host/server_id_map.h"
#include "storage/recycling/dat_locking.h"
#include "storage/recycling/file_disposal.h"
#include "storage/recycling/file_requests.h"
#include "storage/recycling/recycle_reports.h"
#include "storage/recycling/recycle_startup.h"
#include "storage/recycling/recycle_watchdog.h"

namespace fv {

// Runs `work` on the state under the recycle lock, and then makes spares of the dats whose last
// lock has gone since. The result is the zero of its type (false, 0, empty) when the control is
// not started or memory runs out.
template <class Work>
auto CRecycleCtrl::WithState(Work work) const -> std::invoke_result_t<Work, RecycleState&> {
  const std::lock_guard lock(m_mutex);
  try {
    if (!m_state) return {};
    auto result = work(*m_state);
    SpareUnlockedDats();
    return result;
  } catch (const std::bad_alloc&) {
    m_services.hub.Notify(Here(kRecycleSource, NotifyKind::kWarning));
  }
  return {};
}

// The same under the queries' lock alone, for work that reads what the state publishes, or locks.
template <class Work>
auto CRecycleCtrl::WithView(Work work) const -> std::invoke_result_t<Work, RecycleState&> {
  const std::lock_guard lock(m_viewMutex);
  try {
    if (m_state) return work(*m_state);
  } catch (const std::bad_alloc&) {
    m_services.hub.Notify(Here(kRecycleSource, NotifyKind::kWarning));
  }
  return {};
}

CRecycleCtrl::CRecycleCtrl(const RecycleServices& services)
    : m_services(services), m_watchdog(std::make_unique<RecycleWatchdog>(services.hub)) {}

CRecycleCtrl::~CRecycleCtrl() { Stop(); }

bool CRecycleCtrl::Start(const RecycleConfig& config, CZaFileHolderSet* holders,
                         const SeqState& saved) {
  CZaNotify& hub = m_services.hub;
  if (!StartWatchdog()) {
    hub.Error(Here(kRecycleSource), errors::kInvalidOperation, "recycle_ctrl can not be started");
    return false;
  }
  try {
    if (!ValidateConfig(hub, m_services.parameters, config)) return false;
    m_watchdog->SetLocations(config.locations);
    ResetTables();
    const SeqState resumed{std::max(saved.nextDatSeq, m_reached.nextDatSeq),
                           std::max(saved.nextIdxSeq, m_reached.nextIdxSeq), saved.progress};
    std::unique_ptr<RecycleState> state =
        BuildRecycleState(m_services, m_peers, config, holders, resumed);
    if (state) {
      state->table.PublishUnder(m_viewMutex);
      state->lockedDats.PublishUnder(m_viewMutex, m_claimsEnded);
    }
    const std::lock_guard lock(m_mutex);
    const std::lock_guard view(m_viewMutex);
    m_state = std::move(state);
    ++m_run;
    return m_state != nullptr;
  } catch (const std::bad_alloc&) {
    hub.Error(Here(kRecycleSource, NotifyKind::kWarning), errors::kMemoryExhausted);
    return false;
  }
}

bool CRecycleCtrl::StartWatchdog() { return m_watchdog->Start(m_peers.repairMonitor); }

bool CRecycleCtrl::PostRepairs(CZaFileHolderSet& holders, std::span<const ZaFileInfo> brokenIdx) {
  return WithState([&](RecycleState& state) {
    try {
      return PostIdxRepairs(state, holders, brokenIdx);
    } catch (const std::bad_alloc&) {
      state.hub.Error(Here(kRecycleSource, NotifyKind::kWarning), errors::kMemoryExhausted);
      return false;
    }
  });
}

void CRecycleCtrl::Stop() {
  m_watchdog->Stop();
  ResetTables();
}

void CRecycleCtrl::ResetTables() {
  const std::lock_guard lock(m_mutex);
  if (!m_state) return;
  SpareUnlockedDats();
  const std::lock_guard view(m_viewMutex);
  m_reached = {m_state->next.dat, m_state->next.idx};
  m_stoppedHostServerId = m_state->hostServerId;
  try {
    m_stoppedLocations = m_state->locations;
    for (const auto& [dat, count] : m_state->lockedDats.HostLocks()) {
      const auto known = std::ranges::find(m_droppedHostLocks, dat, &DroppedLock::dat);
      if (known != m_droppedHostLocks.end()) {
        known->count += count;
      } else {
        m_droppedHostLocks.push_back({dat, count});
      }
    }
  } catch (const std::bad_alloc&) {
    m_services.hub.Notify(Here(kRecycleSource, NotifyKind::kWarning));
  }
  m_state.reset();
  m_claimsEnded.notify_all();
}

std::optional<IssuedFile> CRecycleCtrl::PrepareDatFile(const _ZATIME& time,
                                                       const ChannelKey& channel, bool longName) {
  return WithState([&](RecycleState& state) {
    return FileRequests(state).PrepareDatFile(time, channel, longName);
  });
}

std::optional<IssuedFile> CRecycleCtrl::AllocateStoreFile(const ChannelKey& channel) {
  return WithState(
      [&](RecycleState& state) { return FileRequests(state).AllocateStoreFile(channel); });
}

std::optional<IssuedFile> CRecycleCtrl::RequestIdxFile(const _ZATIME& day,
                                                       const ChannelKey& channel, int location,
                                                       bool longName, IdxSource source,
                                                       std::optional<uint64_t> forDat,
                                                       std::optional<uint64_t> seq) {
  return WithState([&](RecycleState& state) {
    const bool mayRecycle = source == IdxSource::kAny || (source == IdxSource::kDatIfRecorded &&
                                                          state.FindChannelRow(channel) != nullptr);
    return FileRequests(state).RequestIdxFile(day, channel, location, longName, mayRecycle, forDat,
                                              seq);
  });
}

bool CRecycleCtrl::DisposeFile(const ZaFileInfo& file, ZaFilePtr handle) {
  return WithState([&](RecycleState& state) {
    return FileDisposal(state).DisposeFile(file, std::move(handle));
  });
}

bool CRecycleCtrl::MoveDatFile(const ZaFileInfo& dat, const std::string& folder) {
  return WithState(
      [&](RecycleState& state) { return FileDisposal(state).MoveDatFile(dat, folder); });
}

std::optional<int> CRecycleCtrl::RecycleExpired(const _ZATIME& now, int maximum) {
  return WithState(
      [&](RecycleState& state) { return FileDisposal(state).RecycleExpired(now, maximum); });
}

// Under the queries' lock, like WithView, but a dat that recycling is renaming now may yet stay:
// the lock waits for the rename's outcome, without holding the queries' lock, and is tried again.
// Refused there, a query would answer without a dat that is still listed and on disk.
template <class Work>
auto CRecycleCtrl::WithUnclaimed(const ZaFileInfo& dat, Work work) const
    -> std::invoke_result_t<Work, RecycleState&> {
  std::unique_lock lock(m_viewMutex);
  try {
    for (;;) {
      m_claimsEnded.wait(lock, [&] { return !m_state || !m_state->lockedDats.IsClaimed(dat); });
      if (!m_state) return {};
      auto result = work(*m_state);
      if (result || !m_state->lockedDats.IsClaimed(dat)) return result;
    }
  } catch (const std::bad_alloc&) {
    m_services.hub.Notify(Here(kRecycleSource, NotifyKind::kWarning));
  }
  return {};
}

DatLock CRecycleCtrl::LockDatFile(const ZaFileInfo& dat, DatLockMode mode) {
  return WithUnclaimed(dat, [&](RecycleState& state) {
    return DatLocking(state).LockDatFile(dat, mode, DatHolder::kLibrary)
               ? DatLock(*this, m_run, dat)
               : DatLock();
  });
}

bool CRecycleCtrl::UnlockDatFile(const ZaFileInfo& dat, uint64_t run) {
  const bool unlocked = WithView([&](RecycleState& state) {
    return run == m_run && DatLocking(state).UnlockDatFile(dat, DatHolder::kLibrary);
  });
  SpareUnlockedDatsIfIdle();
  return unlocked;
}

bool DatLock::Release() noexcept {
  return m_owner != nullptr && std::exchange(m_owner, nullptr)->UnlockDatFile(m_dat, m_run);
}

bool CRecycleCtrl::LockDatFileByPath(const std::string& path) {
  const std::optional<ZaFileInfo> dat =
      WithView([&](RecycleState& state) { return DatLocking(state).Resolve(path); });
  return dat && WithUnclaimed(*dat, [&](RecycleState& state) {
           return DatLocking(state).LockDatFile(*dat, DatLockMode::kShared, DatHolder::kHost);
         });
}

bool CRecycleCtrl::UnlockDatFileByPath(const std::string& path) {
  if (UnlockWhileStopped(path)) return false;
  const bool unlocked = WithView([&](RecycleState& state) {
    DatLocking locking(state);
    const std::optional<ZaFileInfo> dat = locking.Resolve(path);
    if (!dat) return false;
    if (TakeDroppedHostLock(*dat)) return locking.RefuseUnlock(*dat);
    return locking.UnlockDatFile(*dat, DatHolder::kHost);
  });
  SpareUnlockedDatsIfIdle();
  return unlocked;
}

// Whether the control is stopped. An unlock then can only be for a lock that the stop dropped, and
// counts against it, or the next start would take an unlock of a lock taken since for that one.
bool CRecycleCtrl::UnlockWhileStopped(const std::string& path) {
  const std::lock_guard view(m_viewMutex);
  if (m_state) return false;
  try {
    if (const std::optional<ZaFileInfo> dat =
            ZaResolveFilePath(path, m_stoppedLocations, m_stoppedHostServerId)) {
      (void)TakeDroppedHostLock(*dat);
    }
  } catch (const std::bad_alloc&) {
    m_services.hub.Notify(Here(kRecycleSource, NotifyKind::kWarning));
  }
  return true;
}

// The host cannot say which of its locks an unlock is for, so one that a Stop dropped goes first:
// else the unlock would take away a lock that was taken since, say by an exporter.
bool CRecycleCtrl::TakeDroppedHostLock(const ZaFileInfo& dat) {
  const auto dropped = std::ranges::find(m_droppedHostLocks, dat, &DroppedLock::dat);
  if (dropped == m_droppedHostLocks.end()) return false;
  if (--dropped->count == 0) m_droppedHostLocks.erase(dropped);
  return true;
}

// A dat that the last unlock freed becomes a spare at once, unless recycling is busy: it is then
// renamed by the call under way, or by the next one. An unlock never waits for recycling.
void CRecycleCtrl::SpareUnlockedDatsIfIdle() const {
  const std::unique_lock lock(m_mutex, std::try_to_lock);
  if (lock.owns_lock() && m_state) SpareUnlockedDats();
}

// Under the recycle lock. What is not renamed for want of memory keeps its dat name, and is listed
// again at the next set-up.
void CRecycleCtrl::SpareUnlockedDats() const noexcept {
  Guarded([&] { DatLocking(*m_state).SpareUnlockedDats(); });
}

int CRecycleCtrl::GetLocationCount() const {
  return WithView([](const RecycleState& state) { return state.table.Count(); });
}

std::vector<ZaLocationInfo> CRecycleCtrl::CopyLocations() const {
  return WithView([](const RecycleState& state) { return state.locations; });
}

bool CRecycleCtrl::UsesRecord() const {
  return WithView([](const RecycleState& state) { return state.useRecord; });
}

bool CRecycleCtrl::IsRecordingChannel(const ChannelKey& channel) const {
  return WithView([&](const RecycleState& state) { return state.channels.contains(channel); });
}

std::optional<int> CRecycleCtrl::FindGroupLocation(const ChannelKey& channel) const {
  return WithState([&](const RecycleState& state) -> std::optional<int> {
    const channel_info* row = state.FindChannelRow(channel);
    if (row == nullptr) return std::nullopt;
    const LocationSlot* slot = state.table.PickLatest(row->groupId);
    return slot != nullptr ? std::optional(slot->index) : std::nullopt;
  });
}

std::optional<ConfigurationDiff> CRecycleCtrl::CompareConfiguration(
    std::span<const ZaLocationInfo> locations, std::span<const channel_info> channels) const {
  const RecycleConfig proposed{locations, channels, {}, /*useRecord=*/true};
  if (!ValidateConfig(m_services.hub, m_services.parameters, proposed)) return std::nullopt;
  const std::lock_guard lock(m_mutex);
  if (!m_state) return ConfigurationDiff();
  std::vector<channel_info> rows;
  for (const auto& [channel, row] : m_state->channels) rows.push_back(row);
  return DiffConfig({m_state->locations, rows, {}, m_state->useRecord}, proposed);
}

std::vector<ChannelListRow> CRecycleCtrl::ListChannels(
    std::span<const IndexedChannel> indexed) const {
  const std::lock_guard lock(m_viewMutex);
  if (!m_state) return {};
  std::vector<ChannelListRow> rows = m_state->table.Summarize().ListChannels();
  for (ChannelListRow& row : rows) {
    const auto entry = std::ranges::find(indexed, row.channel, &IndexedChannel::channel);
    if (entry == indexed.end() || row.oldestDatId >= entry->oldestDatSeq) continue;
    if (const auto dat = m_state->table.FindOldestDatFrom(row.channel, entry->oldestDatSeq)) {
      row.oldestDatId = dat->seq;
      row.oldestTime = dat->clock;
    }
  }
  return rows;
}

bool CRecycleCtrl::RemoveChannel(const ChannelKey& channel) {
  CZaNotify& hub = m_services.hub;
  if (m_services.aliases.IsOldId(channel.serverId)) {
    hub.Notify(Here(kRecycleSource, NotifyKind::kLogOnly), "ignore slave channel: %s",
               ToString(channel).c_str());
    return true;
  }
  const time_span_limit noLimit{channel};
  const bool removed = SetConstellationLimits(m_services, m_peers, {}, {&noLimit, 1}) &&
                       WithState([&](RecycleState& state) {
                         RecyclePolicy(state).ReportIrcFulfilled(channel);
                         {
                           const std::lock_guard view(m_viewMutex);
                           state.channels.erase(channel);
                         }
                         return state.table.RetireChannel(channel);
                       });
  if (!removed) hub.Notify(Here(kRecycleSource));
  return removed;
}

bool CRecycleCtrl::SetIndexedChannels(const ChannelKeyList& channels) {
  return WithState([&](RecycleState& state) {
    state.indexedChannels = ChannelKeyList(channels);  // a failed copy leaves the old list whole
    return true;
  });
}

std::optional<ZaFileInfo> CRecycleCtrl::FindNewestDatBelow(const ChannelKey& channel,
                                                           uint64_t limit) const {
  return WithView(
      [&](const RecycleState& state) { return state.table.FindNewestDatBelow(channel, limit); });
}

std::vector<ListedDat> CRecycleCtrl::CheckListedDats(const ChannelKey& channel, int location,
                                                     std::span<const uint64_t> seqs) const {
  return WithView([&](const RecycleState& state) {
    std::vector<ListedDat> listed;
    listed.reserve(seqs.size());
    for (const uint64_t seq : seqs) {
      listed.push_back(state.table.CheckListedDat(channel, location, seq));
    }
    return listed;
  });
}

std::optional<_ZATIME> CRecycleCtrl::GetTimeSpanCutoff(const ChannelKey& channel) const {
  return WithView([&](const RecycleState& state) { return state.cutoffs.Find(channel); });
}

}  // namespace fv
