#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "index/main/channel_idx_files.h"
#include "index/query/idx_item_array.h"
#include "index/query/query_index.h"
#include "storage/recycling/recycle_peers.h"

namespace fv {

class ChannelKeyList;
struct WrittenSection;

// What became of a section handed to an index. A call that threw gives the first.
enum class Appended {
  kLeftOut,
  kAdded,
  kUnmirrored,    // indexed, but the back end does not know of it
  kNeedsIdxFile,  // no idx file could be had for it, nor did anything change
};

// The main index of one channel: its idx files, and in memory the items of its oldest and of its
// newest dats. A dat's id is its sequence number. Used under the controller's lock. A failed
// operation is reported and leaves the index usable.
class CChannelIndex final : public IQueryIndex {
 public:
  // `channel` carries its server's current id; its files may carry earlier ones.
  CChannelIndex(IndexEnvironment& environment, const ChannelKey& channel);

  const ChannelKey& Channel() const { return m_channel; }
  ChannelIdxFiles& Files() { return m_files; }
  const IdxFileSet& FileSet() const { return m_files.Set(); }

  // ---- Changes

  // Call it once the files found at start-up have been added, and again whenever the oldest array
  // is wanted and empty. The channel must have a file.
  [[nodiscard]] bool LoadOldest(ZaFileInfo* brokenFile = nullptr);
  // For set-up, after LoadOldest: queries from the newest end begin at the newest dat that the
  // files name. False, with its file named broken, when the storage has lost that dat.
  [[nodiscard]] bool CheckNewest(ZaFileInfo* brokenFile);

  // Enters the channel's next section. One that would leave a hole in its dat is left out, so once
  // a section has failed the index resumes with the next dat; a failed write marks the day for
  // repair, which takes in what was left out. One that needs an idx file that
  // cannot be had may be handed in again, as long as no later section of the channel was.
  [[nodiscard]] Appended AddItem(const WrittenSection& section);

  // Keeps the idx file of the section's day and location dirty, so that the next set-up repairs
  // the day, and tells the host its number. False when the day has no idx file there.
  bool MarkDayForRepair(const SectionInfo& section);

  // Forgets the dat and every older one of its location, and gives back the idx files that this
  // empties. A dat leaves whole or not at all; after a failure the next removal tries it again.
  [[nodiscard]] bool UpdateItems(const DatRemoval& removal);

  // Takes in all of the files or none.
  [[nodiscard]] bool ReturnIdxFiles(std::span<const ZaFileInfo> files);

  // Brings the channel's entry in the list up to date, and sets `changed` if that took a change.
  // The channel must have a file.
  [[nodiscard]] bool Check(ChannelKeyList& list, bool& changed);

  // ---- Record days, in a calendar `biasMinutes` ahead of the recorder's clock. A day counts when
  // a section reaches into it, from its start to its end.

  // Adds the days on which sections start.
  void AddStartDays(int biasMinutes, std::set<_ZATIME>& days) const;
  // Then adds the days into which sections run from an earlier day.
  void AddDaysRunInto(int biasMinutes, std::set<_ZATIME>& days);

  // ---- IQueryIndex. Times count by whole quarter hours. HasRecord judges by the time that
  // sections cover, from each one's start to its end; CalcDatIdRange by where they start.

  int32_t GetLocationCount() const override;
  std::optional<std::string> GetLocationPath(int32_t location) const override;
  bool BuildCache(uint64_t datId, Direction direction, CacheUse cacheUse, CIdxItemArray& dest,
                  ZaFileInfo* brokenFile) override;
  const CIdxItemArray* GetOldestItems() const override { return &m_oldest; }
  const CIdxItemArray* GetNewestItems() const override { return &m_newest; }
  std::optional<DatIdRange> GetOldestNewestDatId() override { return m_dats; }
  std::optional<Form> GetFileVersion(uint64_t datId) override;
  std::optional<DatSelection> CalcDatIdRange(const _ZATIME& begin, const _ZATIME& end) override;
  bool ReadSectionInfo(const IdxItem& item, IdxItemHead& head, CZa4DwordArray* iblockTable,
                       CZa4DwordArray* frameTable, ZaFileInfo* brokenFile) override;
  bool HasRecord(const _ZATIME& begin, const _ZATIME& end) override;
  // The host learns the number of the item's idx file, and has the file rebuilt at its next set-up.
  void ReportContradiction(const IdxItem& item) override;

