#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "constellation/dat_finder.h"
#include "constellation/day_table.h"
#include "constellation/index_services.h"
#include "constellation/recycle_target.h"
#include "index/query/idx_item_array.h"
#include "index/query/query_index.h"

namespace fv {

// The recordings of one channel as the document database knows them. It keeps the recorded hours
// and the newest items in memory, finds other items in the database, and reads the rest of a
// section's description from its trailer. Used under the controller's lock.
class CConstellationIndex final : public IQueryIndex {
 public:
  CConstellationIndex(const CnIndexServices& services, const ChannelKey& channel);

  int32_t GetLocationCount() const override { return 1; }
  std::optional<std::string> GetLocationPath(int32_t location) const override;
  bool BuildCache(uint64_t datId, Direction direction, CacheUse cacheUse, CIdxItemArray& dest,
                  ZaFileInfo* brokenFile) override;
  const CIdxItemArray* GetOldestItems() const override { return nullptr; }
  const CIdxItemArray* GetNewestItems() const override;
  std::optional<DatIdRange> GetOldestNewestDatId() override;
  std::optional<Form> GetFileVersion(uint64_t /*datId*/) override { return Form::kLong; }
  std::optional<DatSelection> CalcDatIdRange(const _ZATIME& begin, const _ZATIME& end) override;
  bool ReadSectionInfo(const IdxItem& item, IdxItemHead& head, CZa4DwordArray* iblockTable,
                       CZa4DwordArray* frameTable, ZaFileInfo* brokenFile) override;
  bool HasRecord(const _ZATIME& begin, const _ZATIME& end) override;

  const CnDayTable& Days() const { return m_days; }
  // For an hour that the overview collection has.
  void AddHour(const RecordedHour& hour) { m_days.AddHour(hour); }

  // Takes a plausible section whose document was just inserted. True when its dat's hour is new.
  [[nodiscard]] bool AddSection(const IdxItem& item);

  // While a channel is not recorded here, its newest dat is looked up at every use.
  void SetActive(bool active);

  void RemoveHoursUpTo(const RecordedHour& last);
  // After dats of the channel gained or lost their documents: both ends are looked up anew.
  void ForgetDatIds();

  // Agrees with the span that the overview collection has, by a trim, one more hour or a reload.
  // These two fail, with nothing lost, when the database does not answer.
  [[nodiscard]] bool CheckConsistency(const HourSpan& overview);
  [[nodiscard]] bool ReloadFromOverview();

  void Dump(bool verbose, const RecordedHour& now) const;

 private:
  bool LoadItems(uint64_t datId, Direction direction, CacheUse cacheUse, CIdxItemArray& dest);
  void AppendNewestItem(const IdxItem& item);
  bool MakeRoomForNewestItem();
  void DropCachedItems();
  bool ReloadAfterMismatch(const std::optional<HourSpan>& known, const HourSpan& overview);

  const CnIndexServices& m_services;
  const ChannelKey m_channel;
  CnDayTable m_days;
  const CnDatFinder m_finder{m_services, m_channel, m_days};
  bool m_active = false;
  std::optional<uint64_t> m_oldestDatId;  // each is empty until it has been looked up
  std::optional<uint64_t> m_newestDatId;
  // When present it is continuous, not empty, and ends with the newest dat.
  std::optional<CIdxItemArray> m_newestItems;
};

}  // namespace fv
