#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/locations.h"
#include "storage/recycling/channel_summary_table.h"
#include "storage/recycling/channel_tmp_slot_table.h"
#include "storage/recycling/dat_seq_list.h"
#include "storage/recycling/location_channels.h"
#include "storage/recycling/open_dats.h"

namespace fv {

// What is known of one storage location.
struct LocationSlot {
  LocationSlot(const StorageServices& services, int location, const ZaLocationInfo& info);

  // Whether a file can be had here without recycling one.
  bool HasRoom() const { return !disabled && (!spares.empty() || spareCount > 0); }

  const int index;
  const std::string root;
  const uint32_t groupId;
  const uint32_t recycleCondition;

  LocationChannels channels;
  std::deque<uint64_t> spares;  // their numbers, first in first out
  ChannelTmpSlotTable reservedSpares;

  // As of the last refresh.
  bool disabled = false;    // the volume did not answer: nothing is made or recycled here
  uint64_t spareCount = 0;  // further files that the volume may take
};

// The recycle control's picture of every storage location. It never touches a file. Every failure
// is reported. Not thread-safe, but for this: once it is published, queries may read the dats that
// it holds and the locations' states under the lock given, which each change of those takes.
class LocationTable {
 public:
  // The locations hold nothing yet.
  LocationTable(const StorageServices& services, LocationView locations);

  void PublishUnder(std::mutex& queries) { m_queries = &queries; }

  int Count() const { return static_cast<int>(m_slots.size()); }
  bool IsLocation(int location) const { return location >= 0 && location < Count(); }
  LocationSlot& operator[](int location);
  std::deque<LocationSlot>& Slots() { return m_slots; }
  std::set<uint32_t> GroupIds() const;

  // ---- Space and placement

  // Asks the volumes of the group how much room they have.
  void RefreshSpace(uint32_t groupId);
  // The same for all groups, with the figures written to the log.
  void RefreshAndLogSpace();

  // Of the group's locations that have room, each in turn as the counter rises. Null when none has.
  const LocationSlot* PickRoundRobin(uint32_t groupId, uint32_t counter) const;
  // Or the one written last, so that a group fills one location at a time.
  const LocationSlot* PickLatest(uint32_t groupId) const;

  // Over the enabled locations of one group, or of all. Valid while the table is unchanged.
  ChannelSummaryTable Summarize(std::optional<uint32_t> groupId = std::nullopt,
                                SummaryFilter filter = {}) const;
  // Over one enabled location alone, whose files alone it counts.
  ChannelSummaryTable SummarizeLocation(const LocationSlot& slot, SummaryFilter filter) const;

  // ---- Files

  // The dat must be newer than all of its channel's on its location. It cannot be chosen for
  // recycling until `file` is closed.
  [[nodiscard]] bool AddFile(const ZaFileInfo& dat, _ZaFile& file);
  // The dat must be its channel's oldest on its location.
  [[nodiscard]] bool CanRemoveFile(const ZaFileInfo& dat) const;
  [[nodiscard]] bool RemoveFile(const ZaFileInfo& dat);
  bool HasFile(const ZaFileInfo& dat) const;
  // The dat stays as it is, and is chosen again only when nothing else is left.
  void KeepForThisRun(const ZaFileInfo& dat) { m_openDats.Pin(dat.seq); }
  bool IsKeptForThisRun(const ZaFileInfo& dat) const { return m_openDats.IsPinned(dat.seq); }
  // Closed so long ago that the index has all of it, or never written in this run.
  bool IsSettled(const ZaFileInfo& dat) const { return m_openDats.IsSettled(dat.seq); }

  // The location must have a spare.
  ZaFileInfo TakeTmp(int location);
  void AddTmp(const ZaFileInfo& spare) { (*this)[spare.locationID].spares.push_back(spare.seq); }

  ListedDat CheckListedDat(const ChannelKey& channel, int location, uint64_t seq) const;
  // Whether the dat's channel has an older dat on the dat's location under another server id: the
  // index lets a location's dats of one channel go oldest first, whatever ids they are named by.
  bool HoldsOlderOfChannel(const ZaFileInfo& dat) const {
    return IsLocation(dat.locationID) &&
           m_slots[static_cast<size_t>(dat.locationID)].channels.HoldsOlderOfChannel(dat);
  }

  // Over all locations.
  std::optional<ZaFileInfo> FindNewestDatBelow(const ChannelKey& channel, uint64_t limit) const;
  std::optional<ZaFileInfo> FindOldestDatFrom(const ChannelKey& channel, uint64_t seq) const;

  // Makes the channel and its slaves extinct everywhere.
  [[nodiscard]] bool RetireChannel(const ChannelKey& channel);

 private:
  enum class Logging { kOff, kOn };

  void Refresh(LocationSlot& slot, Logging logging);
  std::optional<uint64_t> MeasureFreeSpace(const LocationSlot& slot, Logging logging) const;
  bool CheckIsDat(const ZaFileInfo& file) const;
  bool Refuse(const ZaFileInfo& dat, uint32_t line = __builtin_LINE()) const;

  std::unique_lock<std::mutex> Publishing() const {
    return m_queries != nullptr ? std::unique_lock(*m_queries) : std::unique_lock<std::mutex>();
  }

  const StorageServices m_services;
  std::deque<LocationSlot> m_slots;
  OpenDats m_openDats;
  std::mutex* m_queries = nullptr;
};

}  // namespace fv
