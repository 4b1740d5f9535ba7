#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "index/main/channel_index.h"
#include "index/main/index_answers.h"
#include "index/main/section_seq_array.h"
#include "storage/recycling/channel_key_list.h"

namespace fv {

class CZaFileHolderSet;

// The index of every channel that has an idx file, kept under its server's current id. Used under
// the controller's lock; CIdxCtrl describes the questions. Failures are reported.
class CChannelIndexTable {
 public:
  explicit CChannelIndexTable(IndexEnvironment& environment) : m_env(environment) {}

  // Fills the empty table from the listed idx files and returns those that are broken. The table is
  // fit for use only when there are none.
  [[nodiscard]] std::optional<std::vector<ZaFileInfo>> Build(CZaFileHolderSet* holders,
                                                             uint64_t suspectIdxSeq);

  // ---- Changes

  // Indexes the section in its turn. A section for which no idx file can be had waits, with those
  // after it, and is tried again with the channel's next section and at each flush. False when it,
  // or one that waited for it, was left out.
  [[nodiscard]] bool OnItemWritten(WrittenSection section);
  // A section that is on disk but could not be taken in, say for want of memory: its day is
  // marked for the next set-up's repair. A day without an idx file there is left to the set-up,
  // which repairs such a day, unless a later section brings one: that file is then marked.
  void GiveUpSection(const SectionInfo& info);
  void OnDatItemsChanged(const DatRemoval& removal);
  // The files are of one channel, and there is at least one.
  [[nodiscard]] bool OnIdxFilesReturned(std::span<const ZaFileInfo> files);

  // ---- Upkeep

  // The oldest dat of each channel, if that differs from what was last handed over. A channel that
  // cannot be checked keeps its old entry.
  std::optional<ChannelKeyList> CheckAll();
  void OnKeyListHandedOver() { m_keyListChanged = false; }

  // Also stops waiting for the sections that were missing at the previous call already, and tries
  // again the sections that wait for an idx file.
  void FlushAll();
  void ReleaseIdle(uint32_t nowTick);
  // Indexes whatever still waits, and leaves every file clean and closed. A section that still
  // finds no idx file is given up, and its day marked where it has one.
  void CloseAll();
  void DumpHostel() const;

  // ---- Questions

  // The channel may carry an earlier server id. Null when it has no index.
  CChannelIndex* FindForQuery(const ChannelKey& channel);
  std::vector<ChannelDats> ListChannels();
  std::vector<uint64_t> GetServerIdList() const;
  std::vector<_ZATIME> GetRecordDays(std::span<const ChannelKey> channels,
                                     const std::optional<_ZATIME>& from, int biasMinutes);
  std::vector<bool> HasRecord(std::span<const ChannelKey> channels, const _ZATIME& begin,
                              const _ZATIME& end);

 private:
  CChannelIndex* Find(const ChannelKey& channel);
  template <class Change>
  auto ChangeIndex(const ChannelKey& channel, Change change);

  std::optional<int> AddLocation(CZaFileHolderSet* holders, int location, uint64_t suspectIdxSeq,
                                 std::vector<ZaFileInfo>& broken);
  Admission AddIdxFile(const ZaFileInfo& info);
  bool BuildCacheAll(ZaFileInfo& brokenFile);
  void LogBrokenFile(const char* prefix, const ZaFileInfo& info) const;

  using Waiting = std::deque<WrittenSection>;

  void MarkOwedDays(CChannelIndex& index);
  bool AppendReady(const ChannelKey& channel, CChannelIndexSeqArray& sequence);
  bool IndexWaiting(const ChannelKey& channel);
  Appended Append(const WrittenSection& section);
  void RetryWaiting();
  void GiveUpGaps(uint64_t ticks);

  IndexEnvironment& m_env;
  std::map<ChannelKey, CChannelIndex> m_entries;
  // Apart from the indexes, because a channel's numbers go on when its last dat has been recycled.
  std::map<ChannelKey, CChannelIndexSeqArray> m_sequences;
  // By the same keys: the sections, in their order, that wait for an idx file.
  std::map<ChannelKey, Waiting> m_waiting;
  // By the current keys: a given-up section of each day that had no idx file to mark at the time.
  std::map<ChannelKey, std::vector<SectionInfo>> m_owedDays;
  ChannelKeyList m_keyList;
  bool m_keyListChanged = false;
};

}  // namespace fv
