#include "tools/analyzers/section_segment.h"

#include <algorithm>

#include "foundation/time.h"

namespace fv {
namespace {

// Sections that overlap by less than this are jitter, not a clock that was set back.
constexpr int64_t kClockBackwardMs = 1000;
constexpr int64_t kFrameIntervalsOfStop = 4;

uint64_t PayloadOf(const FILE_TAIL_ITEM& section) {
  if (section.iblock_pos == 0 || section.iblock_info_pos == 0) return 0;
  // One header per I-block, and the end marker.
  const int64_t headers = (int64_t{section.iblock_count} + 1) * IBlockHeaderSize(section.extended);
  const int64_t payload = int64_t{section.iblock_info_pos} - section.iblock_pos - headers;
  return static_cast<uint64_t>(std::max<int64_t>(payload, 0));
}

std::optional<BreakReason> ChangedAttribute(const SectionSegment& segment,
                                            const FILE_TAIL_ITEM& next) {
  if (next.codec != segment.codec) return BreakReason::kChangeCodec;
  if (next.flags != segment.flags) return BreakReason::kChangeFlags;
  if (next.status != segment.status) return BreakReason::kChangeStatus;
  if (segment.cameraNameChanged) return BreakReason::kChangeCameraName;
  return std::nullopt;
}

}  // namespace

SectionSegment::SectionSegment(const FILE_TAIL_ITEM& first)
    : codec(first.codec),
      flags(first.flags),
      status(first.status),
      cameraNameChanged(first.cameraNameChanged != 0),
      startMs(ZaTimeToUNIXEpoch(first.start_clock)) {
  Extend(first);
}

std::optional<SegmentBreak> SectionSegment::BreakBefore(const FILE_TAIL_ITEM& next,
                                                        bool ignoreAttributes,
                                                        uint32_t limitMinutes) const {
  if (!ignoreAttributes) {
    if (const auto reason = ChangedAttribute(*this, next)) return SegmentBreak{*reason};
  }
  const int64_t gapMs = ZaTimeToUNIXEpoch(next.start_clock) - EndMs();
  if (gapMs <= -kClockBackwardMs) return SegmentBreak{BreakReason::kClockBackward};
  if (gapMs < 0) return std::nullopt;
  if (gapMs >= kFrameIntervalsOfStop * (durationMs / std::max<int64_t>(frameCount, 1))) {
    return SegmentBreak{BreakReason::kPossibleStop};
  }
  if (limitMinutes != 0 && durationMs + next.duration > limitMinutes * kMsPerMinute) {
    const uint32_t frameIntervalMs =
        next.frame_count > 1 ? next.duration / static_cast<uint32_t>(next.frame_count - 1) : 0;
    return SegmentBreak{BreakReason::kExceedDurationLimit, frameIntervalMs};
  }
  return std::nullopt;
}

void SectionSegment::Extend(const FILE_TAIL_ITEM& next) {
  durationMs = std::max<int64_t>(ZaTimeToUNIXEpoch(next.start_clock) - startMs, 0) + next.duration;
  frameCount += next.frame_count;
  iblockCount += next.iblock_count;
  payloadBytes += PayloadOf(next);
}

void ChannelTotals::Add(const FILE_TAIL_ITEM& section) {
  const int64_t startMs = ZaTimeToUNIXEpoch(section.start_clock);
  if (sectionCount == 0) firstStartMs = startMs;
  if (sectionCount == 0 || section.dat_seq != currentDatSeq) ++datCount;
  ++sectionCount;
  currentDatSeq = section.dat_seq;
  payloadBytes += PayloadOf(section);
  lastEndMs = startMs + section.duration;
}

}  // namespace fv
