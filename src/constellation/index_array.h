#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "constellation/constellation_index.h"
#include "framevault/channel_list.h"

namespace fv {

// The index of every channel that has a recorded hour. Used under the controller's lock.
class CnIndexArray {
 public:
  explicit CnIndexArray(CnIndexServices services) : m_services(std::move(services)) {}
  CnIndexArray(const CnIndexArray&) = delete;
  CnIndexArray& operator=(const CnIndexArray&) = delete;

  // Adds the channels and hours of the overview collection.
  [[nodiscard]] bool Load();

  CConstellationIndex* Find(const ChannelKey& channel);  // null when absent
  CConstellationIndex& FindOrAdd(const ChannelKey& channel);

  // See the controller's operations of the same names.
  std::vector<ChannelListRow> GetChannelList();
  std::vector<uint64_t> GetServerIdList() const;
  std::optional<std::vector<_ZATIME>> GetRecordDays(std::span<const ChannelKey> channels,
                                                    const std::optional<_ZATIME>& firstDay,
                                                    int32_t biasMinutes) const;
  std::vector<bool> HasRecord(std::span<const ChannelKey> channels, const _ZATIME& begin,
                              const _ZATIME& end);

  // Forgets the hours up to that one, and a channel that is left with none.
  HourDeletion DeleteHour(const ChannelKey& channel, const RecordedHour& hour);

  // Stops, with a report, at the first channel for which the database does not answer.
  void CheckConsistency(const OverviewList& overview);

 private:
  bool CheckChannel(const ChannelKey& channel, const HourSpan& overview);
  void Remove(ChannelKey channel);
  void Dump(bool verbose) const;

  const CnIndexServices m_services;
  std::map<ChannelKey, CConstellationIndex> m_indexes;
};

}  // namespace fv
