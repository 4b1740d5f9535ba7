/*
 * Picks where the next dat, store file or idx file comes from and returns it as a SourceChoice,
 * leaving the file work to the caller. The public choices refresh the group's free space and then
 * run through an ordered chain of picks in which the first hit wins; an empty last pick means that
 * nothing can be taken. Room on a volume goes before old dats, except that for a new dat a channel
 * beyond its own limits first gives up its own surplus. The old dats come from summaries filtered
 * through the shared RecycleState.
 */
#include "storage/recycling/recycle_policy.h"

#include "foundation/time.h"
#include "host/parameters.h"
#include "host/server_id_map.h"
#include "storage/recycling/recycle_reports.h"

namespace fv {
namespace {

constexpr int kFileSizeMB = kStorageFileSize >> 20;

// The slot must already be known to have room: without a spare the answer is a new file, and
// nothing here checks that one fits.
SourceChoice RoomOn(const LocationSlot& slot) {
  return {slot.index, slot.spares.empty() ? FileSource::kNewFile : FileSource::kSpare};
}

// The location is the dat's own, and an empty pick stays empty, so the last pick of a chain can be
// returned as it is.
std::optional<SourceChoice> Recycling(const std::optional<ZaFileInfo>& dat) {
  if (!dat) return std::nullopt;
  return SourceChoice{dat->locationID, FileSource::kOldDat, *dat};
}

}  // namespace

std::optional<SourceChoice> RecyclePolicy::ChooseFileSource(const channel_info& row,
                                                            const _ZATIME& time) {
  m_state.table.RefreshSpace(row.groupId);
  // One limit above 0 is enough for the limited path. A channel with neither was promised nothing
  // and so counts as fulfilled.
  if (row.sizeLimitMb > 0 || row.timeSpanLimitHours > 0) return ChooseWithinLimits(row, time);
  ReportIrcFulfilled(row.channel);
  return ChooseWithoutLimits(row.groupId);
}

std::optional<SourceChoice> RecyclePolicy::ChooseStoreSource(uint32_t groupId) {
  m_state.table.RefreshSpace(groupId);
  return ChooseWithoutLimits(groupId);
}

// An idx file is tied to one location, so the picks see a summary of that location alone. Room
// there goes before the channel's own surplus, the reverse of ChooseWithinLimits.
std::optional<SourceChoice> RecyclePolicy::ChooseIdxSpareSource(const IdxRequest& request) {
  const LocationSlot& slot = m_state.table[request.location];
  m_state.table.RefreshSpace(slot.groupId);
  if (slot.disabled) return std::nullopt;
  if (slot.HasRoom()) return RoomOn(slot);
  if (!request.mayRecycle) return std::nullopt;
  const ChannelSummaryTable here = m_state.table.SummarizeLocation(slot, IdxFilter(request));
  const channel_info* row = m_state.FindChannelRow(request.channel);
  // A channel without a row is treated like one without limits.
  const bool limited = row != nullptr && (row->sizeLimitMb > 0 || row->timeSpanLimitHours > 0);
  if (!limited) {
    if (const auto dat = here.PickExtinctOrNonIrc(ProtectedFileCount())) return Recycling(dat);
    return Recycling(here.PickOldest());
  }
  // The surplus is judged at the present time. When the clock gives no answer this step is passed
  // over, and the picks below, which take no time, still run.
  if (const std::optional<_ZATIME> now = m_state.services.host.Now()) {
    if (const auto own = here.OwnLimitsReached(*row, *now, m_state.indexedChannels).surplus) {
      return Recycling(own);
    }
  }
  if (const auto dat = here.PickExtinctOrNonIrc(ProtectedFileCount() + 1)) return Recycling(dat);
  if (const auto dat = here.PickUrgedExtinct()) return Recycling(dat);
  if (const auto dat = here.PickOwnIrc(row->channel, ProtectedFileCount())) return Recycling(dat);
  return Recycling(here.PickOldest());
}

// An idx file is made of a dat as a dat is, by the same rules, and of none that holds what an index
// may still have to take in or that a channel cannot spare: not a channel's newest, nor so its only
// one, nor one closed so lately that the index may not have all of it yet, nor one of the day that
// the file is for. Where none may go, the request fails.
SummaryFilter RecyclePolicy::IdxFilter(const IdxRequest& request) const {
  // The request is captured by value because the filter is returned and may outlive the argument.
  // The policy itself must outlive the filter.
  const auto mayGive = [this, request](const ZaFileInfo& dat, const ChannelSummary& row) {
    if (m_state.IsHeldBack(dat) || m_state.table.HoldsOlderOfChannel(dat)) return false;
    if (dat.seq >= row.newest.seq || !m_state.table.IsSettled(dat)) return false;
    // The tests from here on bind the requesting channel alone, its slaves included. With forDat
    // 120, its dat 119 may go if it is of another day, while 120 and 121 stay; without forDat the
    // day alone decides.
    if (m_state.services.aliases.Master(dat.chdef) != request.channel) return true;
    return dat.seq < request.forDat.value_or(UINT64_MAX) &&
           ZaTimeGetPureDate(dat.clock) != request.day;
  };
  return {mayGive, /*lastResort=*/false};
}

std::optional<SourceChoice> RecyclePolicy::ChooseWithoutLimits(uint32_t groupId) const {
  if (const auto room = PickLocation(groupId)) return room;
  const ChannelSummaryTable group = m_state.table.Summarize(groupId, m_state.RecyclableDats());
  if (const auto dat = group.PickExtinctOrNonIrc(ProtectedFileCount())) return Recycling(dat);
  return Recycling(group.PickOldest());
}

std::optional<SourceChoice> RecyclePolicy::ChooseWithinLimits(const channel_info& row,
                                                              const _ZATIME& time) {
  const ChannelSummaryTable group = m_state.table.Summarize(row.groupId, m_state.RecyclableDats());
  const OwnLimits own = group.OwnLimitsReached(row, time, m_state.indexedChannels);
  // The surplus is taken even while a volume has room, so that a channel at its limits reuses its
  // own dats instead of growing.
  if (own.surplus) {
    ReportIrcFulfilled(row.channel);
    return Recycling(own.surplus);
  }

  ReportIrcUnfulfilled(IrcInsert::kNever, row, own);
  if (const auto room = PickLocation(row.groupId)) return room;
  if (const auto dat = group.PickExtinctOrNonIrc(ProtectedFileCount() + 1)) return Recycling(dat);
  if (const auto dat = group.PickUrgedExtinct()) return Recycling(dat);

  // The group is too small for what its channels were promised.
  ReportIrcUnfulfilled(IrcInsert::kIfAbsent, row, own);
  if (const auto dat = group.PickOwnIrc(row.channel, ProtectedFileCount())) return Recycling(dat);
  return Recycling(group.PickOldest());
}

std::optional<SourceChoice> RecyclePolicy::PickLocation(uint32_t groupId) const {
  const LocationSlot* slot = m_state.services.parameters.LocationsInTurn()
                                 ? m_state.table.PickRoundRobin(groupId, m_state.requestCounter)
                                 : m_state.table.PickLatest(groupId);
  if (slot == nullptr) return std::nullopt;
  return RoomOn(*slot);
}

// A recorded channel keeps this many dats for as long as any other channel has more to give.
int RecyclePolicy::ProtectedFileCount() const {
  // The division rounds down and the 1 makes up for it: if a file took 256 MB, a minimum of 1000
  // MB would give 3 + 1 = 4 dats, and a minimum of 0 still gives 1.
  return m_state.services.parameters.MinSizeLimit_MB / kFileSizeMB + 1;
}

// The default of `line` is evaluated at the call, so the report bears the caller's line.
void RecyclePolicy::ReportIrcFulfilled(const ChannelKey& channel, uint32_t line) const {
  m_state.hub.IrcFulfilled(m_state.services.parameters.LogIrc(), {kRecycleSource, line}, channel);
}

void RecyclePolicy::ReportIrcUnfulfilled(IrcInsert insert, const channel_info& row,
                                         const OwnLimits& own, uint32_t line) const {
  const auto sizeMb = static_cast<uint32_t>(own.fileCount) * kFileSizeMB;
  const auto hours = static_cast<uint32_t>(own.recordedHours);
  // Each group shows whether the limit is set, the limit, and what the channel has. With a limit
  // of 5000 MB, no span limit, and 4000 MB and 30 hours recorded, it reads 1(5000 MB, 4000 MB) 0(0
  // HR, 30 HR).
  m_state.hub.Notify({kRecycleSource, line, NotifyKind::kChannelLimit, LogLevel::kDetail},
                     "%s %d(%d MB, %u MB) %d(%d HR, %u HR)", ToString(row.channel).c_str(),
                     row.sizeLimitMb > 0, row.sizeLimitMb, sizeMb, row.timeSpanLimitHours > 0,
                     row.timeSpanLimitHours, hours);
  // Without a clock the notice above still goes out, but IrcUnfulfilled is not called.
  if (const std::optional<_ZATIME> now = m_state.services.host.Now()) {
    m_state.hub.IrcUnfulfilled(m_state.services.parameters.LogIrc(), {kRecycleSource, line}, insert,
                               row, *now, {sizeMb, hours, std::nullopt});
  }
}

}  // namespace fv
