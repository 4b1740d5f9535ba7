#pragma once

#include <cstdint>
#include <optional>

#include "constellation/document_view.h"
#include "constellation/index_services.h"

namespace fv {

class CnDayTable;

// Finds dat ids of one channel in the database, an hour of documents at a time. A result is empty
// when there is no such dat and, after a report, when a find failed.
class CnDatFinder {
 public:
  CnDatFinder(const CnIndexServices& services, const ChannelKey& channel, const CnDayTable& days)
      : m_services(services), m_channel(channel), m_days(days) {}

  std::optional<uint64_t> CalcOldestDatId() const;
  std::optional<uint64_t> CalcNewestDatId() const;

  // The first and the last dat that have a section starting in [begin, end).
  std::optional<DatIdRange> CalcDatIdRange(const _ZATIME& begin, const _ZATIME& end) const;

 private:
  struct End;
  struct Interval {
    int64_t fromMs;
    int64_t toMs;

    int64_t LengthMs() const { return toMs - fromMs; }
  };

  std::optional<uint64_t> CalcEndDatId(const End& end) const;
  int64_t CalcBeginClockOffset(Interval range) const;
  std::optional<int64_t> CalcEndClockOffset(Interval range) const;
  std::optional<DatIdRange> CalcFirstLastDatId(Interval range) const;
  std::optional<DatIdRange> SearchWindows(Interval range, Direction direction) const;
  FoundDats FindInWindow(Interval window) const;
  void Trace(const char* label, uint64_t datId) const;

  const CnIndexServices& m_services;
  const ChannelKey m_channel;
  const CnDayTable& m_days;
};

}  // namespace fv
