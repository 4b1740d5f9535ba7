// The records that the statistics operations of IFramevault fill.
#pragma once

#include <cstdint>

#include "framevault/types.h"

// In bytes. The peaks are the highest figures of any memory report since the last reset.
struct FvMemoryFigures {
  int64_t allocated = 0;
  int64_t peakAllocated = 0;
  int64_t used = 0;
  int64_t peakUsed = 0;
};

// One flow of data. `bytes` and `rate` cover the time since the previous report of the same
// operation; the extremes cover every report with a rate above 0 since the last reset. Rates are
// in MiB per second.
struct FvFlowFigures {
  uint64_t bytes = 0;
  double rate = 0;
  double highestRate = 0;
  double lowestRate = 0;
};

// Each statistics operation fills its own members and leaves the others alone.
struct FvStatisticsRecord {
  FvMemoryFigures memory;
  FvFlowFigures input;          // frames handed in, the dropped ones included
  FvFlowFigures inputDropped;   // frames dropped
  FvFlowFigures output;         // frame data written to dat files
  FvFlowFigures outputAux;      // all other bytes written to dat files
  FvFlowFigures reminderRead;   // pre-recorded data read back
  FvFlowFigures reminderWrite;  // pre-recorded data spilled to store files
  FvFlowFigures indexRead;
  FvFlowFigures indexWrite;
  FvFlowFigures payloadRead;        // by queries on the main index
  FvFlowFigures remotePayloadRead;  // by queries on the autarky index
};
static_assert(sizeof(FvStatisticsRecord) == 352);

// One open channel's share of an input report.
struct ChannelInputRow {
  ChannelKey channel{};
  uint64_t bytes = 0;
  uint64_t droppedBytes = 0;
  double rate = 0;
  double droppedRate = 0;
};
static_assert(sizeof(ChannelInputRow) == 48);
