#pragma once

#include <cstdint>

#include "framevault/time.h"

// A position in the recordings of one channel. Opaque: it comes from
// IFramevault::OpenQuery and goes back through IFramevault::CloseQuery.
class CZaQuery;

// One recorded section, as BrowseItems, ListItems and OX_BrowseOverview list it.
//
// A dat id orders the dat files of a channel. It is the dat's sequence number
// in the main index, and its start in milliseconds since 1970 in the others.
//
// `durationMs` runs from the section's start to its last video frame, and
// `frameCount` counts its video frames. `payloadBytes` is the data of all its
// I-blocks, as ReadFrameAt gives it: every frame, audio too, with its header
// and padding.
struct OverviewRecord {
  uint64_t datId = 0;
  uint32_t sectionIndex = 0;  // within the dat
  int32_t locationIndex = 0;
  _ZATIME startClock;
  uint32_t iblockCount = 0;
  uint32_t durationMs = 0;
  uint32_t frameCount = 0;
  uint32_t sectionExtra = 0;
  uint32_t payloadBytes = 0;
  uint32_t entryMode = 0;  // 0: 16-byte I-block headers, 1: 32-byte ones
  uint64_t datSeq = 0;
};
static_assert(sizeof(OverviewRecord) == 64);

// One recorded section with its stream attributes, as ReadItemTables lists it.
// `durationMs`, `frameCount` and `payloadBytes` are as in OverviewRecord.
struct SectionInfoRow {
  uint32_t entryMode = 0;
  uint32_t codec = 0;  // FourCC, first character in the highest byte
  uint32_t flags = 0;
  uint32_t status = 0;
  uint64_t datId = 0;
  uint32_t sectionIndex = 0;
  uint32_t locationIndex = 0;
  _ZATIME startClock;
  uint32_t cameraNameChanged = 0;
  uint32_t iblockCount = 0;
  uint32_t durationMs = 0;
  uint32_t frameCount = 0;
  uint32_t sectionExtra = 0;
  uint32_t payloadBytes = 0;
  uint64_t datSeq = 0;
};
static_assert(sizeof(SectionInfoRow) == 80);

// One entry of the I-block table that ReadItemTables returns.
struct IBlockTableRow {
  uint32_t offsetMs = 0;  // from the section's start; the tag that ReadFrameAt reports
  uint32_t payloadBytes = 0;
  uint32_t flags = 0;
  uint32_t value = 0;
};
static_assert(sizeof(IBlockTableRow) == 16);

// One entry of the frame table that ReadItemTables returns.
struct FrameTableRow {
  uint32_t isKeyFrame = 0;
  // Since the previous video frame that the channel took, which for a section's first frame is the
  // last of the section before. 0 for the first frame after the channel was opened, and where the
  // clock went back.
  uint32_t deltaMs = 0;
  uint32_t flags = 0;
  uint32_t value = 0;
};
static_assert(sizeof(FrameTableRow) == 16);
