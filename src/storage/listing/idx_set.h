#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "format/form.h"
#include "storage/listing/file_info_array.h"
#include "storage/listing/repair_request.h"

namespace fv {

class CZaNotify;
class HeldFiles;
class IdxSeqPool;
class RepairRequestSink;

// The idx files of one channel on one location, paired at set-up with the channel's days of dat
// files. A day without an idx file is a ghost dat; an idx file without a day is a ghost idx.
class IdxSet {
 public:
  IdxSet(CZaNotify& hub, RepairRequestSink& repair, int location, std::string root,
         const ChannelKey& channel);

  // Takes the channel's idx files by ascending seq.
  [[nodiscard]] bool Add(const ZaFileInfo& idx);

  // A run of dat files with one date and one name form.
  struct Day {
    int64_t dateMs = 0;
    Form form = Form::kShort;
    size_t datCount = 0;
    uint64_t lowestSeq = 0;
    uint64_t highestSeq = 0;
    // Dats that begin before the dat before them: each needs a further idx file for the day.
    size_t clockSetBacks = 0;
  };

  // Pairs the idx files with `days`, which ascend by seq. The names decide, unless they leave more
  // unpaired than a crash or recycling would; then the files' headers are read. Every ghost idx is
  // posted to repair and appended to `repairList`.
  [[nodiscard]] bool Match(const std::vector<Day>& days, FileInfoArray& repairList);

  // The days that a crash may have damaged, in the order in which they are to be repaired: the
  // newest one with an idx file, preceded by the one before if it had barely begun, and then every
  // day that its idx files do not cover, newest first.
  std::vector<size_t> DaysToRepair() const;

  // Readers take the smallest number for a channel's oldest idx file, and so does Match. So a day
  // that needs new idx files (one without idx file, or one that has fewer than its clock set-backs
  // need) and is older than a day with idx files is given numbers for them here, drawn from
  // `seqs`. Where the free numbers between the channel's files leave room in day order, as they
  // do once the channel has been renumbered for the day, no file is renamed; otherwise the idx
  // files of the later days are renamed to numbers from the next on, newest first, mirrored in
  // `held`, and each of these days keeps as many numbers free behind its files as it has dats, for
  // a rebuild that needs further files. Days without idx file after the newest day with one get
  // theirs in day order too, behind those kept free for that day, since repair may take them in
  // any order. Where a rename fails, the older days keep their numbers, and get none for new files
  // in this run: any number would be out of order. So does every day before the newest day with
  // idx files that is not renumbered.
  void KeepDayOrder(IdxSeqPool& seqs, HeldFiles& held);

  // Posts the day's dat and idx files to repair, and appends the latter to `repairList`.
  [[nodiscard]] bool RepairDay(size_t day, FileInfoArray datFiles, FileInfoArray& repairList);

  struct DayFiles {
    std::optional<size_t> day;
    FileInfoArray idxFiles;
  };

  // The day of an idx file with all its idx files; the file alone when it has no such day.
  DayFiles GetIdxDayFiles(const ZaFileInfo& idx) const;

  // The newest day that has idx files.
  std::optional<DayFiles> NewestIndexedDay() const;

  bool HasIdxFiles(size_t day) const { return !m_days.at(day).entries.empty(); }

  // The days whose idx files do not cover their dats, newest first: those without an idx file, and
  // those whose dat names show more clock set-backs than their idx files can hold, as when one of
  // them was lost. Nothing but a repair indexes the dats that they leave out.
  std::vector<size_t> UncoveredDays() const;

 private:
  struct IdxEntry {
    ZaFileInfo file;
    int64_t dateMs = 0;
    int group = 0;  // shared by neighbours with one date and form
    std::optional<size_t> day;
  };

  struct DayRow : Day {
    bool Fits(const IdxEntry& entry) const;
    bool IsIndexed() const { return !entries.empty(); }
    bool IsCovered() const { return entries.size() > clockSetBacks; }
    uint64_t NewIdxCount() const { return std::max<uint64_t>(datCount, 1); }

    std::set<size_t> entries;
    std::optional<uint64_t> newIdxSeq;  // for the day's next new idx file
    bool mayMakeIdx = true;
    uint64_t newIdxCount = ZaRepairMsg::kAnyIdxCount;
  };

  // A day that an idx file fits, what pairing it there is worth, and the worth of the best ordered
  // pairing that it ends.
  struct Offer {
    size_t day = 0;
    uint64_t worth = 0;
    uint64_t total = 0;
  };

  static int GroupAfter(const IdxEntry& last, const IdxEntry& entry);
  bool SetAsideBetweenFiles(size_t from, size_t newest, IdxSeqPool& seqs);
  void SetAsideBehindTheNewest(size_t from, IdxSeqPool& seqs);
  void RenumberFrom(size_t from, IdxSeqPool& seqs, HeldFiles& held);
  bool RenumberDay(const DayRow& row, uint64_t firstSeq, HeldFiles& held);
  bool Renumber(IdxEntry& entry, uint64_t seq, HeldFiles& held);
  void SortEntries();
  void ResetPairing();
  void Pair(size_t entry, size_t day);
  void MatchDays();
  bool IsClean() const;
  void CheckIdxFiles();
  std::vector<Offer> OffersOf(const IdxEntry& entry) const;
  bool ReportGhosts(FileInfoArray& repairList);
  bool FillsItsGroup(const DayRow& row) const;
  FileInfoArray IdxFilesOf(const DayRow& row) const;
  void Dump() const;

  CZaNotify& m_hub;
  RepairRequestSink& m_repair;
  int m_location;
  std::string m_root;
  ChannelKey m_channel;
  std::vector<IdxEntry> m_entries;
  std::vector<DayRow> m_days;
};

}  // namespace fv
