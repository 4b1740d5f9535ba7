#pragma once

#include <cstdint>

#include "framevault/types.h"

namespace fv {

struct FILE_TAIL_ITEM;
struct IdxItem;
struct SectionInfo;

// One indexed section: what a "video_index" document holds. Times are milliseconds since 1970.
struct CnMsgSection {
  static CnMsgSection From(const SectionInfo& section);
  static CnMsgSection From(const ZaFileInfo& dat, const FILE_TAIL_ITEM& item, int32_t sectionIdx);

  // Whether a dat could hold such a section. A document is outside input until this holds.
  bool IsPlausible() const;

  IdxItem ToIdxItem() const;

  bool operator==(const CnMsgSection&) const = default;

  ChannelKey channel;
  int64_t datId = 0;  // the start of its dat
  int64_t startClock = 0;
  int64_t datSeq = 0;
  int32_t sectionIdx = 0;
  int32_t iblockPos = 0;
  int32_t iblockInfoPos = 0;
  int32_t iblockCount = 0;
  int32_t duration = 0;
  int32_t frameCount = 0;
};
static_assert(sizeof(CnMsgSection) == 64);

// Without what a document lacks: the codec, the flags, and the record's and trailer's positions.
FILE_TAIL_ITEM TailItemOf(const IdxItem& item, const ChannelKey& channel);

// The item's dat, as the back end names it: a long name in location 0.
ZaFileInfo DatOf(const IdxItem& item, const ChannelKey& channel);

}  // namespace fv
