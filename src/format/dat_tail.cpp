/*
 * Turns the tail items of a dat's sections into the bytes that end the file and into its header.
 * BuildTail fills a summary, has TailDigest hash it together with the items, then lays out leader,
 * items, summary and closer in that order. BuildDatHeader has MakeDatHeaderEntry cut each item
 * down to an excerpt, for as many items as the header has room.
 */
#include "format/dat_tail.h"

#include <algorithm>
#include <limits>

#include "foundation/check.h"

namespace fv {
namespace {

ByteView SummaryBytes(Form form, const TailSummaryExtended& summary) {
  // Both forms share one struct whose core lies at the end, so the short form's bytes are cut from
  // the back.
  return AsBytes(summary).last(SummarySize(form));
}

}  // namespace

std::vector<uint8_t> BuildTail(Form form, std::span<const FILE_TAIL_ITEM> items,
                               const CameraName& cameraName, const FileIdentity& identity,
                               uint32_t fileStatus) {
  TailSummaryExtended summary{.hostServerId = identity.hostServerId,
                              .targetServerId = identity.targetServerId,
                              .host = identity.host,
                              .core = {.camera_name = cameraName,
                                       .target = identity.target,
                                       .section_count = static_cast<int32_t>(items.size()),
                                       .file_encrypt_mode = ChecksumMethod::kMd5,
                                       .file_status = fileStatus}};
  // Must follow the other fields, since the digest covers them; a later change to one would no
  // longer match it.
  summary.core.tailDigest = TailDigest(form, items, summary);

  std::vector<uint8_t> tail(TailSize(form, summary.core.section_count));
  auto next = tail.begin();
  // The copy has no bound of its own, so these pieces must add up to exactly TailSize.
  for (const auto piece :
       {AsBytes(kLeader), AsBytes(items), SummaryBytes(form, summary), AsBytes(kCloser)}) {
    next = std::ranges::copy(piece, next).out;
  }
  return tail;
}

DatHeader BuildDatHeader(Form form, std::span<const FILE_TAIL_ITEM> items) {
  FV_CHECK(!items.empty());
  const auto count = static_cast<int32_t>(items.size());
  // The count stays complete when there are more than kMaxDatHeaderEntries items; those beyond the
  // limit just get no entry.
  DatHeader header{.section_count = count,
                   .entryCount = std::min(count, kMaxDatHeaderEntries),
                   .extended = form};
  for (int32_t i = 0; i < header.entryCount; ++i) {
    header.entries[i] = MakeDatHeaderEntry(items[i], items.front().start_clock);
  }
  return header;
}

DatHeaderEntry MakeDatHeaderEntry(const FILE_TAIL_ITEM& item, const _ZATIME& firstStart) {
  const uint64_t offsetMs = ZaTimeDiff64(firstStart, item.start_clock);
  // A day has 86,400,000 ms, so items of one day fit; a wider gap stops here instead of being cut
  // by the cast.
  FV_CHECK(offsetMs <= std::numeric_limits<uint32_t>::max());
  return {.offsetMs = static_cast<uint32_t>(offsetMs),
          .channelWord = item.channelWord,
          .iblock_count = item.iblock_count,
          .duration = item.duration,
          .frame_count = item.frame_count,
          .iblock_pos = item.iblock_pos,
          .iblock_info_pos = item.iblock_info_pos};
}

Digest TailDigest(Form form, std::span<const FILE_TAIL_ITEM> items,
                  const TailSummaryExtended& summary) {
  // Counted from the start of the bytes that SummaryBytes returns, not from the start of the
  // struct.
  const size_t digestOffset =
      SummarySize(form) - sizeof(TailSummary) + offsetof(TailSummary, tailDigest);
  return ZaChecksum::OfRecord(ChecksumMethod::kMd5, AsBytes(items), SummaryBytes(form, summary),
                              digestOffset);
}

}  // namespace fv
