/*
 * Moves one location's short-named spare files over to long names with consecutive numbers. A
 * single short-lived object goes through listing, sorting and compaction in that order, because
 * the choice of the first number reads the sorted lists. Each file is changed in the held lists
 * before it is renamed on disk, and the first failure ends the run.
 */
#include "storage/listing/tmp_file_list.h"

#include <algorithm>

#include "format/file_info.h"
#include "format/file_name.h"
#include "foundation/notify.h"
#include "foundation/time.h"
#include "platform/file_system.h"
#include "storage/listing/file_enum.h"

namespace fv {
namespace {

constexpr uint32_t kSourceFile = 17;

// "category seq"
std::string SpareText(const ZaFileInfo& file) {
  return Format("%d %" PRIu64, static_cast<int>(file.category), file.seq);
}

}  // namespace

bool TmpFileList::SortAndCompact(CZaFileHolderSet* holders, CZaNotify& hub, const std::string& root,
                                 int location) {
  Stopwatch stopwatch;
  const auto logStep = [&](const char* step, const std::string& detail = "") {
    hub.Notify(Here(kSourceFile, NotifyKind::kLogOnly), "%s tmp file: [%s]%s: %s", step,
               root.c_str(), detail.c_str(), DurationToString(stopwatch.LapMs()).c_str());
  };

  TmpFileList spares(holders, hub, root, location);
  if (!spares.List()) return false;
  logStep("count");
  logStep("list");
  spares.Sort();
  logStep("sort");
  if (!spares.Compact()) return false;
  // Compact moves no entry from one list to the other, so the short list still counts the renamed
  // files.
  const size_t renamed = spares.m_shortSpares.size();
  logStep("compact", Format(" (renamed:%zu / total:%zu / next_seq:%" PRIu64 ")", renamed,
                            renamed + spares.m_longSpares.size(), spares.NextSeq()));
  return true;
}

bool TmpFileList::List() {
  const auto busy = m_hub.MarkBusy(BusySlot::kSpareCompaction, m_location);
  ZaFileEnum files(m_holders, m_root, kSpareFiles);
  while (const auto file = files.NextParsed(m_location, /*hostServerId=*/0)) {
    (FormOf(*file) == Form::kLong ? m_longSpares : m_shortSpares).push_back(*file);
  }
  // The loop ends alike after the last file and on an error. A partial list must not be compacted,
  // since numbers would be picked without knowing every long spare.
  if (files.Failed()) m_hub.Notify(Here(kSourceFile));
  return !files.Failed();
}

// FirstFreeSeq takes front and back for the lowest and highest number and looks for gaps between
// neighbours, so the long list must ascend. The short list ascends so that the files keep their
// relative order under the new numbers.
void TmpFileList::Sort() {
  std::ranges::sort(m_shortSpares, {}, &ZaFileInfo::seq);
  std::ranges::sort(m_longSpares, {}, &ZaFileInfo::seq);
}

// Afterwards m_shortSpares holds the new names.
bool TmpFileList::Compact() {
  uint64_t seq = FirstFreeSeq();
  for (ZaFileInfo& spare : m_shortSpares) {
    ZaFileInfo renamed = spare;
    renamed.category = ZaFileCategory::kSpare64;
    renamed.seq = seq++;
    // Mirror goes first, so a change that the held lists refuse leaves the file on disk untouched.
    if (!Mirror(spare, renamed) || !Rename(spare, renamed)) {
      m_hub.Notify(Here(kSourceFile));
      return false;
    }
    spare = renamed;
  }
  CheckHeldLists();
  return true;
}

// Looks for a run of free numbers as long as the short list. With three short spares and long ones
// 10 to 12, the run is 7 to 9; with long ones 2 to 4 there is no room below, and it starts at 5.
uint64_t TmpFileList::FirstFreeSeq() const {
  if (m_longSpares.empty()) return 1;
  const uint64_t count = m_shortSpares.size();
  const uint64_t lowest = m_longSpares.front().seq;
  // Strictly greater, so that the run never starts at 0: a lowest number of 4 and three files give
  // 1.
  if (lowest > count) return lowest - count;
  if (m_longSpares.back().seq <= UINT64_MAX - count) return m_longSpares.back().seq + 1;
  // A stray number at the very end leaves no room above: the new names go into the first gap.
  const auto roomAfter = std::ranges::adjacent_find(
      m_longSpares, [count](const ZaFileInfo& spare, const ZaFileInfo& next) {
        // Numbers 10 and 14 differ by 4 and have three free ones between them, so the difference
        // must exceed the count.
        return next.seq - spare.seq > count;
      });
  return (roomAfter != m_longSpares.end() ? *roomAfter : m_longSpares.back()).seq + 1;
}

// Meant for after Compact, when the short list carries its new numbers. Two empty lists give 1.
uint64_t TmpFileList::NextSeq() const {
  const auto highest = [](const FileInfoArray& list) { return list.empty() ? 0 : list.back().seq; };
  return std::max(highest(m_shortSpares), highest(m_longSpares)) + 1;
}

// Without held lists there is nothing to keep in step, and a location without a worker is merely
// reported; in both cases the rename goes ahead.
bool TmpFileList::Mirror(const ZaFileInfo& from, const ZaFileInfo& to) {
  if (!m_holders) return true;
  const auto worker = m_holders->Worker(m_location);
  if (!worker) {
    m_hub.Notify(Here(kSourceFile), "<%s>", m_root.c_str());
    return true;
  }
  const RoleChange change = worker->Files().ChangeFileRole(from, to);
  if (change == RoleChange::kDone) return true;
  m_hub.Notify(Here(kSourceFile), "%s %s %d <%s>", SpareText(from).c_str(), SpareText(to).c_str(),
               static_cast<int>(change), m_root.c_str());
  return false;
}

bool TmpFileList::Rename(const ZaFileInfo& from, const ZaFileInfo& to) {
  const auto fromPath = ZaBuildFilePath(m_root, from);
  const auto toPath = ZaBuildFilePath(m_root, to);
  if (!fromPath || !toPath) {
    m_hub.Notify(Here(kSourceFile), "%s <%s>", SpareText(fromPath ? to : from).c_str(),
                 m_root.c_str());
    return false;
  }
  const auto busy = m_hub.MarkBusy(BusySlot::kSpareCompaction, m_location);
  const Status renamed = platform::Rename(*fromPath, *toPath);
  if (renamed) return true;
  m_hub.Notify(Here(kSourceFile, NotifyKind::kError).At(from.locationID), "0x%x %s %s <%s>",
               Code(renamed.Error()), SpareText(from).c_str(), SpareText(to).c_str(),
               m_root.c_str());
  return false;
}

// By now the files in m_shortSpares have long names too, so the held long list must be as long as
// both lists together. A mismatch is reported but does not fail the run.
void TmpFileList::CheckHeldLists() {
  if (!m_holders) return;
  const auto worker = m_holders->Worker(m_location);
  if (!worker || !worker->Files().ShortSpares().empty() ||
      worker->Files().LongSpares().size() != m_shortSpares.size() + m_longSpares.size()) {
    m_hub.Notify(Here(kSourceFile));
  }
}

}  // namespace fv
