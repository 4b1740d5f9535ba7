#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "index/autarky/autarky_index_item.h"
#include "index/query/idx_item_array.h"
#include "index/query/query_index.h"

namespace fv {

// The recordings of one channel, known from its dat files alone. Only the files at its two ends are
// read when it is built; the others are verified when a query first comes upon them.
//
// The scanner adds the files, then calls BuildRows and, if any rows remain, LoadEnds. From then on
// the rows ascend strictly by dat id, and the first and the last are sound.
class CAutarkyIndex final : public IQueryIndex {
 public:
  CAutarkyIndex(AutarkyEnvironment& env, const ChannelKey& channel);

  void AddFile(const ZaFileInfo& dat) { m_rows.emplace_back(dat); }
  // Sorts the rows, keeps one for each dat id and removes the unusable ones from both ends.
  void BuildRows();
  // False, after a report, when the files at the ends disagree with what they held before.
  [[nodiscard]] bool LoadEnds();

  std::span<const AutarkyIndexItem> Rows() const { return m_rows; }

  int32_t GetLocationCount() const override;
  std::optional<std::string> GetLocationPath(int32_t location) const override;
  // From a dat that turns out to be unusable, the items begin or end with its sound neighbour.
  [[nodiscard]] bool BuildCache(uint64_t datId, Direction direction, CacheUse cacheUse,
                                CIdxItemArray& dest, ZaFileInfo* brokenFile) override;
  const CIdxItemArray* GetOldestItems() const override { return &m_oldestItems; }
  const CIdxItemArray* GetNewestItems() const override { return &m_newestItems; }
  std::optional<DatIdRange> GetOldestNewestDatId() override;
  std::optional<Form> GetFileVersion(uint64_t datId) override;
  std::optional<DatSelection> CalcDatIdRange(const _ZATIME& begin, const _ZATIME& end) override;
  [[nodiscard]] bool ReadSectionInfo(const IdxItem& item, IdxItemHead& head,
                                     CZa4DwordArray* iblockTable, CZa4DwordArray* frameTable,
                                     ZaFileInfo* brokenFile) override;
  // Judges by the time that sections cover, from each one's start to its end, in [begin, end).
  bool HasRecord(const _ZATIME& begin, const _ZATIME& end) override;

  // Record days, in a calendar `biasMinutes` ahead of the recorder's clock. A day counts when a
  // section reaches into it, from its start to its end.

  // Adds the days on which dats start.
  void AddStartDays(int biasMinutes, std::set<_ZATIME>& days) const;
  // Then adds the days into which a dat's sections run from its first day.
  void AddDaysRunInto(int biasMinutes, std::set<_ZATIME>& days);

 private:
  using Row = std::vector<AutarkyIndexItem>::iterator;
  using DatItems = std::vector<IdxItem>;

  void KeepOnePerDatId();
  void ChooseBetween(AutarkyIndexItem& kept, const AutarkyIndexItem& rival);
  void DropLeftOut();
  Row LowerBound(uint64_t datId);
  std::optional<Row> FindRow(uint64_t datId);
  template <class Iterator>
  Iterator FindSound(Iterator from, Iterator end);
  template <class Iterator>
  std::optional<std::vector<DatItems>> LoadDats(Iterator from, Iterator end);
  bool FillItems(Row row, Direction direction, CIdxItemArray& dest);
  bool Fail(const ReportSite& site) const;

  AutarkyEnvironment& m_env;
  const ChannelKey m_channel;
  std::vector<AutarkyIndexItem> m_rows;
  CIdxItemArray m_oldestItems;
  CIdxItemArray m_newestItems;
};

}  // namespace fv
