#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "constellation/documents.h"
#include "constellation/recycle_target.h"
#include "constellation/settings.h"
#include "foundation/thread.h"
#include "foundation/time.h"
#include "platform/system_error.h"

namespace fv {

class CnDbClient;
class CnStore;
class CZaNotify;

// Trims the store and the database, by one hour per channel and round. Every 20 minutes it takes
// from the channels that keep too much. Every 30 it has the index checked against the overview
// collection, and takes from the channels that are extinct.
class CConstellationWorkerRecycle {
 public:
  CConstellationWorkerRecycle(CZaNotify& hub, const CnSettings& settings,
                              const CnDbClient& database, const CnStore& store,
                              RecycleTarget& controller);

  [[nodiscard]] bool Start();
  // The hour that is being removed is finished, but no other is begun: what is left is trimmed
  // after the next start.
  void RequestStop() { m_thread.RequestStop(); }
  void Stop() { m_thread.Stop(); }

 private:
  void RunDueRounds(const ThreadSignals& signals);
  void TrimLongChannels(const ThreadSignals& signals);
  int32_t RetentionOf(const CnChannelSpan& row, const RecordedHour& now);
  void CheckOverview(const ThreadSignals& signals);
  std::optional<OverviewList> ListOverview();
  void TrimExtinctChannels(const OverviewList& overview, const ThreadSignals& signals);
  void RecycleHour(const ChannelHour& oldest);
  bool Removed(Status status, const std::string& path);

  CZaNotify& m_hub;
  const bool m_recycleOn;
  const int64_t m_dumpPeriodMs;
  const CnDbClient& m_database;
  const CnStore& m_store;
  RecycleTarget& m_controller;
  Stopwatch m_sinceSelection;
  Stopwatch m_sinceOverview;
  Stopwatch m_sinceDump;
  CWxThread m_thread;
};

}  // namespace fv
