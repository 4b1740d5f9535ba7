#include "storage/recycling/location_table.h"

#include <algorithm>
#include <utility>

#include "format/file_info.h"
#include "foundation/check.h"
#include "foundation/notify.h"
#include "foundation/time.h"
#include "platform/file_system.h"

namespace fv {
namespace {

constexpr uint32_t kSourceFile = 58;
constexpr uint64_t kPercent = 100;

int PercentOf(uint64_t part, uint64_t total) {
  return static_cast<int>(static_cast<long double>(part) * kPercent / total);
}

}  // namespace

LocationSlot::LocationSlot(const StorageServices& services, int location,
                           const ZaLocationInfo& info)
    : index(location),
      root(RootPath(info)),
      groupId(info.groupId),
      recycleCondition(info.recycleCondition),
      channels(services, location, root, groupId) {}

LocationTable::LocationTable(const StorageServices& services, LocationView locations)
    : m_services(services) {
  for (const ZaLocationInfo& info : locations) m_slots.emplace_back(m_services, Count(), info);
}

LocationSlot& LocationTable::operator[](int location) {
  FV_CHECK(IsLocation(location));
  return m_slots[static_cast<size_t>(location)];
}

std::set<uint32_t> LocationTable::GroupIds() const {
  std::set<uint32_t> ids;
  for (const LocationSlot& slot : m_slots) ids.insert(slot.groupId);
  return ids;
}

void LocationTable::RefreshSpace(uint32_t groupId) {
  for (LocationSlot& slot : m_slots) {
    if (slot.groupId == groupId) Refresh(slot, Logging::kOff);
  }
}

void LocationTable::RefreshAndLogSpace() {
  for (LocationSlot& slot : m_slots) Refresh(slot, Logging::kOn);
}

void LocationTable::Refresh(LocationSlot& slot, Logging logging) {
  const std::optional<uint64_t> spareCount = MeasureFreeSpace(slot, logging);
  const auto publishing = Publishing();
  slot.disabled = !spareCount;
  slot.spareCount = spareCount.value_or(0);
  if (slot.disabled) {
    m_services.hub.Error(Here(kSourceFile, NotifyKind::kError).At(slot.index),
                         errors::kVolumeStatus, slot.index, slot.root.c_str());
  }
}

std::optional<uint64_t> LocationTable::MeasureFreeSpace(const LocationSlot& slot,
                                                        Logging logging) const {
  CZaNotify& hub = m_services.hub;
  const auto busy = hub.MarkBusy(BusySlot::kFreeSpace, slot.index);
  const Result<platform::DiskSpace> space = platform::GetDiskSpace(slot.root);
  if (!space) return std::nullopt;

  const auto [free, total] = *space;
  const uint64_t wanted = total / kPercent * slot.recycleCondition;
  const uint64_t reserved = std::min(wanted, free);
  const uint64_t spareCount = (free - reserved) / kStorageFileSize;
  if (logging == Logging::kOff) return spareCount;

  if (wanted > free) {
    hub.Notify(Here(kSourceFile, NotifyKind::kFreeSpace),
               "%" PRIu64 "(%d%%) %" PRIu64 "(%d%%) %d<%s>", wanted, PercentOf(wanted, total), free,
               PercentOf(free, total), slot.index, slot.root.c_str());
  }
  hub.Notify(Here(kSourceFile, NotifyKind::kLogOnly),
             "%d<%s>:total_size = %" PRIu64 ",free_size = %" PRIu64 ",reserved_size = %" PRIu64
             ",spared_count = %" PRIu64,
             slot.index, slot.root.c_str(), total, free, reserved, spareCount);
  return spareCount;
}

const LocationSlot* LocationTable::PickRoundRobin(uint32_t groupId, uint32_t counter) const {
  std::vector<const LocationSlot*> eligible;
  for (const LocationSlot& slot : m_slots) {
    if (slot.groupId == groupId && slot.HasRoom()) eligible.push_back(&slot);
  }
  return eligible.empty() ? nullptr : eligible[counter % eligible.size()];
}

const LocationSlot* LocationTable::PickLatest(uint32_t groupId) const {
  const LocationSlot* latest = nullptr;
  std::optional<ZaFileInfo> latestDat;
  for (const LocationSlot& slot : m_slots) {
    if (slot.groupId != groupId || !slot.HasRoom()) continue;
    const std::optional<ZaFileInfo> dat = slot.channels.GetNewest();
    if (latest == nullptr || (dat && (!latestDat || dat->seq > latestDat->seq))) {
      latest = &slot;
      latestDat = dat;
    }
  }
  return latest;
}

ChannelSummaryTable LocationTable::Summarize(std::optional<uint32_t> groupId,
                                             SummaryFilter filter) const {
  using Scope = ChannelSummaryTable::Scope;
  ChannelSummaryTable summary(m_services, m_openDats,
                              groupId ? Scope::kOneGroup : Scope::kAllGroups, std::move(filter));
  for (const LocationSlot& slot : m_slots) {
    if (slot.disabled || (groupId && slot.groupId != *groupId)) continue;
    for (const auto& [channel, record] : slot.channels.Records()) summary.AddChannel(record);
  }
  return summary;
}

ChannelSummaryTable LocationTable::SummarizeLocation(const LocationSlot& slot,
                                                     SummaryFilter filter) const {
  ChannelSummaryTable summary(m_services, m_openDats, ChannelSummaryTable::Scope::kOneGroup,
                              std::move(filter));
  if (slot.disabled) return summary;
  for (const auto& [channel, record] : slot.channels.Records()) summary.AddChannel(record);
  return summary;
}

bool LocationTable::AddFile(const ZaFileInfo& dat, _ZaFile& file) {
  if (!CheckIsDat(dat)) return false;
  const auto publishing = Publishing();
  m_openDats.Watch(dat.seq, file);
  return (*this)[dat.locationID].channels.AddDat(dat) || Refuse(dat);
}

bool LocationTable::CanRemoveFile(const ZaFileInfo& dat) const {
  return CheckIsDat(dat) &&
         (m_slots[static_cast<size_t>(dat.locationID)].channels.CanRemoveDat(dat) || Refuse(dat));
}

bool LocationTable::RemoveFile(const ZaFileInfo& dat) {
  if (!CheckIsDat(dat)) return false;
  const auto publishing = Publishing();
  return (*this)[dat.locationID].channels.RemoveDat(dat) || Refuse(dat);
}

bool LocationTable::CheckIsDat(const ZaFileInfo& file) const {
  if (IsLocation(file.locationID) && IsDatFile(file)) return true;
  m_services.hub.Notify(Here(kSourceFile), "%d/%d %s %" PRIu64 " %d", file.locationID, Count(),
                        ToString(file.chdef).c_str(), file.seq, static_cast<int>(file.category));
  return false;
}

bool LocationTable::Refuse(const ZaFileInfo& dat, uint32_t line) const {
  m_services.hub.Notify({kSourceFile, line}, "%d %s %" PRIu64, dat.locationID,
                        ToString(dat.chdef).c_str(), dat.seq);
  return false;
}

bool LocationTable::HasFile(const ZaFileInfo& dat) const {
  if (!IsLocation(dat.locationID) || !IsDatFile(dat)) return false;
  const ChannelRecord* record =
      m_slots[static_cast<size_t>(dat.locationID)].channels.Find(dat.chdef);
  const std::optional<ZaFileInfo> held = record ? record->FindDat(dat.seq) : std::nullopt;
  if (!held) return false;
  if (*held == dat) return true;
  for (const ZaFileInfo& file : {dat, *held}) {
    m_services.hub.Notify(Here(kSourceFile), "%s %" PRIu64 " %d %d %s",
                          ToString(file.chdef).c_str(), file.seq, file.locationID,
                          static_cast<int>(file.category), ToString(file.clock).c_str());
  }
  return false;
}

ZaFileInfo LocationTable::TakeTmp(int location) {
  std::deque<uint64_t>& spares = (*this)[location].spares;
  FV_CHECK(!spares.empty());
  // Compaction has given every spare a long name before anything is recorded.
  const ZaFileInfo spare{location, ZaFileCategory::kSpare64, spares.front(), {}, {}};
  spares.pop_front();
  return spare;
}

ListedDat LocationTable::CheckListedDat(const ChannelKey& channel, int location,
                                        uint64_t seq) const {
  if (!IsLocation(location)) return {};
  return m_slots[static_cast<size_t>(location)].channels.CheckListedDat(channel, seq);
}

std::optional<ZaFileInfo> LocationTable::FindNewestDatBelow(const ChannelKey& channel,
                                                            uint64_t limit) const {
  std::optional<ZaFileInfo> newest;
  for (const LocationSlot& slot : m_slots) {
    const ChannelRecord* record = slot.channels.Find(channel);
    const std::optional<ZaFileInfo> dat = record ? record->FindNewestBelow(limit) : std::nullopt;
    if (dat && (!newest || dat->seq > newest->seq)) newest = dat;
  }
  return newest;
}

std::optional<ZaFileInfo> LocationTable::FindOldestDatFrom(const ChannelKey& channel,
                                                           uint64_t seq) const {
  std::optional<ZaFileInfo> oldest;
  for (const LocationSlot& slot : m_slots) {
    const ChannelRecord* record = slot.channels.Find(channel);
    const std::optional<ZaFileInfo> dat = record ? record->FindOldestFrom(seq) : std::nullopt;
    if (dat && (!oldest || dat->seq < oldest->seq)) oldest = dat;
  }
  return oldest;
}

bool LocationTable::RetireChannel(const ChannelKey& channel) {
  const auto publishing = Publishing();
  for (LocationSlot& slot : m_slots) {
    if (!slot.channels.RetireChannel(channel)) {
      m_services.hub.Notify(Here(kSourceFile), "%s %d", ToString(channel).c_str(), slot.index);
      return false;
    }
  }
  return true;
}

}  // namespace fv
