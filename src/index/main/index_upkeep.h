#pragma once

#include <mutex>

#include "foundation/time.h"
#include "index/main/index_services.h"

namespace fv {

class CChannelIndexTable;

// The periodic work of the index controller's thread. A step that fails is skipped until it is due
// again. The host's clock and the recycle control are called without the controller's lock.
class IndexUpkeep {
 public:
  IndexUpkeep(const IndexServices& services, CChannelIndexTable& table, std::mutex& tableMutex)
      : m_services(services), m_table(table), m_tableMutex(tableMutex) {}

  void RunWhatIsDue();

 private:
  bool CheckChannels();
  void Flush();
  void DumpStatistics();
  void Expire(bool keyListChanged);

  const IndexServices m_services;
  CChannelIndexTable& m_table;
  std::mutex& m_tableMutex;

  Stopwatch m_sinceCheck;
  Stopwatch m_sinceFlush;
  Stopwatch m_sinceDump;
  Stopwatch m_sinceExpiry;
  bool m_moreMayExpire = false;  // the last expiry recycled something
  bool m_nothingExpired = false;
};

}  // namespace fv
