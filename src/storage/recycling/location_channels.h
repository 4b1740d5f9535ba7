#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "host/server_alias_file.h"
#include "storage/listing/idx_seq_pool.h"
#include "storage/listing/idx_set.h"
#include "storage/listing/repair_request.h"
#include "storage/recycling/channel_record.h"
#include "storage/storage_services.h"

namespace fv {

class CZaFileHolderWorker;
class HeldFiles;

// The channels that have dat files on one storage location or are recorded in its group. Every
// failure is reported. Not thread-safe.
class LocationChannels {
 public:
  LocationChannels(const StorageServices& services, int location, std::string root,
                   uint32_t groupId);

  const std::map<ChannelKey, ChannelRecord>& Records() const { return m_records; }
  const ChannelRecord* Find(const ChannelKey& key) const;
  int DatCount() const;

  // The dat must be newer than all of its channel's here.
  [[nodiscard]] bool AddDat(const ZaFileInfo& dat);

  // Whether the dat is its channel's oldest here, as removing it needs.
  [[nodiscard]] bool CanRemoveDat(const ZaFileInfo& dat) const;
  // The dat must be its channel's oldest here. A channel that is not recorded in this group leaves
  // with its last dat.
  [[nodiscard]] bool RemoveDat(const ZaFileInfo& dat);

  // By the dat's number alone: `key` is the idx file's channel, whose dats may be named under
  // another server id of it (an alias).
  ListedDat CheckListedDat(const ChannelKey& key, uint64_t seq) const;

  std::optional<ZaFileInfo> GetOldestOf(const ChannelKey& key) const;
  // Whether the dat's channel has an older dat here under another of its server ids.
  bool HoldsOlderOfChannel(const ZaFileInfo& dat) const;
  std::optional<ZaFileInfo> GetNewest() const;

  // Gives every channel its recycle attributes, and a record to each one of this group.
  [[nodiscard]] bool ApplyConfig(std::span<const channel_info> channels,
                                 std::span<const time_span_limit> limits);

  // Makes the channel and its slaves extinct.
  [[nodiscard]] bool RetireChannel(const ChannelKey& key);

  // Walks every record; `verbose` dumps them to the log.
  [[nodiscard]] bool Check(bool verbose) const;

  // ---- Set-up: after the dats have been added, and in this order ----

  // Reads each channel's outermost dats, to learn whether the location needs repair and under which
  // server id it was last recorded, and loads the alias file. The local server must be registered.
  [[nodiscard]] bool CheckDatsAndAliases();
  ServerAliasFile& AliasFile() { return m_aliasFile; }

  void ResetRepairList() { m_repairList.clear(); }

  // A dat that the listing deleted: its day is repaired, so that its sections leave the index.
  void AddDeletedDat(const ZaFileInfo& dat) { m_deletedDats.push_back(dat); }

  // By ascending seq. An idx file of a channel without dats here goes to repair.
  [[nodiscard]] bool AddIdx(const ZaFileInfo& idx);

  // Pairs each channel's idx files with its days; those left over go to repair.
  [[nodiscard]] bool MatchIdx();

  // Posts the days that a crash may have damaged: of every channel when the location needs repair,
  // else of those whose newest idx file lags behind their dats; and every day that its idx files do
  // not cover, with numbers from `idxSeqs` in day order, for which it may renumber the idx files
  // that `worker` holds.
  [[nodiscard]] bool RepairDays(IdxSeqPool& idxSeqs, CZaFileHolderWorker& worker);

  // Withdraws the idx files that went to repair from the held list, so that they are not indexed.
  void DropRepairedIdx(CZaFileHolderWorker& worker);

  // The idx and dat files of the day to which an idx file belongs: without dat files when it has no
  // day, and without any when its channel is unknown. No dat may have left since MatchIdx. A day
  // before the channel's newest with idx files may have no new idx file: none would be numbered in
  // day order.
  ZaRepairMsg GetRepairFiles(const ZaFileInfo& idx) const;

 private:
  ChannelRecord& FindOrCreate(const ChannelKey& key);
  IdxSet& IdxSetOf(const ChannelKey& key);
  bool SetAttribute(ChannelRecord& record, const RecycleAttributes& attributes,
                    std::optional<ChannelKey> master = std::nullopt);
  bool Configure(ChannelRecord& record, std::span<const channel_info> channels,
                 std::span<const time_span_limit> limits);
  std::optional<size_t> LaggingDay(const ChannelRecord& record);
  bool RepairChannel(const ChannelRecord& record, IdxSeqPool& idxSeqs, HeldFiles& held);
  std::vector<size_t> DaysThatLostADat(const ChannelRecord& record);

  StorageServices m_services;
  int m_location;
  std::string m_root;
  uint32_t m_groupId;
  std::map<ChannelKey, ChannelRecord> m_records;
  std::map<ChannelKey, IdxSet> m_idxSets;
  ServerAliasFile m_aliasFile;
  bool m_repairRequired = false;
  FileInfoArray m_repairList;  // the idx files handed to repair
  FileInfoArray m_deletedDats;
};

}  // namespace fv
