#pragma once

// What every reader of a dat file requires of its records. The checks take any bytes, keep no state
// and report nothing.

#include <cstdint>

#include "format/dat_records.h"
#include "framevault/types.h"

namespace fv {

// Why a tail item is refused. Reports print the number.
enum class SectionFault : uint32_t {
  kNone = 0,
  kMalformed = 1,  // also: an invalid start time, or a section that leaves the file
  kOtherFile = 2,
  kMisaligned = 3,
  kRecordSize = 4,
  kIndexBlockSize = 6,
};

// Checks a tail item by itself and against the dat it should belong to. An item that passes has a
// valid start time and positive counts, and its whole section lies inside the file.
[[nodiscard]] bool IsSectionInfoValid(const FILE_TAIL_ITEM& item, Form form, uint64_t datSeq,
                                      const ChannelKey& channel, SectionFault* reason = nullptr);

// True for a well-formed record of the item's section. The channel word and the camera name are not
// compared.
[[nodiscard]] bool SectionRecordMatches(const SectionRecord& record, const FILE_TAIL_ITEM& item);

// Checks a record for which there is no tail item. It must start on the day of the dat's clock, and
// with `wholeTime` at that very millisecond.
[[nodiscard]] bool SectionRecordCheck(const SectionRecord& record, Form form, const ZaFileInfo& dat,
                                      bool wholeTime);

// True for a well-formed trailer of the item's section, with its counts and duration. The channel
// word, the camera name and the digests are not compared.
[[nodiscard]] bool SectionTrailerMatches(const SectionTrailer& trailer, const FILE_TAIL_ITEM& item);

// The short form has neither payload size nor sequence number, and its last four words are ignored.
[[nodiscard]] bool IBlockHeaderMatches(const IBlockHeader& header, Form form, uint32_t offsetMs,
                                       uint32_t dataSize, uint32_t payloadSize, uint64_t datSeq);

// True for the end marker.
[[nodiscard]] bool IsEmptyIBlockHeader(const IBlockHeader& header, Form form);

// False for the zero header of a dat that was never closed.
[[nodiscard]] bool DatHeaderCheck(const DatHeader& header, Form form);

[[nodiscard]] bool TailSummaryCoreCheck(const TailSummary& summary);

[[nodiscard]] bool TailSummaryExtendedCheck(const TailSummaryExtended& summary,
                                            uint64_t hostServerId, uint64_t targetServerId);

}  // namespace fv
