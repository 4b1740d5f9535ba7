/*
 * Builds the idx records of a day from its dats, one dat after another in the order of the
 * request. Build passes each dat to ScanDat, which holds, verifies and if need be repairs it, then
 * sends its sections to AppendRecord. That writes to the current draft and moves on to the next
 * idx file when the draft cannot take a section. The Scan value that travels back up decides
 * whether a failure costs one dat, the rest of the scan or the whole day. The draft belongs to the
 * entry of m_idxs just before m_nextIdx, and m_keepFlags runs parallel to m_idxs.
 */
#include "tools/repair/idx_builder.h"

#include <utility>

#include "foundation/notify.h"
#include "tools/repair/idx_marks.h"
#include "tools/repair/repair_progress.h"
#include "tools/repair/source_files.h"
#include "verify/file_verifier.h"

namespace fv {
namespace {

using enum ZaNotifyKind;
using repair_source::kIdxBuilder;
using Step = IdxFailure::Step;

}  // namespace

std::optional<std::vector<bool>> CZaIdxBuilder::Build() {
  if (!m_request.Validate(m_tools.hub)) return std::nullopt;
  m_keepFlags.assign(m_idxs.size(), false);
  for (const ZaFileInfo& dat : m_request.dats) {
    const Scan scan = m_tools.progress.Proceed() ? ScanDat(dat) : Scan::kPostpone;
    if (scan == Scan::kPostpone) return std::nullopt;
    // Unlike a postponement, a stop still commits the records gathered so far.
    if (scan == Scan::kStop) break;
  }
  // The last draft is still open when the loop ends; without this commit its flag would stay
  // false.
  if (WriteIdx()) return m_keepFlags;
  m_tools.hub.Notify(Here(kIdxBuilder));
  return std::nullopt;
}

CZaIdxBuilder::Scan CZaIdxBuilder::ScanDat(const ZaFileInfo& dat) {
  const HeldDat held = m_tools.Hold(dat, Here(kIdxBuilder));
  ZaFilePtr file;
  const DatFate fate = held ? OpenSoundDat(dat, held, file) : held.fate;
  // Where the dat was held, its postponement has been reported with the reason.
  if (fate == DatFate::kPostponed) return LeaveOut(dat, /*isReported=*/static_cast<bool>(held));
  // A lost dat does not set m_leftOut, so the idx files can be finished without it.
  if (fate == DatFate::kLost) return Scan::kGoOn;

  // These are the sections of the verification that OpenSoundDat ran last, so no other dat may be
  // verified before the loop is done.
  const std::span<const FILE_TAIL_ITEM> sections = m_tools.verifier.Items();
  for (int32_t i = 0; i < std::ssize(sections); ++i) {
    if (!m_tools.progress.Proceed()) return Scan::kPostpone;
    const Scan scan = AppendRecord(*file, dat, i, sections[i]);
    if (scan == Scan::kGoOn) continue;
    m_tools.hub.Notify(Here(kIdxBuilder, kLogOnly), "[warning]: missed dat: %d %d<%s>", i,
                       dat.locationID, held.path.c_str());
    // Records already appended stay in the draft. If section 3 of 5 cannot be read, sections 0 to
    // 2 remain indexed and 3 and 4 are missed.
    return scan == Scan::kLeaveDat ? LeaveOut(dat, /*isReported=*/false) : scan;
  }
  return Scan::kGoOn;
}

// The rest of the day is indexed without it.
CZaIdxBuilder::Scan CZaIdxBuilder::LeaveOut(const ZaFileInfo& dat, bool isReported) {
  if (m_tools.progress.IsCancelled()) return Scan::kPostpone;
  if (!isReported) m_tools.Report(Here(kIdxBuilder, kError), "[error]: postponed dat", dat);
  // Every draft committed from now on keeps its mark; those committed earlier are not touched
  // here.
  m_leftOut = true;
  return Scan::kGoOn;
}

DatFate CZaIdxBuilder::OpenSoundDat(const ZaFileInfo& dat, const HeldDat& held, ZaFilePtr& file) {
  const auto verify = [&] {
    return m_tools.verifier.VerifyDescribed(held.path, VerifyMode::kSections, &file);
  };
  const VerifyResult found = verify();
  if (found.IsSound()) return DatFate::kUsable;
  if (!found.WasRead()) {
    return GiveUpDat(dat, held, found.failure, Here(kIdxBuilder, kLogOnly), "invalid");
  }
  // This comes before the repair, which would otherwise write this channel's identity into a dat
  // that is not its own.
  if (m_tools.IsForeign(Here(kIdxBuilder), found, dat)) return DatFate::kLost;

  m_tools.Report(Here(kIdxBuilder, kLogOnly), "[warning]: broken dat", dat);
  const RepairResult repaired = m_tools.Repair(held, m_identity);
  if (!repaired.Completed() || repaired.sectionsKept == 0) {
    return GiveUpDat(dat, held, repaired.failure, Here(kIdxBuilder, kLogOnly), "lost");
  }
  // The repair may have dropped sections, so the file and the section list must be taken afresh.
  const VerifyResult again = verify();
  if (!again.WasRead()) return GiveUpDat(dat, held, again.failure, Here(kIdxBuilder), "lost");
  if (!again.IsSound()) {
    // It cannot be indexed, but it has sections and so it stays.
    m_tools.hub.Notify(Here(kIdxBuilder), "[warning]: lost dat: %s %d<%s>",
                       m_tools.VerifierCodes().c_str(), dat.locationID, held.path.c_str());
    return DatFate::kLost;
  }
  m_tools.Report(Here(kIdxBuilder, kLogOnly), "[ok]: repaired dat", dat);
  return DatFate::kUsable;
}

DatFate CZaIdxBuilder::GiveUpDat(const ZaFileInfo& dat, const HeldDat& held, VerifyFailure failure,
                                 const ReportSite& site, const char* adjective) {
  const DatFate fate = m_tools.GiveUp(held, failure);
  // A cancelled run reports nothing here, and LeaveOut then turns the result into a postponement
  // of the day.
  if (m_tools.progress.IsCancelled()) return DatFate::kPostponed;
  const bool isLost = fate == DatFate::kLost;
  m_tools.hub.Notify(isLost ? site : site.As(kError), "[%s]: %s dat: %s %d<%s>",
                     isLost ? "warning" : "error", isLost ? adjective : "postponed",
                     m_tools.VerifierCodes().c_str(), dat.locationID, held.path.c_str());
  return fate;
}

CZaIdxBuilder::Scan CZaIdxBuilder::AppendRecord(_ZaFile& datFile, const ZaFileInfo& dat,
                                                int32_t sectionIndex,
                                                const FILE_TAIL_ITEM& section) {
  // The old draft is committed before the next file is opened, because only one can be current. If
  // that commit fails, the day is postponed.
  if (!m_draft || !m_draft->CanTake(section)) {
    const Scan opened = WriteIdx() ? OpenNextIdx() : Scan::kPostpone;
    if (opened != Scan::kGoOn) return opened;
  }
  const std::optional<IdxFailure> failure = m_draft->Append(datFile, dat, sectionIndex, section);
  if (!failure) return Scan::kGoOn;

  // No later start would get further.
  if (failure->step == Step::kRefused || failure->step == Step::kNoRoom) {
    m_tools.hub.Notify(Here(kIdxBuilder));
    return Scan::kStop;
  }
  // A copy involves both files, so the codes of both are logged and the dat's own code decides. If
  // it is nonzero, only this dat is left; if it is 0, the day is postponed.
  const bool inCopy = failure->step == Step::kCopy;
  if (inCopy) {
    m_tools.hub.Notify(Here(kIdxBuilder), "%u %u %u", failure->copy.sourcePos, failure->copy.length,
                       failure->copy.targetPos);
  }
  ReportCodes(m_draft->File());
  if (inCopy) ReportCodes(datFile);
  // A dat that cannot be read says nothing about the idx file, which can take the next dats.
  return inCopy && datFile.m_error_code != 0 ? Scan::kLeaveDat : Scan::kPostpone;
}

CZaIdxBuilder::Scan CZaIdxBuilder::OpenNextIdx() {
  // A new file is asked for only after the existing ones are used up. The index advances before
  // the open, so a skipped file keeps its false flag: if file 0 is beyond use, file 1 is opened
  // and m_nextIdx becomes 2.
  while (m_nextIdx < m_idxs.size() || MakeIdx()) {
    const ZaFileInfo idx = m_idxs[m_nextIdx++];
    const std::optional<std::string> path = m_tools.PathOf(idx, Here(kIdxBuilder));
    if (!path) continue;
    Result<ZaFilePtr> file = ZaFileOpenDat(*path, FileMode::kReadWrite, {});
    if (!file) {
      m_tools.hub.Notify(Here(kIdxBuilder), "(0x%X) %d<%s>", Code(file.Error()), idx.locationID,
                         path->c_str());
      if (IsBeyondUse(file.Error())) continue;
      return Scan::kPostpone;
    }
    // A repair in place may have cleared this file's mark before it failed on the next.
    if (!MarkDirty(**file)) {
      ReportCodes(**file);
      return Scan::kPostpone;
    }
    m_draft.emplace(std::move(*file), idx, m_identity, IdxItemsPos(m_request.version), 0);
    return Scan::kGoOn;
  }
  // The files run out once for the day; every later dat's sections are missed with it.
  if (!std::exchange(m_outOfIdx, true)) {
    m_tools.hub.Notify(Here(kIdxBuilder, kLogOnly), "[warning]: insufficient idx: %s %d<%s> [%s]",
                       ToString(m_request.channel).c_str(), m_request.location,
                       m_tools.root.c_str(), DateToString(m_request.date).c_str());
  }
  // Its sections wait, with the rest of the day's, for a start that can give them a file.
  return Scan::kLeaveDat;
}

bool CZaIdxBuilder::MakeIdx() {
  if (!m_makeIdx) return false;
  const std::optional<ZaFileInfo> idx = m_makeIdx();
  if (!idx) {
    m_makeIdx = nullptr;
    return false;
  }
  m_idxs.push_back(*idx);
  // The flag must be added with the file, since WriteIdx and the caller use one index for both
  // lists.
  m_keepFlags.push_back(false);
  return true;
}

// Completes and closes the current idx file, if there is one.
bool CZaIdxBuilder::WriteIdx() {
  // Taking the draft out first leaves none current on any path, even when the commit fails.
  std::optional<IdxDraft> draft = std::exchange(m_draft, std::nullopt);
  if (!draft) return true;
  // A file opened for a section that then could not be copied ends up here. That is no failure,
  // but its flag stays false.
  if (!draft->HasItems()) {
    m_tools.Report(Here(kIdxBuilder, kLogOnly), "[warning]: empty idx", CurrentIdx());
    return true;
  }
  // Commit returns a value when it fails and nothing when it succeeds.
  if (draft->Commit(/*keepMark=*/m_leftOut).has_value()) {
    ReportCodes(draft->File());
    m_tools.Report(Here(kIdxBuilder), "[error]: rebuild idx", CurrentIdx());
    return false;
  }
  m_keepFlags[m_nextIdx - 1] = true;
  m_tools.Report(Here(kIdxBuilder, kLogOnly), "[ok]: rebuild idx", CurrentIdx());
  return true;
}

void CZaIdxBuilder::ReportCodes(const _ZaFile& file) const {
  m_tools.hub.Notify(Here(kIdxBuilder), "%s %d<%s>", CodesOf(file).c_str(), m_request.location,
                     file.m_hFile.Path().c_str());
}

}  // namespace fv
