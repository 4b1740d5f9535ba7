#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "framevault/channel_list.h"
#include "index/autarky/autarky_environment.h"
#include "index/autarky/autarky_index.h"
#include "index/autarky/autarky_setup.h"
#include "index/autarky/date_filter.h"

namespace fv {

// Lists the dat files in the roots of the locations and keeps an index for each channel that has a
// sound one. Files that appear later are not taken in. Has no lock.
class CAutarkyScanner {
 public:
  CAutarkyScanner(CZaNotify& hub, const Parameters& parameters, ResourcePools& pools,
                  LocationView locations)
      : m_env(hub, parameters, pools, locations) {}

  // Call it once. After a failure, which is reported, the scanner is of no use.
  [[nodiscard]] bool Build(const AutarkySetup& setup);
  // Logs how well the item cache has served.
  void Shutdown();

  // Null for an unknown channel.
  CAutarkyIndex* FindIndex(const ChannelKey& channel);
  CZaReadFileCache& ReadCache() { return m_env.readCache; }

  // As CAutarkyCtrl's, but HasRecord takes its range as it is given.
  std::vector<ChannelListRow> GetChannelList() const;
  std::vector<uint64_t> GetServerIdList() const;
  std::vector<_ZATIME> GetRecordDays(std::span<const ChannelKey> channels,
                                     const std::optional<_ZATIME>& from, int biasMinutes);
  std::vector<bool> HasRecord(std::span<const ChannelKey> channels, const _ZATIME& begin,
                              const _ZATIME& end);

 private:
  using FileCounts = std::map<ChannelKey, size_t>;
  using DatVisitor = std::function<bool(const ZaFileInfo& dat, const std::string& name)>;

  struct Filters {
    std::optional<std::string> path;
    DateFilter dates;
  };

  // False when no file is sound, or none can be read.
  bool FindHost(const AutarkySetup& setup);
  bool ListFiles(const Filters& filters);
  bool CountFiles(const Filters& filters, FileCounts& counts);
  bool AddFiles(const Filters& filters, FileCounts& expected);
  bool ForEachDat(const Filters& filters, const DatVisitor& visit);
  bool ForEachDatAt(int32_t location, const Filters& filters, const DatVisitor& visit);
  void ReportUnlistable(int32_t location);
  bool BuildIndexes();
  bool Fail(const ReportSite& site, const ErrorRow<>& error);

  AutarkyEnvironment m_env;
  std::map<ChannelKey, CAutarkyIndex> m_indexes;
  std::set<int32_t> m_unlistable;  // the locations that were reported
};

}  // namespace fv
