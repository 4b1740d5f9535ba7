#pragma once

#include <cstdint>

#include "framevault/export.h"
#include "framevault/query.h"
#include "framevault/types.h"

// A stretch of one channel that was recorded without a break.
struct VideoSpan {
  ChannelKey channel;
  _ZATIME begin;
  _ZATIME end;
  uint64_t durationMs = 0;
};
static_assert(sizeof(VideoSpan) == 56);

// Takes the sections of recorded channels, each channel's in time order, and appends statistics to
// text files named "SV<server>_V<device>_S<stream>" with ".log", ".csv" or "_ts.log" behind. A file
// that cannot be written is skipped. One thread at a time may use an analyzer.
//
// A run of one channel's sections has a break before a section that starts 1000 ms or more before
// the run's end (the clock went back; a smaller overlap continues the run), or after a gap of at
// least four of the run's average frame intervals (its duration over its frames). Unless attributes
// are ignored, there is one too before a section whose codec, flags or status differ from the
// run's first section, and before any section that follows a run whose first section opened its
// dat for a changed camera name.
class ISectionAnalyzer {
 public:
  // Starts over. The files go into the folder `name` below `directory`, which must exist.
  //
  // perChannelSegments  nonzero: the ".log" describes each run of sections without a break;
  //                     0: the ".csv" gets a row per section.
  // ignoreAttributes    a change of codec, flags, status or camera name is no break.
  // replayReversed      the sections come newest first, and all of one channel.
  // eventLog            checks that each event in the channel's "_event.log" was recorded from
  //                     `eventPreSeconds` before it to `eventPostSeconds` after it. An event is
  //                     two lines: "1 2024/05/17 10:00:10.000" and "0 2024/05/17 10:00:20.000".
  // tsThresholdMs       nonzero: writes the "_ts.log".
  virtual void Open(const ZaChar* directory, const ZaChar* name, int32_t perChannelSegments,
                    int32_t ignoreAttributes, int32_t replayReversed, int32_t eventLog,
                    int32_t eventPreSeconds, int32_t eventPostSeconds, uint32_t tsThresholdMs) = 0;

  // 0 for an entry mode above 1, for a second channel in a reversed replay and when memory is
  // short.
  virtual int AddSectionA(const SectionInfoRow* row, const ChannelKey* channel) = 0;
  virtual int AddSectionB(const OverviewRecord* row, const ChannelKey* channel) = 0;

  // Closes every channel's last run and writes the summaries. `spanCount`, which may be null, gets
  // 0: spans come from OX_BrowseVideoSpan.
  virtual void Finish(int32_t* spanCount) = 0;

  virtual ~ISectionAnalyzer() = default;
};

// Null when memory is short.
FV_API ISectionAnalyzer* CreateSectionAnalyzer();

// Accepts null. Always 1.
FV_API int DestroySectionAnalyzer(ISectionAnalyzer* analyzer);
