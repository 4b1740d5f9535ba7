/*
 * Loads a closed dat's tail and judges it against the file's name, or finds out which server a
 * renamed dat belonged to. Both ways go through ReadTail, which takes the summary from the end of
 * the file and uses its section count to find the items. LoadTail then wants the header, the items
 * and the digest to agree with the name. FindOtherOwner instead builds a second name from what the
 * file says and tests the tail under that one, falling back to the first section's record when no
 * tail can be read.
 */
#include "verify/tail_reader.h"

#include <algorithm>
#include <span>

#include "format/dat_checks.h"
#include "format/dat_tail.h"
#include "format/file_info.h"
#include "format/record_bytes.h"

namespace fv {
namespace {

bool LoadSummary(const ZaFileInfo& dat, const ReadDatBytes& read, TailSummaryExtended& summary) {
  struct {
    TailSummaryExtended summary;
    Marker closer{};
  } fileEnd;
  const Form form = FormOf(dat);
  // Both forms end at the same place but start at different ones, so the bytes are read into the
  // end of the struct. For the short form the front of the summary keeps its initial values.
  if (!read(SummaryPos(form), AsMutableBytes(fileEnd).last(kStorageFileSize - SummaryPos(form))) ||
      fileEnd.closer != kCloser) {
    return false;
  }
  summary = fileEnd.summary;
  // The summary's hostServerId is handed back as its own expected value, so the name decides only
  // about the other server.
  return form == Form::kLong
             ? TailSummaryExtendedCheck(summary, summary.hostServerId, dat.chdef.serverId)
             : TailSummaryCoreCheck(summary.core);
}

bool LoadItems(Form form, int32_t count, const ReadDatBytes& read,
               std::vector<FILE_TAIL_ITEM>& items) {
  const int64_t tailPos = TailPos(form, count);
  // The count comes from the file, so it is tested before anything is sized by it: there must be
  // an item, and the tail may not reach into the place of the first section.
  if (count < 1 || tailPos < kFirstSectionPos) return false;
  std::vector<uint8_t> bytes(SummaryPos(form) - tailPos);
  if (!read(tailPos, bytes) || LoadRecord<Marker>(bytes, 0) != kLeader) return false;
  items.resize(count);
  std::ranges::copy(ByteView(bytes).subspan(sizeof(Marker)),
                    AsMutableBytes(std::span(items)).begin());
  return true;
}

bool BreaksSequence(const FILE_TAIL_ITEM& earlier, const FILE_TAIL_ITEM& later) {
  // The next record must begin right behind the earlier trailer, with no gap or overlap. Equal
  // start times pass, but a step back or a change of date does not.
  return later.record_pos != earlier.trailer_pos + sizeof(SectionTrailer) ||
         ZaTimeIsDateChanged(earlier.start_clock, later.start_clock) ||
         later.start_clock < earlier.start_clock;
}

bool AreItemsValid(std::span<const FILE_TAIL_ITEM> items, const ZaFileInfo& dat) {
  const auto isValid = [&](const FILE_TAIL_ITEM& item) {
    return IsSectionInfoValid(item, FormOf(dat), dat.seq, dat.chdef);
  };
  // Only the first item is compared with the name's clock; the others are tied to it pair by pair.
  // The list is never empty here, as LoadItems refuses a count below one.
  return std::ranges::all_of(items, isValid) && items.front().start_clock == dat.clock &&
         std::ranges::adjacent_find(items, BreaksSequence) == items.end();
}

bool HeaderListsItems(const DatHeader& header, std::span<const FILE_TAIL_ITEM> items) {
  for (int32_t i = 0; i < header.entryCount; ++i) {
    // An entry is made anew from the item and the first item's start time, then compared as a
    // whole.
    if (header.entries[i] != MakeDatHeaderEntry(items[i], items.front().start_clock)) return false;
  }
  return true;
}

bool IsSigned(const DatTail& tail, Form form) {
  const TailSummary& core = tail.summary.core;
  // A tail under another method fails here without its digest being computed.
  return core.file_encrypt_mode == ChecksumMethod::kMd5 &&
         core.tailDigest == TailDigest(form, tail.items, tail.summary);
}

// The summary and the items, unchecked against the name but for the summary's server.
std::optional<DatTail> ReadTail(const ZaFileInfo& dat, const ReadDatBytes& read) {
  DatTail tail;
  if (!LoadSummary(dat, read, tail.summary) ||
      !LoadItems(FormOf(dat), tail.summary.core.section_count, read, tail.items)) {
    return std::nullopt;
  }
  return tail;
}

bool IsSoundUnder(const DatTail& tail, const ZaFileInfo& dat) {
  return AreItemsValid(tail.items, dat) && IsSigned(tail, FormOf(dat));
}

// The tail alone, as a crash between writing it and the header leaves it.
std::optional<DatTail> LoadSignedTail(const ZaFileInfo& dat, const ReadDatBytes& read) {
  std::optional<DatTail> tail = ReadTail(dat, read);
  if (!tail || !IsSoundUnder(*tail, dat)) return std::nullopt;
  return tail;
}

// A dat that was never closed has no tail, but its first section names the dat's number, start
// and channel; its server only the name gives.
std::optional<uint64_t> FindOtherOwnerOfUnclosed(const ZaFileInfo& dat, const ReadDatBytes& read) {
  SectionRecord record;
  if (!read(kFirstSectionPos, AsMutableBytes(record))) return std::nullopt;
  ZaFileInfo named = dat;
  named.seq = record.section.dat_seq;
  named.clock = record.section.start_clock;
  named.chdef.deviceId = record.section.deviceId;
  named.chdef.streamId = record.section.streamId;
  const bool isRenamed =
      named.seq != dat.seq || !(named.clock == dat.clock) || named.chdef != dat.chdef;
  // The record is tested against a name made from its own values, so this asks whether it is sound
  // in itself. A record that agrees with the real name is no sign of renaming and ends here as
  // well.
  if (!isRenamed || !SectionRecordCheck(record, FormOf(dat), named, /*wholeTime=*/true)) {
    return std::nullopt;
  }
  return named.chdef.serverId;
}

}  // namespace

std::optional<DatTail> LoadTail(const ZaFileInfo& dat, const ReadDatBytes& read) {
  DatHeader header;
  if (!read(0, AsMutableBytes(header)) || !DatHeaderCheck(header, FormOf(dat))) return std::nullopt;
  std::optional<DatTail> tail = LoadSignedTail(dat, read);
  // The counts are compared before the entries are matched with the items.
  if (!tail || tail->summary.core.section_count != header.section_count ||
      !HeaderListsItems(header, tail->items)) {
    return std::nullopt;
  }
  return tail;
}

std::optional<uint64_t> FindOtherOwner(const ZaFileInfo& dat, const ReadDatBytes& read) {
  ZaFileInfo named = dat;
  // LoadSummary compares the long form's server with the name, so the tail's own server has to be
  // put in first, or a dat with a changed server would fail to load. The short form keeps the
  // name's server.
  if (FormOf(dat) == Form::kLong) {
    TailSummaryExtended summary;
    if (!read(SummaryPos(Form::kLong), AsMutableBytes(summary))) return std::nullopt;
    named.chdef.serverId = summary.targetServerId;
  }
  const std::optional<DatTail> tail = ReadTail(named, read);
  if (!tail) return FindOtherOwnerOfUnclosed(dat, read);
  // The sections name the dat's number, start and channel.
  const FILE_TAIL_ITEM& first = tail->items.front();
  named.seq = first.dat_seq;
  named.clock = first.start_clock;
  named.chdef.deviceId = first.deviceId;
  named.chdef.streamId = first.streamId;
  if (named.seq == dat.seq && named.clock == dat.clock && named.chdef == dat.chdef) {
    return std::nullopt;
  }
  // A file's earlier use may have left its tail behind what a crash cut short: the front must be
  // the same dat's, else it is the name's.
  SectionRecord record;
  if (!IsSoundUnder(*tail, named) || !read(first.record_pos, AsMutableBytes(record)) ||
      !SectionRecordMatches(record, first)) {
    return std::nullopt;
  }
  return named.chdef.serverId;
}

}  // namespace fv
