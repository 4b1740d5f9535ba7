/*
 * Keeps two records of how far the documents of dats have come. The ledger holds in memory the
 * sections noted per dat, the hours whose overview is not known to be in, and per channel the hour
 * up to which everything was forgotten; HasAllDocuments and IsLost judge a dat from these
 * together. One mutex guards all three, and a method whose name ends in Locked needs it held. The
 * free functions at the end keep the other record as mark files in the upload folder and do not
 * touch the ledger.
 */
#include "constellation/document_ledger.h"

#include <algorithm>
#include <tuple>

#include "format/file_name.h"
#include "foundation/path.h"
#include "foundation/time.h"
#include "platform/file.h"
#include "platform/file_system.h"

namespace fv {
namespace {

// The mark's name is the dat's file name plus a suffix, so CnListUnindexed can get the dat back
// from the name alone. Empty when the dat has no valid file name.
std::optional<std::string> MarkPath(const std::string& folder, const ZaFileInfo& dat) {
  const auto name = ZaBuildFileName(dat);
  if (!name) return std::nullopt;
  return JoinPath(folder, *name + kUnindexedSuffix);
}

}  // namespace

// Must give the same key that NoteSection builds from a section; otherwise sections would be
// counted in an entry that no lookup by dat finds.
CnDocumentLedger::DatKey CnDocumentLedger::KeyOf(const ZaFileInfo& dat) {
  return {dat.chdef, ZaTimeToUNIXEpoch(dat.clock), static_cast<int64_t>(dat.seq)};
}

void CnDocumentLedger::NoteSection(const CnMsgSection& section) {
  const std::lock_guard lock(m_mutex);
  // The first section of a dat creates its entry. This counts calls, not distinct section numbers,
  // so each section is to be noted once.
  ++m_dats[{section.channel, section.datId, section.datSeq}].sectionsIn;
}

void CnDocumentLedger::NoteLost(const ZaFileInfo& dat) {
  const std::lock_guard lock(m_mutex);
  m_dats[KeyOf(dat)].isLost = true;
}

void CnDocumentLedger::NoteUnmarked(const ZaFileInfo& dat) {
  const std::lock_guard lock(m_mutex);
  m_dats[KeyOf(dat)].isUnmarked = true;
}

bool CnDocumentLedger::IsUnmarked(const ZaFileInfo& dat) const {
  const std::lock_guard lock(m_mutex);
  const auto documents = m_dats.find(KeyOf(dat));
  return documents != m_dats.end() && documents->second.isUnmarked;
}

void CnDocumentLedger::NoteHourPending(const ChannelHour& recorded) {
  const std::lock_guard lock(m_mutex);
  // An entry means that the overview is not known to be in: false while it is pending, true once
  // it is missing. No entry means that nothing is outstanding, which is why NoteHourIn erases.
  m_unknownHours[{recorded.channel, recorded.hour}] = false;
}

void CnDocumentLedger::NoteHourMissing(const ChannelHour& recorded) {
  const std::lock_guard lock(m_mutex);
  m_unknownHours[{recorded.channel, recorded.hour}] = true;
}

void CnDocumentLedger::NoteHourIn(const ChannelHour& recorded) {
  const std::lock_guard lock(m_mutex);
  m_unknownHours.erase({recorded.channel, recorded.hour});
}

bool CnDocumentLedger::IsHourMissing(const ChannelHour& recorded) const {
  const std::lock_guard lock(m_mutex);
  const auto hour = m_unknownHours.find({recorded.channel, recorded.hour});
  return hour != m_unknownHours.end() && hour->second;
}

bool CnDocumentLedger::HasAllDocuments(const ZaFileInfo& dat, size_t sections) const {
  const std::lock_guard lock(m_mutex);
  // A pending hour blocks as much as a missing one. In IsLost only a missing one counts, so a dat
  // with a pending hour may be neither complete nor lost.
  if (m_unknownHours.contains({dat.chdef, RecordedHour::Of(dat.clock)})) return false;
  const auto documents = m_dats.find(KeyOf(dat));
  // A dat without sections needs only its hour's overview. With 3 sections, a count of 2 is not
  // enough, and a count of 3 is unless the dat was noted as lost.
  return sections == 0 || (documents != m_dats.end() && !documents->second.isLost &&
                           documents->second.sectionsIn >= sections);
}

bool CnDocumentLedger::IsLost(const ZaFileInfo& dat) const {
  const std::lock_guard lock(m_mutex);
  // Comes first because ForgetUpTo erases the entries of trimmed dats, so the two maps can no
  // longer tell that their documents are gone.
  if (IsTrimmedLocked(dat)) return true;
  const auto overview = m_unknownHours.find({dat.chdef, RecordedHour::Of(dat.clock)});
  if (overview != m_unknownHours.end() && overview->second) return true;
  const auto documents = m_dats.find(KeyOf(dat));
  return documents != m_dats.end() && documents->second.isLost;
}

bool CnDocumentLedger::IsTrimmed(const ZaFileInfo& dat) const {
  const std::lock_guard lock(m_mutex);
  return IsTrimmedLocked(dat);
}

bool CnDocumentLedger::IsTrimmedLocked(const ZaFileInfo& dat) const {
  const auto forgotten = m_forgottenUpTo.find(dat.chdef);
  return forgotten != m_forgottenUpTo.end() && RecordedHour::Of(dat.clock) <= forgotten->second;
}

void CnDocumentLedger::Forget(const ZaFileInfo& dat) {
  const std::lock_guard lock(m_mutex);
  // The hour's entry stays, since other dats may start in the same hour.
  m_dats.erase(KeyOf(dat));
}

void CnDocumentLedger::ForgetUpTo(const ChannelHour& last) {
  const std::lock_guard lock(m_mutex);
  std::erase_if(m_dats, [&](const auto& dat) {
    // Goes by the hour in which the dat starts, as IsTrimmedLocked does, so the erased dats are
    // those that count as trimmed from now on.
    return dat.first.channel == last.channel && RecordedHour::OfMs(dat.first.datId) <= last.hour;
  });
  std::erase_if(m_unknownHours, [&](const auto& hour) {
    return hour.first.channel == last.channel && hour.first.hour <= last.hour;
  });
  // try_emplace leaves an existing bound alone and max only raises it: after hour 9, a call for
  // hour 7 of the same day keeps 9.
  RecordedHour& forgotten = m_forgottenUpTo.try_emplace(last.channel, last.hour).first->second;
  forgotten = std::max(forgotten, last.hour);
}

size_t CnDocumentLedger::Size() const {
  const std::lock_guard lock(m_mutex);
  return m_dats.size() + m_unknownHours.size();
}

bool CnMarkUnindexed(const std::string& uploadFolder, const std::string& draftFolder,
                     const ZaFileInfo& dat) {
  const auto mark = MarkPath(uploadFolder, dat);
  const auto draft = MarkPath(draftFolder, dat);
  if (!mark || !draft) return false;
  // The draft is made and synced in its own folder and then renamed, so the mark appears in the
  // upload folder in one step. A draft left by an earlier try is overwritten.
  auto file = platform::File::Open(
      *draft, {.access = platform::Access::kWrite, .creation = platform::Creation::kAlways});
  if (!file || !file->Sync()) return false;
  *file = platform::File();
  // The assignment above closes the file first, since some platforms refuse to rename an open one.
  if (platform::RenameReplacing(*draft, *mark)) return true;
  std::ignore = platform::Delete(*draft);
  return false;
}

void CnUnmarkUnindexed(const std::string& uploadFolder, const ZaFileInfo& dat) {
  if (const auto mark = MarkPath(uploadFolder, dat)) std::ignore = platform::Delete(*mark);
}

bool CnIsMarkedUnindexed(const std::string& uploadFolder, const ZaFileInfo& dat) {
  const auto mark = MarkPath(uploadFolder, dat);
  // Asks whether there is a size, not whether it is above 0: nothing is written to a mark, so an
  // existing one has size 0.
  return mark && static_cast<bool>(platform::FileSize(*mark));
}

std::optional<std::vector<ZaFileInfo>> CnListUnindexed(const std::string& uploadFolder) {
  const auto files = platform::ListFiles(uploadFolder);
  // A folder that cannot be listed gives an empty optional, unlike a folder without marks, which
  // gives an empty list.
  if (!files) return std::nullopt;
  std::vector<ZaFileInfo> dats;
  for (const platform::ListedFile& file : *files) {
    std::string_view name = file.name;
    if (!name.ends_with(kUnindexedSuffix)) continue;
    name.remove_suffix(std::string_view(kUnindexedSuffix).size());
    // The ids are passed as 0, so a caller must not rely on them in the listed dats. A name that
    // does not parse is left out.
    if (const auto dat = ZaParseFileName(name, /*locationID=*/0, /*hostServerId=*/0)) {
      dats.push_back(*dat);
    }
  }
  return dats;
}

}  // namespace fv
