/*
 * Turns a configuration, a file listing and the saved sequence numbers into a RecycleState, or
 * into null at the first step that fails. BuildRecycleState compacts the spares, takes number
 * floors from the listing, raises them above the saved numbers, builds the tables and saves the
 * numbers last. The order matters: the table builder is given next.idx, so that must have its
 * start value by then, and what is saved must cover the numbers used in building. PostIdxRepairs
 * works on a finished state, while SetConstellationLimits is a step of the table building that can
 * also be called by itself.
 */
#include "storage/recycling/recycle_startup.h"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

#include "host/host_server_registry.h"
#include "host/parameters.h"
#include "storage/listing/conflict_report.h"
#include "storage/listing/file_holder_set.h"
#include "storage/listing/tmp_file_list.h"
#include "storage/recycling/location_table_builder.h"
#include "storage/recycling/recycle_reports.h"

namespace fv {
namespace {

// The last run may have numbered files that are on a disk which is absent now. The numbers jump far
// enough that those files do not collide with new ones when the disk comes back.
constexpr uint64_t kJumpPerProgress = 20;
// Outside Constellation mode the idx jump depends on the channel maximum, not on the progress: 64
// channels give 64 * 400 = 25,600.
constexpr uint64_t kIdxJumpPerChannel = 400;
// The least progress that SaveSeq stores. With 64 channels it is 512, and a start that is given
// this value back moves the dat numbers on by 512 * 20 = 10,240.
constexpr uint64_t kMinProgressPerChannel = 8;

// Dat or idx numbers that wrapped around would have the newest recordings recycled first. No run
// starts so close to the end that it could get there, and the listing leaves out any file numbered
// above kHighestFileSeq; only a spoilt saved state leads here. Spare numbers tell no age and start
// over at each set-up, so they only stop here.
constexpr uint64_t kSeqLimit = std::numeric_limits<uint64_t>::max() - (uint64_t{1} << 40);
// Progress is capped here before it is multiplied, so that a huge saved value cannot overflow into
// a small jump.
constexpr uint64_t kMaxProgress = std::numeric_limits<uint64_t>::max() / kJumpPerProgress;

// Stops at the limit.
uint64_t Advanced(uint64_t seq, uint64_t gap) {
  // The gap is cut to what is left before it is added, so the sum cannot wrap: from kSeqLimit - 3,
  // a gap of 10 gives kSeqLimit.
  return seq < kSeqLimit ? seq + std::min(gap, kSeqLimit - seq) : kSeqLimit;
}

// The index passed on is the location's position in the configuration, so the order of `locations`
// counts. The first failure ends the loop, and the locations before it stay compacted.
bool CompactSpareFiles(CZaNotify& hub, CZaFileHolderSet& holders, LocationView locations) {
  int index = 0;
  for (const ZaLocationInfo& location : locations) {
    const std::string root = RootPath(location);
    if (!TmpFileList::SortAndCompact(&holders, hub, root, index)) {
      hub.Error(Here(kRecycleSource), errors::kCompactionFailed, index, root.c_str());
      return false;
    }
    ++index;
  }
  return true;
}

// The lowest numbers that are above every listed file.
std::optional<NextSeqs> FindSeqFloors(CZaNotify& hub, CZaFileHolderSet& holders) {
  const CollectedFiles files = holders.CollectFiles();
  // A conflict is written out but does not end the set-up by itself; that depends on `ok`.
  if (files.conflict) ConflictReport::Write(hub, holders);
  if (!files.ok) return std::nullopt;
  NextSeqs floors;
  // The newest listed number plus one: if the newest dat is 41, the floor is 42. A kind without
  // files keeps the default floor, since its `newest` means nothing then.
  if (files.dat.count > 0) floors.dat = Advanced(files.dat.newest.seq, 1);
  if (files.idx.count > 0) floors.idx = Advanced(files.idx.newest.seq, 1);
  if (files.spare.count > 0) floors.spare = Advanced(files.spare.newest.seq, 1);
  return floors;
}

// Goes on after a miss, so that one start reports all channels whose server is unknown.
bool VerifyServerInfo(const RecycleServices& services, std::span<const channel_info> channels) {
  bool allKnown = true;
  for (const channel_info& row : channels) {
    const ChannelKey& key = row.channel;
    if (services.registry.Find(key.serverId)) continue;
    services.hub.Error(Here(kRecycleSource), errors::kChannelServerNotSet, key.serverId,
                       key.deviceId, key.streamId);
    allKnown = false;
  }
  services.hub.Notify(Here(kRecycleSource, NotifyKind::kLogOnly), "verify server info: %s",
                      allKnown ? "ok" : "error");
  return allKnown;
}

void Jump(CZaNotify& hub, const char* role, uint64_t& seq, uint64_t gap) {
  const uint64_t from = std::exchange(seq, Advanced(seq, gap));
  hub.Notify(Here(kRecycleSource, NotifyKind::kLogOnly), "adjust %s seq: %" PRIu64 " -> %" PRIu64,
             role, from, seq);
}

// Before the tables are built, which may renumber idx files from here on.
bool AdjustSeq(RecycleState& state, const NextSeqs& floors, const SeqState& saved) {
  NextSeqs& next = state.next;
  // The higher of listing and saved state wins: with dat 620 as the newest file and 500 saved, the
  // run goes on at 621. Spares have no saved number and follow the listing alone.
  next = {std::max(floors.dat, saved.nextDatSeq), std::max(floors.idx, saved.nextIdxSeq),
          floors.spare};
  if (!state.useRecord) return true;

  const Parameters& parameters = state.services.parameters;
  const auto maxChannels = static_cast<uint64_t>(parameters.MaxChannelCount);
  // A saved progress of 0 means no jump, and the numbers go on right above the floors.
  if (saved.progress != 0) {
    const uint64_t datGap = std::min(saved.progress, kMaxProgress) * kJumpPerProgress;
    Jump(state.hub, "dat", next.dat, datGap);
    Jump(state.hub, "idx", next.idx,
         parameters.ConstellationMode() ? datGap : maxChannels * kIdxJumpPerChannel);
  }
  // Advanced stops exactly at the limit, so a number that has reached it counts as exhausted. The
  // test also covers saved numbers that were too high without a jump.
  if (std::max(next.dat, next.idx) < kSeqLimit) return true;
  state.hub.Error(Here(kRecycleSource), errors::kInvalidOperation,
                  "sequence numbers are exhausted");
  return false;
}

bool SaveSeq(RecycleState& state, const SeqState& saved) {
  if (!state.useRecord) return true;
  const auto maxChannels = static_cast<uint64_t>(state.services.parameters.MaxChannelCount);
  // The progress is raised to the minimum where it is lower but never reduced, so the jump at a
  // later start does not shrink.
  const uint64_t progress = std::max(saved.progress, maxChannels * kMinProgressPerChannel);
  if (state.services.host.SaveSeqState({state.next.dat, state.next.idx, progress})) return true;
  state.hub.Error(Here(kRecycleSource), errors::kParametersFailed, "read-write");
  return false;
}

bool BuildTables(RecycleState& state, const RecyclePeers& peers, const RecycleConfig& config,
                 CZaFileHolderSet* holders) {
  const RecycleServices& services = state.services;
  // A listing supplies the host's server id. Without one, Constellation mode takes the id from the
  // registry, or the default record's when there is no local server; in other modes a missing
  // listing is an error.
  if (holders != nullptr) {
    state.listed = true;
    state.hostServerId = holders->HostServerId();
  } else if (services.parameters.ConstellationMode()) {
    state.hostServerId = services.registry.Local().value_or(HostServerRecord()).serverId;
  } else {
    state.hub.Error(Here(kRecycleSource), errors::kInvalidParameter, "file_holder");
    return false;
  }

  const std::optional<FilteredChannelConfig> kept =
      LocationTableBuilder(state.hub, services.aliases, holders, state.table, state.next.idx)
          .Build(config);
  if (!kept) return false;
  // The rows come from the filtered configuration, so a channel that the builder dropped is
  // unknown to FindChannelRow.
  for (const channel_info& row : kept->channels) state.channels.emplace(row.channel, row);
  // The limits are sent out only once every channel's server is known, so a failed check leaves
  // the Constellation peer untouched.
  return VerifyServerInfo(services, kept->channels) &&
         SetConstellationLimits(services, peers, kept->channels, kept->limits);
}

}  // namespace

std::unique_ptr<RecycleState> BuildRecycleState(const RecycleServices& services,
                                                const RecyclePeers& peers,
                                                const RecycleConfig& config,
                                                CZaFileHolderSet* holders, const SeqState& saved) {
  // Without a listing the default floors stand, and the saved numbers alone decide where dats and
  // idx files go on.
  std::optional<NextSeqs> floors = NextSeqs();
  if (holders != nullptr) {
    if (config.useRecord && !CompactSpareFiles(services.hub, *holders, config.locations)) {
      return nullptr;
    }
    // Taken after the compaction, so that the floors match the spares as it leaves them.
    floors = FindSeqFloors(services.hub, *holders);
    if (!floors) return nullptr;
  }
  auto state = std::make_unique<RecycleState>(services, peers, config);
  // The chain stops at the first failure, so numbers are not saved for a start whose tables could
  // not be built.
  if (AdjustSeq(*state, *floors, saved) && BuildTables(*state, peers, config, holders) &&
      SaveSeq(*state, saved)) {
    return state;
  }
  services.hub.Notify(Here(kRecycleSource));
  return nullptr;
}

bool PostIdxRepairs(RecycleState& state, CZaFileHolderSet& holders,
                    std::span<const ZaFileInfo> brokenIdx) {
  std::set<uint64_t> handled;
  for (const ZaFileInfo& idx : brokenIdx) {
    const auto worker = holders.Worker(idx.locationID);
    // A location without a worker has no listing to withdraw from. It is noted and passed over,
    // and does not fail the call.
    if (!worker) {
      state.hub.Notify(Here(kRecycleSource), "%s %d %" PRIu64, ToString(idx.chdef).c_str(),
                       idx.locationID, idx.seq);
      continue;
    }
    ZaRepairMsg day = state.table[idx.locationID].channels.GetRepairFiles(idx);
    // A copy, because `day` is moved into the repair message below while these files are still
    // needed for the listing and the set.
    FileInfoArray withdrawn = day.idxFiles;
    withdrawn.push_back(idx);
    for (const ZaFileInfo& file : withdrawn) worker->RemoveIdx(file);

    const auto isHandled = [&](const ZaFileInfo& file) { return handled.contains(file.seq); };
    // The withdrawal above comes first, so it happens even when the repair was already posted. If
    // idx 11 and 12 of one day are both broken and the day's list names both, 11 posts the repair
    // and 12 ends here.
    if (std::ranges::any_of(withdrawn, isHandled)) continue;
    for (const ZaFileInfo& file : withdrawn) handled.insert(file.seq);
    // A repair needs both idx files and dats of the day. Where either is absent nothing is posted,
    // but the idx files stay withdrawn.
    if (day.idxFiles.empty() || day.datFiles.empty()) continue;
    // A refused message ends the loop, and the broken files after it are neither withdrawn nor
    // posted.
    if (!state.repair.PostRepairMsg(std::move(day))) {
      state.hub.Error(Here(kRecycleSource), errors::kUnspecified);
      return false;
    }
  }
  return true;
}

bool SetConstellationLimits(const RecycleServices& services, const RecyclePeers& peers,
                            std::span<const channel_info> channels,
                            std::span<const time_span_limit> limits) {
  if (!services.parameters.ConstellationMode() || peers.constellation == nullptr) return true;
  // Stops at the first row that the peer refuses. Rows set before that stay set, as nothing is
  // rolled back.
  const auto setAll = [&peers](const auto& rows, bool recording) {
    return std::ranges::all_of(rows, [&](const auto& row) {
      return peers.constellation->SetTimeSpanLimit(row.channel, row.timeSpanLimitHours, recording);
    });
  };
  if (setAll(channels, /*recording=*/true) && setAll(limits, /*recording=*/false)) return true;
  services.hub.Error(Here(kRecycleSource), errors::kUnspecified);
  return false;
}

}  // namespace fv
