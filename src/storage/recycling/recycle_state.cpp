#include "storage/recycling/recycle_state.h"

#include <utility>

#include "format/file_name.h"
#include "host/server_id_map.h"
#include "platform/file_system.h"
#include "storage/listing/repair_request.h"
#include "storage/recycling/recycle_reports.h"

namespace fv {
namespace {

// With nobody to repair them, broken files simply stay as they are.
class NoRepair final : public RepairRequestSink {
 public:
  // Reports success, so that PostIdxRepairs goes on to the next file.
  bool PostRepairMsg(ZaRepairMsg /*request*/) override { return true; }
};

RepairRequestSink& RepairSinkOf(const RecyclePeers& peers) {
  // Static, because the state keeps a reference to it.
  static NoRepair noRepair;
  return peers.repair != nullptr ? *peers.repair : noRepair;
}

}  // namespace

// Members are initialised in the order of their declaration, so `table` must be declared after
// `hub`, `repair` and `locations`, which it is built from.
RecycleState::RecycleState(const RecycleServices& library, const RecyclePeers& peers,
                           const RecycleConfig& config)
    : services(library),
      hub(library.hub),
      index(peers.index),
      repair(RepairSinkOf(peers)),
      locations(ZaDuplicateLocationInfos(config.locations)),
      useRecord(config.useRecord),
      table({hub, library.registry, library.aliases, repair}, locations) {}

// The filter holds a pointer to this state and must not outlive it.
SummaryFilter RecycleState::RecyclableDats() const {
  return {[this](const ZaFileInfo& dat, const ChannelSummary&) {
    return !IsHeldBack(dat) && !table.HoldsOlderOfChannel(dat);
  }};
}

const channel_info* RecycleState::FindChannelRow(const ChannelKey& channel) const {
  const auto found = channels.find(channel);
  return found != channels.end() ? &found->second : nullptr;
}

ZaFileInfo RecycleState::NewSpare(int location, const ChannelKey& channel) {
  const ZaFileInfo spare{location, ZaFileCategory::kSpare64, next.spare++, {}, channel};
  ClearName(spare);
  return spare;
}

void RecycleState::ClearName(const ZaFileInfo& newSpare) {
  // With a listing, spare numbers start above every listed spare. Without one, a leftover file may
  // already bear the new name and has to go first.
  if (!listed) DeleteFile(newSpare);
}

void RecycleState::DeleteFile(const ZaFileInfo& file) {
  if (const std::optional<std::string> path = PathOf(file)) {
    // The mark lasts to the end of the block and so covers the delete, whose failure is ignored.
    const auto busy = MarkBusy(file.locationID);
    static_cast<void>(platform::Delete(*path));
  }
}

std::optional<std::string> RecycleState::PathOf(const ZaFileInfo& file) {
  return ZaBuildFilePath(table[file.locationID].root, file);
}

BusyMarkers::Scope RecycleState::MarkBusy(int location) const {
  return hub.MarkBusy(BusySlot::kRecycle, location);
}

// The contents of a file that is closed here are of no use to anybody, so a failure is not either.
void RecycleState::CloseFile(int location, ZaFilePtr file) const {
  if (!file) return;
  const auto busy = MarkBusy(location);
  ZaFileClose(std::move(file));
}

bool RecycleState::PostDatRemoval(const ZaFileInfo& dat, Retention retention) const {
  if (index == nullptr) return true;
  DatRemoval removal{dat, std::nullopt};
  const channel_info* row = FindChannelRow(services.aliases.Master(dat.chdef));
  if (retention == Retention::kInclude && row != nullptr && row->timeSpanLimitHours > 0) {
    // When the clock fails, the notice still goes out, without the retention.
    if (const std::optional<_ZATIME> now = services.host.Now()) removal.retention = {*row, *now};
  }

  const DatRemovalSink::Result result = index->PostDatRemoval(removal);
  if (result == DatRemovalSink::Result::kPosted) return true;
  const bool queueFull = result == DatRemovalSink::Result::kQueueFull;
  hub.Notify(Here(kRecycleSource, queueFull ? NotifyKind::kWarning : NotifyKind::kReport));
  return false;
}

}  // namespace fv
