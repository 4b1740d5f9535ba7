#pragma once

#include <cstdint>
#include <optional>

#include "constellation/document_view.h"
#include "constellation/index_services.h"

namespace fv {

class CIdxItemArray;
class CnDayTable;

// Fills an empty item array, page by page, with whole dats from the database. Wherever the channel
// has a further dat in the direction it loads that too, or a cursor could not step on. It stops
// short, with a report, of a dat that lacks a section. A failure is reported and leaves the array
// partly filled.
class CnItemLoader {
 public:
  CnItemLoader(const CnIndexServices& services, const ChannelKey& channel, const CnDayTable& days,
               CIdxItemArray& dest);

  [[nodiscard]] bool Load(int64_t datId, Direction direction);

 private:
  enum class Appended {
    kFailed,
    kWholeDats,
    kLastDatMayBeCut,
  };

  struct Window {
    Appended appended = Appended::kFailed;
    bool pageWasFull = false;
  };

  bool KeepWholeDatsAround(uint64_t datId);
  bool HoldsOneDat() const;
  bool LoadFrom(int64_t datId);
  bool LoadUpTo(int64_t datId);
  Window LoadWindow(Bound low, Bound high);
  bool LoadForward();
  bool LoadSingleDat(int64_t datId);
  FoundDats FindDatsBefore(int64_t datId) const;
  bool CompleteLastDat();
  bool LoadDat(uint64_t datId);
  // The sections behind `after` in its dat.
  bool LoadSectionsOfDat(SectionKey after);
  // Appends the page and those that follow it in the same dat.
  bool LoadPagesOfDat(std::optional<CnQueryResult> page, SectionKey after);
  Appended AppendToItems(const CnQueryResult& page);
  bool FailRange(const ReportSite& site, int64_t low, int64_t high) const;

  const CnIndexServices& m_services;
  const ChannelKey m_channel;
  const CnDayTable& m_days;
  CIdxItemArray& m_dest;
  const uint32_t m_pageSize;
};

}  // namespace fv