 private:
  // An idx file's slots as they will be once a dat has left.
  struct FileCut {
    ZaIdxFile* file;
    IdxQuarterArray quarters;
  };

  void CalcOldestNewestDatId();
  void ReportUnloadable(uint64_t datId, ZaFileInfo* brokenFile);
  bool ReadHead(ZaIdxFile& file, const IdxItem& item, IdxItemHead& head, ZaFileInfo* brokenFile);
  bool ReadCheckedHead(ZaIdxFile& file, uint32_t position, IdxItemHead& head,
                       ZaFileInfo* brokenFile);
  void LogReturnedFiles(std::span<const ZaFileInfo> files, bool taken) const;

  // channel_index_append.cpp
  bool IsIndexable(const WrittenSection& section, const FILE_TAIL_ITEM& tailItem) const;
  Appended AppendItem(const WrittenSection& section, const FILE_TAIL_ITEM& tailItem);
  bool NeedNewIdxFile(const SectionInfo& section) const;
  // The item, unless the file refused the record or it could not be written.
  struct WrittenRecord {
    std::optional<IdxItem> item;
    bool leavesDayOut = false;      // the section is in its dat, but the file lacks it
    bool needsFurtherFile = false;  // the file takes no more items, and nothing changed
  };
  WrittenRecord WriteRecord(ZaIdxFile& file, const WrittenSection& section,
                            const FILE_TAIL_ITEM& tailItem);
  void AddToResident(const IdxItem& item);
  bool AddToNewest(const IdxItem& item);

  // channel_index_reach.cpp. Each that reads reports a file that it cannot read or finds broken.
  // Whether a section reaches into [fromMs, untilMs), in milliseconds since 1970.
  bool Covers(ZaIdxFile& file, int64_t fromMs, int64_t untilMs);
  std::optional<int64_t> SectionsEndMs(ZaIdxFile& file);
  const FileReach::Quarters* ReachedQuarters(ZaIdxFile& file);
  std::optional<int64_t> SlotEndMs(ZaIdxFile& file, int slotIndex, uint32_t nextPosition);
  std::optional<IdxItemHead> ReadHeadAt(ZaIdxFile& file, uint32_t position);
  void NoteAppended(ZaIdxFile& file, const IdxItemHead& head);

  // channel_index_removal.cpp
  std::optional<int> RemoveDatsUpTo(uint64_t datId, int32_t location);
  bool IsStillStored(uint64_t datId, int32_t location) const;
  void ForgetRecycledHead();
  CIdxItemArray& GetLocationItems(int32_t location);
  bool RemoveHeadDat(int32_t location, CIdxItemArray& local);
  std::optional<std::vector<FileCut>> PlanCuts(const CIdxItemArray& local);
  bool CheckSequence(const CIdxItemArray& local, int32_t index) const;
  bool TakeOutOfSlots(const CIdxItemArray& local, int32_t index, FileCut& cut);
  std::optional<IdxItem> NextInFile(const CIdxItemArray& local, int32_t index, ZaIdxFile& file);
  bool ApplyCut(const FileCut& cut);
  void CheckRecycleCondition(const DatRemoval::Retention& retention);

  IndexEnvironment& m_env;
  const ChannelKey m_channel;
  ChannelIdxFiles m_files;
  std::optional<DatIdRange> m_dats;          // over all files
  std::optional<SectionKey> m_lastAppended;  // while its dat is in the index

  // Each holds whole dats without a gap, as far as they are indexed, or nothing.
  CIdxItemArray m_oldest;                          // from the channel's oldest dat on
  CIdxItemArray m_newest;                          // up to the channel's newest
  std::map<int32_t, CIdxItemArray> m_perLocation;  // a location's dats, from its oldest on
};

}  // namespace fv
