#pragma once

#include <cstdint>
#include <optional>

#include "format/dat_records.h"

namespace fv {

enum class BreakReason {
  kStop,  // the input has ended
  kPossibleStop,
  kChangeCodec,
  kChangeFlags,
  kChangeStatus,
  kChangeCameraName,
  kClockBackward,
  kExceedDurationLimit,
};

struct SegmentBreak {
  BreakReason reason = BreakReason::kStop;
  uint32_t extraMs = 0;  // by which a span is lengthened, so that it meets the next one
};

// A run of one channel's sections without a break. The attributes are its first section's.
struct SectionSegment {
  explicit SectionSegment(const FILE_TAIL_ITEM& first);

  // Why `next` cannot continue the segment, if it cannot. A limit of 0 is none.
  std::optional<SegmentBreak> BreakBefore(const FILE_TAIL_ITEM& next, bool ignoreAttributes,
                                          uint32_t limitMinutes) const;
  void Extend(const FILE_TAIL_ITEM& next);

  int64_t EndMs() const { return startMs + durationMs; }

  uint32_t codec;
  uint32_t flags;
  uint32_t status;
  bool cameraNameChanged;
  int64_t startMs;
  int64_t durationMs = 0;
  int64_t frameCount = 0;
  int64_t iblockCount = 0;
  uint64_t payloadBytes = 0;
};

// All sections of one channel.
struct ChannelTotals {
  void Add(const FILE_TAIL_ITEM& section);

  int64_t sectionCount = 0;
  int64_t datCount = 0;
  uint64_t currentDatSeq = 0;
  uint64_t payloadBytes = 0;
  int64_t firstStartMs = 0;
  int64_t lastEndMs = 0;
};

}  // namespace fv
