/*
 * Keeps what one location holds of each channel: m_records has the dats and limits, m_idxSets the
 * idx files by day. Set-up depends on order. Dats come first, since AddIdx takes an idx file of a
 * channel without a record for a ghost. CheckDatsAndAliases sets m_repairRequired, which decides
 * how RepairDays picks its days, and MatchIdx gives the sets the days that are later repaired by
 * index. Idx files that are to go gather in m_repairList until DropRepairedIdx hands them to the
 * worker. Throughout, a dat joins its channel as the newest and leaves it as the oldest.
 */
#include "storage/recycling/location_channels.h"

#include <algorithm>
#include <utility>

#include "format/file_info.h"
#include "foundation/notify.h"
#include "host/host_server_registry.h"
#include "host/server_id_map.h"
#include "storage/listing/file_holder_worker.h"
#include "storage/listing/file_text.h"
#include "storage/listing/ghost_idx.h"
#include "storage/listing/idx_lag.h"

namespace fv {
namespace {

constexpr uint32_t kSourceFile = 57;
// A failure with one channel's idx files is reported as that channel's record's.
constexpr uint32_t kRecordSourceFile = 56;

// The result points into `rows`, so it is good only as long as the caller's table; null means that
// no row has the key.
template <class Row>
const Row* FindRow(std::span<const Row> rows, const ChannelKey& key) {
  const auto found = std::ranges::find(rows, key, &Row::channel);
  return found != rows.end() ? &*found : nullptr;
}

// For a channel that is recorded in the location's group.
RecycleAttributes Recorded(const channel_info& row) {
  const int32_t sizeLimitMB = std::max(row.sizeLimitMb, 0);
  const int32_t hours = std::max(row.timeSpanLimitHours, 0);
  // A negative limit counts as none: sizeLimitMb -1 with 48 hours gives {true, true, 0, 48}, and
  // with both at 0 or below the second flag is false.
  return {true, sizeLimitMB > 0 || hours > 0, sizeLimitMB, hours};
}

// For any other: its files are kept for as long as the rows say of `key`.
RecycleAttributes KeptLike(const ChannelKey& key, std::span<const channel_info> channels,
                           std::span<const time_span_limit> limits) {
  // A channel row wins over a limit row even when its own hours are 0; a key with neither gets 0.
  // Only the hours are taken over, not the row's size limit.
  int32_t hours = 0;
  if (const auto* channel = FindRow(channels, key)) {
    hours = channel->timeSpanLimitHours;
  } else if (const auto* limit = FindRow(limits, key)) {
    hours = limit->timeSpanLimitHours;
  }
  return {.timeSpanHours = std::max(hours, 0)};
}

// The days keep the order of record.Days(), so a day's index in the IdxSet also finds it in the
// record; RepairChannel and GetRepairFiles count on that. Each day must have at least one entry,
// for front() and back().
std::vector<IdxSet::Day> DaysOf(const ChannelRecord& record) {
  std::vector<IdxSet::Day> days;
  for (const DatDay& day : record.Days()) {
    // Counts the steps back in time, not the entries affected: times 10, 30, 20, 25 give 1, since
    // only 20 is earlier than the entry before it.
    size_t clockSetBacks = 0;
    for (size_t i = 1; i < day.entries.size(); ++i)
      clockSetBacks += day.entries[i].timeMs < day.entries[i - 1].timeMs ? 1 : 0;
    days.push_back({day.dateMs, day.longName ? Form::kLong : Form::kShort, day.entries.size(),
                    day.entries.front().seq, day.entries.back().seq, clockSetBacks});
  }
  return days;
}

}  // namespace

// m_aliasFile is given m_root because `root` has been moved from by then. Members are initialized
// in the order of their declaration, so m_root must stay declared before m_aliasFile.
LocationChannels::LocationChannels(const StorageServices& services, int location, std::string root,
                                   uint32_t groupId)
    : m_services(services),
      m_location(location),
      m_root(std::move(root)),
      m_groupId(groupId),
      m_aliasFile(services.hub, location, m_root) {}

const ChannelRecord* LocationChannels::Find(const ChannelKey& key) const {
  const auto found = m_records.find(key);
  return found != m_records.end() ? &found->second : nullptr;
}

ChannelRecord& LocationChannels::FindOrCreate(const ChannelKey& key) {
  return m_records.try_emplace(key, m_services, m_location, m_root, key).first->second;
}

// Creates the set on first use. It is called only for channels that have a record, which keeps
// each set paired with one; GetRepairFiles looks the record up on that ground.
IdxSet& LocationChannels::IdxSetOf(const ChannelKey& key) {
  return m_idxSets.try_emplace(key, m_services.hub, m_services.repair, m_location, m_root, key)
      .first->second;
}

int LocationChannels::DatCount() const {
  int count = 0;
  for (const auto& [key, record] : m_records) count += record.DatCount();
  return count;
}

bool LocationChannels::AddDat(const ZaFileInfo& dat) {
  if (dat.locationID != m_location || !IsDatFile(dat)) return false;
  ChannelRecord& record = FindOrCreate(dat.chdef);
  // Numbers must rise within a channel: after dat 7, both another 7 and a 6 are refused and
  // reported. Set-up therefore has to add a channel's dats in ascending order.
  if (const auto newest = record.GetNewest(); newest && newest->seq >= dat.seq) {
    m_services.hub.Notify(Here(kSourceFile), "%s %s", ChannelFileText(dat).c_str(),
                          ChannelFileText(*newest).c_str());
    return false;
  }
  if (record.AddDat(dat)) return true;
  m_services.hub.Notify(Here(kSourceFile), "%s", ChannelFileText(dat).c_str());
  return false;
}

// Changes nothing, so it can be asked before a file is touched. Of dats 5, 6 and 7 only 5 may go;
// asking for 6 is reported and refused, as PopOldest would drop 5 in its place.
bool LocationChannels::CanRemoveDat(const ZaFileInfo& dat) const {
  if (dat.locationID != m_location || !IsDatFile(dat)) return false;
  const auto oldest = GetOldestOf(dat.chdef);
  if (!oldest) {
    m_services.hub.Notify(Here(kSourceFile), "%s", ChannelFileText(dat).c_str());
    return false;
  }
  if (!IsSameFile(*oldest, dat)) {
    m_services.hub.Notify(Here(kSourceFile), "%s %s", ChannelFileText(dat).c_str(),
                          ChannelFileText(*oldest).c_str());
    return false;
  }
  return true;
}

bool LocationChannels::RemoveDat(const ZaFileInfo& dat) {
  if (!CanRemoveDat(dat)) return false;
  ChannelRecord& record = m_records.at(dat.chdef);
  record.PopOldest();
  const bool recorded =
      record.State() == ChannelRecycleState::kNonIrc || record.State() == ChannelRecycleState::kIrc;
  // A recorded channel keeps its record when its last dat goes, and with it the limits that
  // ApplyConfig set. For any other channel, record and idx set go together, so that no set is left
  // without its record.
  if (record.DatCount() == 0 && !recorded) {
    m_records.erase(dat.chdef);
    m_idxSets.erase(dat.chdef);
  }
  return true;
}

// A dat leaves its channel only as the oldest, so a number below the channel's oldest here has left
// by the rules: in this run, where the index learns of it a little later, or in one that a crash
// ended before the idx file learned of it.
ListedDat LocationChannels::CheckListedDat(const ChannelKey& key, uint64_t seq) const {
  using enum ListedDat::Standing;
  const ChannelKey master = m_services.aliases.Master(key);
  std::optional<uint64_t> oldestHeld;  // under any of the channel's ids
  std::optional<ZaFileInfo> heldAs;
  for (const auto& [other, record] : m_records) {
    const bool isSameChannel = m_services.aliases.Master(other) == master;
    // A match under one of the channel's own ids settles the question. One under a foreign channel
    // is only remembered, since a later record may still be the channel's own.
    if (const std::optional<ZaFileInfo> dat = record.FindDat(seq)) {
      if (isSameChannel) return {.heldAs = dat};
      heldAs = dat;
    }
    if (const std::optional<ZaFileInfo> oldest = record.GetOldest(); oldest && isSameChannel) {
      oldestHeld = std::min(oldestHeld.value_or(UINT64_MAX), oldest->seq);
    }
  }
  if (heldAs) return {.standing = kMissing, .heldAs = heldAs};
  // Without a dat of the channel here the tables cannot tell a lost one from one never known.
  if (!oldestHeld) return {};
  // With the channel's ids holding 40 and 25 as their oldest, oldestHeld is 25: number 24 counts
  // as released, 30 as missing.
  return {.standing = seq < *oldestHeld ? kReleased : kMissing};
}

// Tells whether the same channel has an older dat here under another of its ids. For dat 30,
// another id with the same master, device and stream whose oldest is 12 gives true. The dat's own
// key is skipped, as its record keeps that order itself.
bool LocationChannels::HoldsOlderOfChannel(const ZaFileInfo& dat) const {
  const ChannelKey& key = dat.chdef;
  const ChannelKey master = m_services.aliases.Master(key);
  return std::ranges::any_of(m_records, [&](const auto& entry) {
    const auto& [other, record] = entry;
    if (other == key || other.deviceId != key.deviceId || other.streamId != key.streamId) {
      return false;
    }
    const std::optional<ZaFileInfo> oldest = record.GetOldest();
    return oldest && oldest->seq < dat.seq && m_services.aliases.Master(other) == master;
  });
}

std::optional<ZaFileInfo> LocationChannels::GetOldestOf(const ChannelKey& key) const {
  const ChannelRecord* record = Find(key);
  return record ? record->GetOldest() : std::nullopt;
}

std::optional<ZaFileInfo> LocationChannels::GetNewest() const {
  std::optional<ZaFileInfo> newest;
  for (const auto& [key, record] : m_records) {
    const auto dat = record.GetNewest();
    if (dat && (!newest || dat->seq > newest->seq)) newest = dat;
  }
  return newest;
}

// Existing records are configured first, then each row of this group that has no record yet gets
// one, so a channel has its limits before its first dat. A failure stops the work and leaves the
// records already done with their new limits.
bool LocationChannels::ApplyConfig(std::span<const channel_info> channels,
                                   std::span<const time_span_limit> limits) {
  for (auto& [key, record] : m_records) {
    if (!Configure(record, channels, limits)) return false;
  }
  return std::ranges::all_of(channels, [&](const channel_info& row) {
    return row.groupId != m_groupId || Find(row.channel) ||
           SetAttribute(FindOrCreate(row.channel), Recorded(row));
  });
}

bool LocationChannels::Configure(ChannelRecord& record, std::span<const channel_info> channels,
                                 std::span<const time_span_limit> limits) {
  const ChannelKey master = m_services.aliases.Master(record.Key());
  // A record under an alias id is never treated as recorded itself: it takes the hours of its
  // master's row, and the master is passed on to the record. If the master's row says 72 hours,
  // its dats here are kept by 72 as well.
  if (master != record.Key())
    return SetAttribute(record, KeptLike(master, channels, limits), master);
  const channel_info* row = FindRow(channels, master);
  // A row of another group does not make the channel recorded here, but its hours still apply to
  // the dats left on this location.
  return SetAttribute(record, row && row->groupId == m_groupId
                                  ? Recorded(*row)
                                  : KeptLike(master, channels, limits));
}

// Resets the channel's own record and those of its alias ids to default attributes. The dats stay
// in the tables, and the alias records keep their master.
bool LocationChannels::RetireChannel(const ChannelKey& key) {
  for (auto& [own, record] : m_records) {
    if (own != key && record.Master() != key) continue;
    if (!SetAttribute(record, {}, own == key ? std::nullopt : std::optional(key))) return false;
  }
  return true;
}

bool LocationChannels::SetAttribute(ChannelRecord& record, const RecycleAttributes& attributes,
                                    std::optional<ChannelKey> master) {
  if (record.SetAttribute(attributes, master)) return true;
  m_services.hub.Error(Here(kSourceFile), errors::kUnspecified);
  return false;
}

bool LocationChannels::Check(bool verbose) const {
  CZaNotify& hub = m_services.hub;
  const ReportSite site = Here(kSourceFile, NotifyKind::kLogOnly);
  if (verbose)
    hub.Notify(site, "iLoc=%d %zu/%zu sorted=1", m_location, m_records.size(), m_records.size());
  bool valid = true;
  // `&=` does not short-circuit, so every record is checked and can report, even after one has
  // failed.
  for (const auto& [key, record] : m_records) valid &= record.Check(verbose);
  if (verbose) {
    hub.Notify(site, "iLoc=%d %d is %s", m_location, DatCount(), valid ? "valid" : "error");
    hub.Notify(site);
  }
  return valid;
}

bool LocationChannels::CheckDatsAndAliases() {
  CZaNotify& hub = m_services.hub;
  DatCheck latest;
  for (const auto& [key, record] : m_records) {
    const DatCheck check = record.CheckDats();
    // One broken dat in any channel marks the whole location, and nothing here clears the mark
    // again.
    m_repairRequired |= check.broken;
    // The highest-numbered result that names a server wins: if dat 12 names server 5 and dat 30
    // names server 9, latest names 9. An id of 0 counts as none.
    if (check.hostServerId != 0 && check.seq >= latest.seq) latest = check;
  }
  if (m_repairRequired) {
    hub.Notify(Here(kSourceFile, NotifyKind::kLogOnly), "repair is required: %d<%s>", m_location,
               m_root.c_str());
  }

  const auto local = m_services.registry.Local();
  if (!local) {
    hub.Notify(Here(kSourceFile));
    return false;
  }
  std::optional<ServerIdPair> change;
  // A newest dat written under another server id means that the local id has changed since: with 9
  // in the dat and 4 as the local id, the pair maps 9 to 4. Without a local id the method has
  // returned before the alias file is loaded.
  if (latest.hostServerId != 0 && latest.hostServerId != local->serverId) {
    change = ServerIdPair{local->serverId, latest.hostServerId};
    hub.Notify(Here(kSourceFile, NotifyKind::kLogOnly),
               "recent local id mapping: %d<%s> %" PRIu64 " <- %" PRIu64, m_location,
               m_root.c_str(), change->newId, change->oldId);
  }
  m_aliasFile.Load(change);
  return true;
}

bool LocationChannels::AddIdx(const ZaFileInfo& idx) {
  if (idx.locationID != m_location || !IsIdxFile(idx)) return false;
  CZaNotify& hub = m_services.hub;
  // The record is tested before IdxSetOf is called, because that call would create a set for a
  // channel that has no record.
  if (!Find(idx.chdef))
    return PostGhostIdx(hub, kSourceFile, m_services.repair, m_root, idx, m_repairList);
  if (IdxSetOf(idx.chdef).Add(idx)) return true;
  hub.Notify(Here(kRecordSourceFile), "%s %d", ToString(idx.chdef).c_str(), m_location);
  hub.Notify(Here(kSourceFile));
  return false;
}

bool LocationChannels::MatchIdx() {
  for (const auto& [key, record] : m_records) {
    // A channel with dats but no idx files is matched too, against a set created here; one without
    // dats has no days to match.
    if (record.DatCount() == 0 || IdxSetOf(key).Match(DaysOf(record), m_repairList)) continue;
    m_services.hub.Notify(Here(kRecordSourceFile), "%s %d<%s>", ToString(key).c_str(), m_location,
                          m_root.c_str());
    m_services.hub.Notify(Here(kSourceFile), "%d", m_location);
    return false;
  }
  return true;
}

bool LocationChannels::RepairDays(IdxSeqPool& idxSeqs, CZaFileHolderWorker& worker) {
  for (const auto& [key, record] : m_records) {
    if (RepairChannel(record, idxSeqs, worker.Files())) continue;
    m_services.hub.Notify(Here(kRecordSourceFile), "%s %d", ToString(key).c_str(), m_location);
    m_services.hub.Notify(Here(kSourceFile), "%d", m_location);
    return false;
  }
  return true;
}

// Only the newest idx file can: the one before it was flushed when it was made.
std::optional<size_t> LocationChannels::LaggingDay(const ChannelRecord& record) {
  const std::optional<IdxSet::DayFiles> newest = IdxSetOf(record.Key()).NewestIndexedDay();
  if (!newest) return std::nullopt;
  const ZaFileInfo& idx = newest->idxFiles.back();
  const auto busy = m_services.hub.MarkBusy(BusySlot::kIdxHeaderCheck, m_location);
  // The newest idx file is held against the last dat of its day.
  if (!IdxLagsBehind(m_root, idx, record.DayFiles(*newest->day).back())) return std::nullopt;
  m_services.hub.Notify(Here(kSourceFile, NotifyKind::kLogOnly), "lagging idx: %s",
                        LocatedPathText(m_root, idx).c_str());
  return newest->day;
}

// Where no dat needs repair, the channel's only damage is an index that lags behind its dats: a
// lagging idx file, or days that their idx files do not cover.
bool LocationChannels::RepairChannel(const ChannelRecord& record, IdxSeqPool& idxSeqs,
                                     HeldFiles& held) {
  IdxSet& idxSet = IdxSetOf(record.Key());
  idxSet.KeepDayOrder(idxSeqs, held);
  std::vector<size_t> days;
  if (m_repairRequired) {
    // The mark is the location's, so a channel whose own dats are whole takes this branch too when
    // another channel's are broken.
    days = idxSet.DaysToRepair();
  } else {
    if (const std::optional<size_t> lagging = LaggingDay(record)) days = {*lagging};
  }
  // A day is repaired once, whatever calls for it: a lagging day may be uncovered too.
  const auto add = [&days](const std::vector<size_t>& more) {
    for (const size_t day : more) {
      if (std::ranges::find(days, day) == days.end()) days.push_back(day);
    }
  };
  if (!m_repairRequired) add(idxSet.UncoveredDays());
  add(DaysThatLostADat(record));
  return std::ranges::all_of(
      days, [&](size_t day) { return idxSet.RepairDay(day, record.DayFiles(day), m_repairList); });
}

// Their idx files list the deleted dats' sections; a day of which no dat is left has lost its idx
// files to repair already, as ghosts.
std::vector<size_t> LocationChannels::DaysThatLostADat(const ChannelRecord& record) {
  std::vector<size_t> days;
  for (const ZaFileInfo& dat : m_deletedDats) {
    if (dat.chdef != record.Key()) continue;
    const int64_t dateMs = ZaTimeToUNIXEpoch(ZaTimeGetPureDate(dat.clock));
    for (size_t day = 0; day < record.Days().size(); ++day) {
      const DatDay& row = record.Days()[day];
      // The same date can appear once with long and once with short names, so the form must match
      // as well. Two deleted dats of one day list it twice; the caller's `add` drops the repeat.
      if (row.dateMs == dateMs && row.longName == (FormOf(dat) == Form::kLong) &&
          IdxSetOf(record.Key()).HasIdxFiles(day)) {
        days.push_back(day);
      }
    }
  }
  return days;
}

void LocationChannels::DropRepairedIdx(CZaFileHolderWorker& worker) {
  // The list is emptied before the work starts, so a second call does not hand over the same files
  // again. A file that cannot be removed is reported, and the rest still go.
  for (const ZaFileInfo& idx : std::exchange(m_repairList, {})) {
    if (!worker.RemoveIdx(idx))
      m_services.hub.Notify(Here(kSourceFile), "%s", LocatedPathText(m_root, idx).c_str());
  }
}

ZaRepairMsg LocationChannels::GetRepairFiles(const ZaFileInfo& idx) const {
  const auto idxSet = m_idxSets.find(idx.chdef);
  if (idxSet == m_idxSets.end()) return {m_location, {}, {}};
  IdxSet::DayFiles files = idxSet->second.GetIdxDayFiles(idx);
  const ChannelRecord& record = m_records.at(idx.chdef);
  // The set can name a day that the record does not have; the message then carries the idx files
  // with no dats.
  const bool hasDay = files.day && *files.day < record.Days().size();
  ZaRepairMsg day{m_location, std::move(files.idxFiles),
                  hasDay ? record.DayFiles(*files.day) : FileInfoArray()};
  // Only after the newest day with idx files does the next number keep them in day order.
  const std::optional<IdxSet::DayFiles> newest = idxSet->second.NewestIndexedDay();
  // With day 5 as the newest indexed day, a request for day 3 gets 0 and one for day 5 keeps the
  // default count. An idx file that belongs to no known day gets 0 too.
  if (!files.day || (newest && newest->day && *files.day < *newest->day)) day.newIdxCount = 0;
  return day;
}

}  // namespace fv
