#pragma once

#include <cstdint>
#include <span>

#include "framevault/parameters.h"

namespace fv {

class CZaNotify;

// The working values of the host's parameters, named as the host knows them and described in
// docs/parameters.md. A new object holds the defaults.
//
// There is no lock. The run-time values change at each set-up of the recording service, also while
// the autarky service runs, which therefore copies the ones it needs when it is set up. The
// capacity values and derived sizes change only while neither service holds a location.
struct Parameters {
  // Run-time parameters.
  int32_t MinRecycleCondition = 1;
  int32_t MinSizeLimit_MB = 500;
  int32_t DefaultPreRecord = 5;
  int32_t DefaultPostRecord = 3;
  int32_t DataReceiverFlags = 19;
  int32_t DataReceiverLatencyCriterion = 0;
  int32_t MaxFileInterval = 0;
  int32_t RecycleCtrlFlags = 0;
  int32_t MemoryCompactCondition = 50;
  int32_t UntrimmedIBlockCount = 0;
  int32_t ReminderWorkerPriority = -2;
  int32_t ReminderWorkerSleepMs = 1;
  int32_t ReminderWorkerMsgSize = 64;
  int32_t FileWriterFlags = 0;
  int32_t FileWriterPriority = 2;
  int32_t FileWriterSleepMs = 1;
  int32_t FileWriterMsgSize = 256;
  int32_t FileWriterLatencyCriterion = 0;
  int32_t IdxCtrlFlags = 0;
  int32_t IdxCtrlPriority = 0;
  int32_t IdxCtrlSleepMs = 1;
  int32_t IdxCtrlModifyMsgSize = 16;
  int32_t IdxCtrlQueryMsgSize = 4;
  int32_t ConstellationCtrlFlags = 0;
  int32_t ConstellationRecycleCondition = 0;
  int32_t ConstellationFileCacheSize_MB = 0;

  // Capacity parameters.
  int32_t MaxChannelCount = 64;
  int32_t MaxBitrate = 10;
  int32_t MaxIFrameInterval = 12;
  int32_t MinDurationInSection = 4900;
  int32_t MaxMemoryUsed = 1024;
  int32_t CacheItemCountPerChunk = 0;
  int32_t CacheHostelSize = 20;
  int32_t CacheHostelDumpPeriod = 0;
  int32_t ReminderBufferSize = 1;
  int32_t NumIBlock = 4;
  int32_t NumIBlockSavingMode = 0;
  int32_t NumIBlockReminder = 1;
  int32_t NumIBlockSavingModeReminder = 0;

  // Derived from the capacity parameters when the pools are built.
  int32_t MaxIBlockSize = 0;           // bytes of the highest bit rate between two key frames
  int32_t ChunkAllocSize = 65520;      // payload of a block of the main allocator
  int32_t ChunkAllocCount = 8;         // blocks per chunk
  int32_t MaxChunkAllocCount = 16384;  // blocks that fit in MaxMemoryUsed

  static constexpr int32_t kRecycleLocationsInTurn = 1 << 0;
  static constexpr int32_t kRecycleConstellationMode = 1 << 1;
  static constexpr int32_t kIdxVerbose = 1 << 0;
  static constexpr int32_t kIdxLogParameters = 1 << 1;
  static constexpr int32_t kIdxLogIrc = 1 << 2;

  bool LocationsInTurn() const { return (RecycleCtrlFlags & kRecycleLocationsInTurn) != 0; }
  bool ConstellationMode() const { return (RecycleCtrlFlags & kRecycleConstellationMode) != 0; }
  bool VerboseIndex() const { return (IdxCtrlFlags & kIdxVerbose) != 0; }
  bool LogsParameters() const { return (IdxCtrlFlags & kIdxLogParameters) != 0; }
  bool LogIrc() const { return (IdxCtrlFlags & kIdxLogIrc) != 0; }
};

struct ParameterRow {
  const char* name;
  FV_ParamGroup group;
  int32_t Parameters::*field;  // null in the sequence group, whose words are kept by the host

  int32_t Default() const { return field != nullptr ? Parameters{}.*field : 0; }
};

// Every parameter, in the order in which the host is shown them and asked for them.
std::span<const ParameterRow> ParameterTable();

// Writes the parameters and the derived sizes to log 0.
void LogParameters(CZaNotify& hub, const Parameters& parameters);

}  // namespace fv
