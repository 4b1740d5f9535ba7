// What the recycle control needs of the layers built on it.
#pragma once

#include <cstdint>
#include <optional>

#include "framevault/time.h"
#include "framevault/types.h"

namespace fv {

class RepairRequestSink;

// A dat has left the storage: it was recycled, expired or moved away.
struct DatRemoval {
  // What the index needs to judge whether the channel still keeps its time span.
  struct Retention {
    channel_info row{};  // of the master, when the dat is a slave channel's
    _ZATIME now;         // by the host's clock
  };

  ZaFileInfo dat{};
  std::optional<Retention> retention;  // only with a time-span limit and a clock that answers
};

class DatRemovalSink {
 public:
  enum class Result { kPosted, kRefused, kQueueFull };

  virtual ~DatRemovalSink() = default;

  // Called under the recycle lock: it may only queue the notice. Dats leave only while channels are
  // recorded or expired, and then the index has a thread of its own.
  [[nodiscard]] virtual Result PostDatRemoval(const DatRemoval& removal) = 0;
};

class RepairMonitor {
 public:
  virtual ~RepairMonitor() = default;

  // The location on which repair has stalled, if any. Called once a second by the watchdog, which
  // holds no lock.
  virtual std::optional<int> CheckProgress() = 0;
};

class TimeSpanLimitSink {
 public:
  virtual ~TimeSpanLimitSink() = default;

  // A channel that is not recorded and has no limit (0 hours) is forgotten. Called only in
  // Constellation mode, and never under the recycle lock.
  [[nodiscard]] virtual bool SetTimeSpanLimit(const ChannelKey& channel, int32_t limitHours,
                                              bool recording) = 0;
};

// A peer that is null is told nothing, so that storage also runs on its own.
struct RecyclePeers {
  DatRemovalSink* index = nullptr;
  RepairRequestSink* repair = nullptr;
  RepairMonitor* repairMonitor = nullptr;
  TimeSpanLimitSink* constellation = nullptr;
};

}  // namespace fv
