#include "storage/recycling/recycle_ctrl.h"

#include <algorithm>
#include <new>
#include <type_traits>
#include <utility>

#include "host/server_id_map.h"
#include "storage/recycling/dat_locking.h"
#include "storage/recycling/file_disposal.h"
#include "storage/recycling/file_requests.h"
#include "storage/recycling/recycle_reports.h"
#include "storage/recycling/recycle_startup.h"
#include "storage/recycling/recycle_watchdog.h"

namespace fv {

// Runs `work` on the state under the lock. The result is the zero of its type (false, 0, empty)
// when the control is not started or memory runs out.
template <class Work>
auto CRecycleCtrl::WithState(Work work) const -> std::invoke_result_t<Work, RecycleState&> {
  const std::lock_guard lock(m_mutex);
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
    const std::lock_guard lock(m_mutex);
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
  m_reached = {m_state->next.dat, m_state->next.idx};
  m_state.reset();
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

DatLock CRecycleCtrl::LockDatFile(const ZaFileInfo& dat, DatLockMode mode) {
  return WithState([&](RecycleState& state) {
    return DatLocking(state).LockDatFile(dat, mode, DatHolder::kLibrary)
               ? DatLock(*this, m_run, dat)
               : DatLock();
  });
}

bool CRecycleCtrl::UnlockDatFile(const ZaFileInfo& dat, uint64_t run) {
  return WithState([&](RecycleState& state) {
    return run == m_run && DatLocking(state).UnlockDatFile(dat, DatHolder::kLibrary);
  });
}

bool DatLock::Release() noexcept {
  return m_owner != nullptr && std::exchange(m_owner, nullptr)->UnlockDatFile(m_dat, m_run);
}

bool CRecycleCtrl::LockDatFileByPath(const std::string& path) {
  return WithState([&](RecycleState& state) {
    DatLocking locking(state);
    const std::optional<ZaFileInfo> dat = locking.Resolve(path);
    return dat && locking.LockDatFile(*dat, DatLockMode::kShared, DatHolder::kHost);
  });
}

bool CRecycleCtrl::UnlockDatFileByPath(const std::string& path) {
  return WithState([&](RecycleState& state) {
    DatLocking locking(state);
    const std::optional<ZaFileInfo> dat = locking.Resolve(path);
    return dat && locking.UnlockDatFile(*dat, DatHolder::kHost);
  });
}

int CRecycleCtrl::GetLocationCount() const {
  return WithState([](const RecycleState& state) { return state.table.Count(); });
}

std::vector<ZaLocationInfo> CRecycleCtrl::CopyLocations() const {
  return WithState([](const RecycleState& state) { return state.locations; });
}

bool CRecycleCtrl::UsesRecord() const {
  return WithState([](const RecycleState& state) { return state.useRecord; });
}

bool CRecycleCtrl::IsRecordingChannel(const ChannelKey& channel) const {
  return WithState([&](const RecycleState& state) { return state.channels.contains(channel); });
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
  const std::lock_guard lock(m_mutex);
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
                         state.channels.erase(channel);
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
  return WithState(
      [&](const RecycleState& state) { return state.table.FindNewestDatBelow(channel, limit); });
}

std::vector<ListedDat> CRecycleCtrl::CheckListedDats(const ChannelKey& channel, int location,
                                                     std::span<const uint64_t> seqs) const {
  return WithState([&](const RecycleState& state) {
    std::vector<ListedDat> listed;
    listed.reserve(seqs.size());
    for (const uint64_t seq : seqs) {
      listed.push_back(state.table.CheckListedDat(channel, location, seq));
    }
    return listed;
  });
}

std::optional<_ZATIME> CRecycleCtrl::GetTimeSpanCutoff(const ChannelKey& channel) const {
  return WithState([&](const RecycleState& state) -> std::optional<_ZATIME> {
    const auto found = state.cutoffs.find(channel);
    if (found == state.cutoffs.end()) return std::nullopt;
    return found->second;
  });
}

}  // namespace fv
