/*
 * Repairs the idx files one after another, in ascending order of seq. For each file the header is
 * checked, the chain of items is followed from the first one to keep, and each kept item is
 * entered in an IdxDraft without being rewritten. In the last file the items from the second
 * newest dat on are replaced by new ones made from the dats. Commit then writes the header, and
 * m_firstDatSeq carries the point reached over to the next file. The first failure ends the run,
 * while files committed before it stay committed.
 */
#include "tools/repair/idx_repairer.h"

#include <algorithm>
#include <utility>

#include "format/file_name.h"
#include "foundation/notify.h"
#include "index/main/idx_file.h"
#include "tools/repair/repair_progress.h"
#include "tools/repair/source_files.h"
#include "verify/file_verifier.h"

namespace fv {
namespace {

using repair_source::kIdxRepairer;
using Step = IdxFailure::Step;

// One for each of the usable dats.
constexpr uint32_t kMinItems = 3;

// The position is 64 bits wide because CheckItemHead passes a difference that can be negative.
// Position 8192 with a psize of 12288 gives -4096, which is refused here; in unsigned 32 bits it
// would wrap to 4294963200.
bool IsItemPos(Form version, int64_t position) {
  return position >= IdxItemsPos(version) && position % kDatAlignment == 0 &&
         RangeFits(position, sizeof(IdxItemHead), kStorageFileSize);
}

SectionKey KeyOf(const IdxItemHead& head) { return {head.section.dat_seq, head.sectionIndex}; }

}  // namespace

bool CZaIdxRepairer::Repair(const std::set<uint64_t>& markedIdxSeqs) {
  if (!m_request.Validate(m_tools.hub)) return false;
  m_firstDatSeq = m_request.usable->oldest.seq;
  const bool repaired = std::ranges::all_of(m_request.idxs, [&](const ZaFileInfo& idx) {
    // A file that is not in the set was not known to be clean before it was marked, so its chain
    // is not used and the whole repair fails.
    return m_tools.progress.Proceed() && markedIdxSeqs.contains(idx.seq) && RepairIdxFile(idx);
  });
  ReportResult(repaired);
  return repaired;
}

bool CZaIdxRepairer::RepairIdxFile(const ZaFileInfo& idx) {
  ZaFilePtr file = OpenIdxFile(idx);
  IdxFileHeader header;
  IdxQuarterArray quarters;
  // FailIo always returns false, so placing it after || only adds a report to a failure. A null
  // file was already reported by OpenIdxFile.
  if (!file || !(ZaIdxFile::ReadHeader(*file, m_request.version, header, quarters) ||
                 FailIo("read", *file))) {
    m_tools.hub.Notify(Here(kIdxRepairer));
    return false;
  }
  if (!CheckIdxHeader(idx, header, quarters)) return false;

  const std::optional<Item> start = FindStartItem(*file, quarters.FirstItemPos(m_request.version),
                                                  idx.seq == m_request.idxs.front().seq);
  if (!start) return false;
  // The draft takes over the file, which from here on is reached through draft.File(). If no item
  // is kept, the first new one is written at the start item's position and inherits its psize as
  // the link back.
  IdxDraft draft(std::move(file), idx, m_identity, start->position, start->head.psize);
  // header.spacePos is the end that the header vouches for. In a file that is not the last, the
  // chain may run past it but not stop short: with 40960 in the header, an end at 45056 passes and
  // one at 36864 fails.
  if (!RepairItems(draft, *start, header.spacePos, idx.seq == m_request.idxs.back().seq)) {
    return false;
  }
  if (const auto failure = draft.Commit()) return FailWriting(*failure, draft.File());
  // If this file ends with dat 7, the next must begin with dat 8 or a later one. An item of dat 7
  // there would mean that the dat straddles both files, and FindStartItem gives up.
  m_firstDatSeq = draft.NewestDatSeq() + 1;
  return true;
}

ZaFilePtr CZaIdxRepairer::OpenIdxFile(const ZaFileInfo& idx) {
  const std::optional<std::string> path = ZaBuildFilePath(m_tools.root, idx);
  if (!path) return nullptr;
  Result<ZaFilePtr> file = ZaFileOpenDat(*path, FileMode::kReadWrite, {});
  if (file) return std::move(*file);
  m_tools.hub.Notify(Here(kIdxRepairer), "\t(0x%X) open <%s>", Code(file.Error()), path->c_str());
  return nullptr;
}

bool CZaIdxRepairer::CheckIdxHeader(const ZaFileInfo& idx, const IdxFileHeader& header,
                                    const IdxQuarterArray& quarters) const {
  return ValidateIdxHeader(header, idx, /*expectedDirty=*/1, header.hostServerId) &&
         header.minDatSeq <= m_firstDatSeq && m_firstDatSeq <= header.maxDatSeq &&
         header.maxDatSeq <= m_request.usable->newest.seq &&
         quarters.Verify(m_request.version, header.minDatSeq, header.maxDatSeq) &&
         quarters.TotalItems() >= kMinItems;
}

// Only the day's first file can begin with dats that are gone. What a later one would skip is the
// rest of a dat that straddles two files.
std::optional<CZaIdxRepairer::Item> CZaIdxRepairer::FindStartItem(_ZaFile& file, uint32_t position,
                                                                  bool isFirstFile) const {
  std::optional<Item> item = ReadItem(file, position);
  while (item && item->head.section.dat_seq < m_firstDatSeq) {
    if (!isFirstFile || !m_tools.progress.Proceed()) return std::nullopt;
    item = ReadNextItem(file, *item);
  }
  // The start must be the first section of its dat. Starting at section 2 would leave sections 0
  // and 1 out of the repaired file.
  return item && item->head.sectionIndex == 0 ? item : std::nullopt;
}

// Keeps the chain up to the second newest dat, which it must reach in the last file and no sooner.
bool CZaIdxRepairer::RepairItems(IdxDraft& draft, const Item& start, uint32_t flushedEnd,
                                 bool isLastFile) {
  const UsableDats& dats = *m_request.usable;
  std::optional<Item> item = start;
  // At the top of each round the draft's end position equals the item's position, because Keep and
  // ReadNextItem both advance by the same csize.
  while (item && item->head.section.dat_seq < dats.secondNewest.seq) {
    if (!m_tools.progress.Proceed()) return false;
    if (!IsDayDat(item->head.section.dat_seq)) {
      m_tools.hub.Notify(Here(kIdxRepairer), "\tdat %" PRIu64 " is gone <%s>",
                         item->head.section.dat_seq, draft.File().m_hFile.Path().c_str());
      return false;
    }
    if (!draft.Keep(item->head)) return FailWriting({Step::kRefused}, draft.File());
    item = ReadNextItem(draft.File(), *item);
  }
  // A chain that breaks within what the header vouches for has lost items that the dats still hold.
  if (!item) return !isLastFile && draft.File().m_error_code == 0 && draft.EndPos() >= flushedEnd;
  // The item is now the first one at or after the second newest dat. Only the last file may hold
  // such an item, and it must not belong to a dat beyond the newest usable one.
  if (!isLastFile || item->head.section.dat_seq > dats.newest.seq) return false;

  // The end position is that of the first item to be replaced, so the new items overwrite the old
  // ones. The older dat goes first, since Keep refuses items that go back in order.
  return (RewriteDatItems(draft, dats.secondNewest) && RewriteDatItems(draft, dats.newest)) ||
         FailIo("rebuild", draft.File());
}

bool CZaIdxRepairer::IsDayDat(uint64_t datSeq) const {
  // The binary search relies on the ascending seqs that Validate has checked.
  return std::ranges::binary_search(m_request.dats, datSeq, {}, &ZaFileInfo::seq);
}

bool CZaIdxRepairer::RewriteDatItems(IdxDraft& draft, const ZaFileInfo& dat) {
  CZaNotify& hub = m_tools.hub;
  // Indented, as each line that tells why an idx file was not repaired.
  if (!ZaBuildFilePath(m_tools.root, dat)) {
    hub.Notify(Here(kIdxRepairer), "\t%s", NamelessFileText(dat).c_str());
    return false;
  }
  // held must live until the function returns, as path points into its string.
  const HeldDat held = m_tools.Hold(dat, Here(kIdxRepairer));
  if (!held) return false;
  const char* path = held.path.c_str();

  ZaFilePtr datFile;
  if (!m_tools.verifier.VerifyDescribed(held.path, VerifyMode::kTail, &datFile).WasRead()) {
    hub.Notify(Here(kIdxRepairer), "\t%s verify <%s>", m_tools.VerifierCodes().c_str(), path);
    return false;
  }
  // The dat could be read, but verification handed back no open file, so there is nothing to copy
  // the tables from.
  if (!datFile) {
    hub.Notify(Here(kIdxRepairer), "\tbroken <%s>", path);
    return false;
  }
  const std::span<const FILE_TAIL_ITEM> sections = m_tools.verifier.Items();
  for (int32_t i = 0; i < std::ssize(sections); ++i) {
    if (!m_tools.progress.Proceed()) return false;
    const std::optional<IdxFailure> failure = draft.Append(*datFile, dat, i, sections[i]);
    if (!failure) continue;
    // The item's size follows from the counts in the dat's section, so the message names the dat
    // and not the idx file.
    if (failure->step == Step::kNoRoom) {
      hub.Notify(Here(kIdxRepairer), "\t(%d %u %" PRIu64 ") broken <%s>", i, draft.EndPos(),
                 IdxItemSize(sections[i].iblock_count, sections[i].frame_count), path);
      return false;
    }
    // A copy can fail on either side, so the codes of both files are reported.
    if (failure->step == Step::kCopy) FailIo("read ", *datFile);
    return FailWriting(*failure, draft.File());
  }
  return true;
}

std::optional<CZaIdxRepairer::Item> CZaIdxRepairer::ReadItem(_ZaFile& file,
                                                             uint32_t position) const {
  // A position that cannot hold an item ends the chain without a read, and so without an error
  // code in the file. RepairItems uses that code to tell a chain's end from a failed read.
  if (!IsItemPos(m_request.version, position)) return std::nullopt;
  Item item{position, {}};
  const bool wasRead =
      ZaFileRead(file, position, AsMutableBytes(item.head)) || FailIo("read", file);
  return wasRead && CheckItemHead(item) ? std::optional(item) : std::nullopt;
}

std::optional<CZaIdxRepairer::Item> CZaIdxRepairer::ReadNextItem(_ZaFile& file,
                                                                 const Item& item) const {
  // The item has passed CheckItemHead, so this sum is at most kStorageFileSize. The link must hold
  // both ways: after an item at 8192 with csize 4096, the head at 12288 must have a psize of 4096.
  const std::optional<Item> next = ReadItem(file, item.position + item.head.csize);
  const bool follows = next && next->head.psize == item.head.csize &&
                       IsNextSection(KeyOf(item.head), KeyOf(next->head));
  return follows ? next : std::nullopt;
}

bool CZaIdxRepairer::CheckItemHead(const Item& item) const {
  const IdxItemHead& head = item.head;
  const FILE_TAIL_ITEM& section = head.section;
  return head.CheckWithSection(m_request.version, m_request.channel) &&
         IsItemPos(m_request.version, int64_t{item.position} - head.psize) &&
         RangeFits(item.position, head.csize, kStorageFileSize) &&
         !ZaTimeIsDateChanged(head.dat_clock, m_request.date) &&
         !ZaTimeIsDateChanged(section.start_clock, m_request.date) &&
         (head.sectionIndex != 0 || head.dat_clock == section.start_clock);
}

bool CZaIdxRepairer::FailIo(const char* action, const _ZaFile& file) const {
  // After a cancellation the failure is passed on without a report.
  if (m_tools.progress.IsCancelled()) return false;
  m_tools.hub.Notify(Here(kIdxRepairer), "\t%s %s <%s>", CodesOf(file).c_str(), action,
                     file.m_hFile.Path().c_str());
  return false;
}

bool CZaIdxRepairer::FailWriting(const IdxFailure& failure, const _ZaFile& file) const {
  if (failure.step == Step::kSetPos) return FailIo("setpos", file);
  if (failure.step == Step::kFlush) return FailIo("flush", file);
  if (failure.step != Step::kRefused) return FailIo("write", file);
  // A refusal is no file error, so there are no codes to show.
  m_tools.hub.Notify(Here(kIdxRepairer));
  return false;
}

void CZaIdxRepairer::ReportResult(bool repaired) const {
  const std::span<const ZaFileInfo> idxs = m_request.idxs;
  // front() needs at least one idx file, and Repair gets here only after Validate has made sure of
  // that. Seqs 12 to 14 are shown as "12-14(3)", a single file as "12".
  std::string seqs = std::to_string(idxs.front().seq);
  if (idxs.size() > 1) seqs += Format("-%" PRIu64 "(%zu)", idxs.back().seq, idxs.size());
  m_tools.hub.Notify(Here(kIdxRepairer, NotifyKind::kLogOnly), "[%s]: repair idx: %s seq=%s %d<%s>",
                     repaired ? "ok" : "unable", ToString(m_request.channel).c_str(), seqs.c_str(),
                     m_request.location, m_tools.root.c_str());
}

}  // namespace fv
