/*
 * Decides whether the records read from a dat are well formed and belong together. A tail item is
 * checked first against its dat, and the record and trailer of its section are then compared with
 * that item through one shared helper. Where no item exists, one is built from the record and the
 * dat so that the same comparison serves. The header and summary checks stand alone, and each
 * function looks only at its arguments.
 */
#include "format/dat_checks.h"

#include <algorithm>
#include <span>

#include "format/record_bytes.h"

namespace fv {
namespace {

// The strict order of the four positions matters beyond this check: FindSectionFault subtracts
// them as unsigned numbers, which would wrap if they were out of order.
bool IsWellFormed(const FILE_TAIL_ITEM& item, Form form) {
  return item.extended == form && IsKnownCodec(item.codec) && item.reserved0 == 0 &&
         item.cameraNameChanged <= 1 && item.iblock_count >= 1 && item.frame_count >= 1 &&
         IsAllZero(item.reserved1) && item.record_pos < item.iblock_pos &&
         item.iblock_pos < item.iblock_info_pos && item.iblock_info_pos < item.trailer_pos;
}

SectionFault FindSectionFault(const FILE_TAIL_ITEM& item, Form form, uint64_t datSeq,
                              const ChannelKey& channel) {
  // This comes first because the size checks below rely on ordered positions and positive counts.
  if (!IsWellFormed(item, form)) return SectionFault::kMalformed;
  if (item.dat_seq != datSeq || item.deviceId != channel.deviceId ||
      item.streamId != channel.streamId) {
    return SectionFault::kOtherFile;
  }
  // The alignment is a power of two, so a low bit set in any position survives the OR: 0x200,
  // 0x340 and 0x348 together leave a remainder of 8.
  if ((item.record_pos | item.iblock_pos | item.iblock_info_pos | item.trailer_pos) %
          kDatAlignment !=
      0) {
    return SectionFault::kMisaligned;
  }
  if (item.iblock_pos - item.record_pos != sizeof(SectionRecord)) return SectionFault::kRecordSize;
  // One I-block and two frames need 128 bytes: 80 up to the frame table, 32 for its rows and 16
  // for the closer.
  if (item.trailer_pos - item.iblock_info_pos !=
      IndexBlockSize(item.iblock_count, item.frame_count)) {
    return SectionFault::kIndexBlockSize;
  }
  // The trailer has the highest position, so its end bounds the whole section.
  if (item.trailer_pos > kStorageFileSize - sizeof(SectionTrailer) ||
      !ZaTimeIsValidTime(item.start_clock)) {
    return SectionFault::kMalformed;
  }
  return SectionFault::kNone;
}

bool Describes(const SectionDescription& section, const FILE_TAIL_ITEM& item) {
  return section.extended == item.extended && section.codec == item.codec &&
         section.flags == item.flags && section.status == item.status &&
         section.dat_seq == item.dat_seq && section.reserved0 == 0 &&
         section.start_clock == item.start_clock && section.deviceId == item.deviceId &&
         section.streamId == item.streamId && section.reserved1 == 0;
}

bool IsUsedEntryValid(const DatHeaderEntry& entry) {
  return entry.iblock_count >= 1 && entry.frame_count >= 1 && entry.iblock_pos != 0 &&
         entry.iblock_info_pos > entry.iblock_pos && entry.reserved == 0;
}

// Two entries may share an offset, but their positions must strictly rise.
bool AreOutOfOrder(const DatHeaderEntry& earlier, const DatHeaderEntry& later) {
  return later.offsetMs < earlier.offsetMs || later.iblock_pos <= earlier.iblock_pos ||
         later.iblock_info_pos <= earlier.iblock_info_pos;
}

}  // namespace

bool IsSectionInfoValid(const FILE_TAIL_ITEM& item, Form form, uint64_t datSeq,
                        const ChannelKey& channel, SectionFault* reason) {
  const SectionFault fault = FindSectionFault(item, form, datSeq, channel);
  // The reason is written on success too, as kNone.
  if (reason) *reason = fault;
  return fault == SectionFault::kNone;
}

bool SectionRecordMatches(const SectionRecord& record, const FILE_TAIL_ITEM& item) {
  return record.leader == kLeader && Describes(record.section, item) &&
         IsAllZero(record.reserved) && record.closer == kCloser;
}

bool SectionRecordCheck(const SectionRecord& record, Form form, const ZaFileInfo& dat,
                        bool wholeTime) {
  const SectionDescription& section = record.section;
  const bool startsInTime = wholeTime ? section.start_clock == dat.clock
                                      : !ZaTimeIsDateChanged(section.start_clock, dat.clock);
  // Codec, flags, status and start time are copied from the record itself and so always agree. The
  // comparison therefore tests the form, seq, device, stream, markers and reserved fields, while
  // the copied values that have limits are checked separately below.
  const FILE_TAIL_ITEM expected{.extended = form,
                                .codec = section.codec,
                                .flags = section.flags,
                                .status = section.status,
                                .dat_seq = dat.seq,
                                .start_clock = section.start_clock,
                                .deviceId = dat.chdef.deviceId,
                                .streamId = dat.chdef.streamId};
  return startsInTime && ZaTimeIsValidTime(section.start_clock) && IsKnownCodec(section.codec) &&
         section.status <= kMaxStatus && SectionRecordMatches(record, expected);
}

bool SectionTrailerMatches(const SectionTrailer& trailer, const FILE_TAIL_ITEM& item) {
  return trailer.leader == kLeader && Describes(trailer.section, item) &&
         trailer.iblock_count == item.iblock_count && trailer.duration == item.duration &&
         trailer.frame_count == item.frame_count && IsAllZero(trailer.reserved0) &&
         (item.extended == Form::kLong || IsAllZero(trailer.recordDigest)) &&
         trailer.reserved1 == 0 &&
         trailer.recordChecksumMethod == RecordChecksumMethod(item.extended) &&
         IsKnown(trailer.checksumMethod) && trailer.closer == kCloser;
}

bool IBlockHeaderMatches(const IBlockHeader& header, Form form, uint32_t offsetMs,
                         uint32_t dataSize, uint32_t payloadSize, uint64_t datSeq) {
  // Rebuilding the header from its own frame count and the expected values compares all 32 bytes
  // at once, including the magic, the constant 1 and the reserved word. Only the low 32 bits of
  // the dat's seq take part.
  if (form == Form::kLong) {
    return header.frameCount >= 1 && dataSize >= payloadSize &&
           header == MakeIBlockHeader(header.frameCount, offsetMs, dataSize, payloadSize, datSeq);
  }
  return header.magic == kIBlockMagic && header.frameCount >= 1 && header.offsetMs == offsetMs &&
         header.dataSize == dataSize;
}

bool IsEmptyIBlockHeader(const IBlockHeader& header, Form form) {
  // After the magic, 28 bytes must be zero in the long form and 12 in the short one. The frame
  // count is among them, so no header passes both this and IBlockHeaderMatches.
  return header.magic == kIBlockMagic &&
         IsAllZero(AsBytes(header).first(IBlockHeaderSize(form)).subspan(sizeof header.magic));
}

bool DatHeaderCheck(const DatHeader& header, Form form) {
  // The entry count must be within the array before `first` below may use it. With 20 sections at
  // most 15 entries pass, with 3 sections at most 3; zero entries are accepted too.
  if (header.extended != form || header.section_count < 1 || header.entryCount < 0 ||
      header.entryCount > std::min(header.section_count, kMaxDatHeaderEntries) ||
      header.reserved0 != 0 || !IsAllZero(header.reserved1)) {
    return false;
  }
  const std::span<const DatHeaderEntry> entries = header.entries;
  const auto used = entries.first(header.entryCount);
  // Comparing neighbours is enough to prove the order of all used entries. The unused rest must be
  // zero, so leftover entries behind the count are refused.
  return std::ranges::all_of(used, IsUsedEntryValid) &&
         std::ranges::adjacent_find(used, AreOutOfOrder) == used.end() &&
         IsAllZero(AsBytes(entries.subspan(used.size())));
}

bool TailSummaryCoreCheck(const TailSummary& summary) {
  // Of the statuses 0 to 3 this leaves 0, 2 and 3.
  return summary.section_count >= 1 && IsKnown(summary.file_encrypt_mode) &&
         summary.file_status <= kMaxStatus && summary.file_status != kStatusDiscarded &&
         summary.reserved == 0;
}

bool TailSummaryExtendedCheck(const TailSummaryExtended& summary, uint64_t hostServerId,
                              uint64_t targetServerId) {
  return summary.kind == kSummaryKind && IsAllZero(summary.reserved) &&
         summary.constant == kSummaryConstant && summary.hostServerId == hostServerId &&
         summary.targetServerId == targetServerId && TailSummaryCoreCheck(summary.core);
}

}  // namespace fv
