#pragma once

// Test packets carry their own kind, time and number, so a section made of them can be checked
// against its own tables.

#include <cstdint>
#include <optional>
#include <span>

#include "format/dat_records.h"

namespace fv {

// The two whole-file checks need sections that have passed SectionView::CheckIBlocks.

// Every I-block holds as many video packets as its header counts frames.
[[nodiscard]] bool CheckTestPacketCounts(ByteView image, std::span<const FILE_TAIL_ITEM> items);

// The packets' kinds and times agree with the records and tables, and their numbers rise through
// the whole file.
[[nodiscard]] bool CheckTestSections(ByteView image, std::span<const FILE_TAIL_ITEM> items);

// The data is exactly a run of valid packets, `expectedFrames` of them video, and no key frame is
// older than the packet before it. `lastTime` is empty before a section's first I-block and carries
// that packet's time from one call to the next.
[[nodiscard]] bool CheckTestIBlock(ByteView data, int32_t expectedFrames,
                                   std::optional<_ZATIME>& lastTime);

}  // namespace fv
