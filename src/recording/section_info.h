#pragma once

#include <cstdint>

#include "framevault/time.h"
#include "framevault/types.h"

namespace fv {

// Describes one finished section. Fields that a FILE_TAIL_ITEM also has hold the same values.
struct SectionInfo {
  // Counts the channel's sections from 0 at each start of the service, without gaps.
  uint32_t sectionNumber = 0;
  uint32_t indexInDat = 0;
  int32_t locationIndex = -1;
  _ZATIME datClock{};
  uint32_t extended = 0;
  uint32_t codec = 0;
  uint32_t flags = 0;
  uint32_t status = 0;
  uint64_t seq = 0;  // of the dat
  _ZATIME start_clock{};
  ChannelKey channel{};
  uint64_t streamWord = 0;
  uint32_t channelWord = 0;
  uint32_t cameraNameChanged = 0;
  uint32_t iblock_count = 0;
  uint32_t duration = 0;  // ms
  uint32_t frame_count = 0;
  uint32_t recordPos = 0;
  uint32_t iblockPos = 0;
  uint32_t indexPos = 0;
  uint32_t trailerPos = 0;
};

}  // namespace fv
