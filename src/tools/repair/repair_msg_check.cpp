/*
 * Checks a repair message before a worker acts on it. One file, the first dat or else the first
 * idx file, serves as the reference, and every file in both lists must match its location, form,
 * day and channel. The first mismatch is reported and ends the check.
 */
#include "tools/repair/repair_msg_check.h"

#include "format/file_info.h"
#include "foundation/notify.h"
#include "foundation/time.h"
#include "tools/repair/source_files.h"

namespace fv {
namespace {

bool BelongsWith(const ZaFileInfo& file, const ZaFileInfo& reference) {
  return file.locationID == reference.locationID && FormOf(file) == FormOf(reference) &&
         !ZaTimeIsDateChanged(file.clock, reference.clock) && file.chdef == reference.chdef;
}

bool CheckList(CZaNotify& hub, const char* role, bool (*hasRole)(const ZaFileInfo&),
               const FileInfoArray& files, const ZaFileInfo& reference) {
  for (size_t i = 0; i < files.size(); ++i) {
    const ZaFileInfo& file = files[i];
    const uint64_t previousSeq = i > 0 ? files[i - 1].seq : 0;
    // Seqs must strictly ascend, so 4, 4 fails at index 1. The first file has no predecessor and
    // may have any seq, even 0.
    if (hasRole(file) && BelongsWith(file, reference) && (i == 0 || file.seq > previousSeq)) {
      continue;
    }
    // Paired values show the reference first and the file second.
    hub.Notify(Here(repair_source::kWorker), "%s(%zu): %d/%d %d %d/%d %s/%s", role, i,
               reference.locationID, file.locationID, static_cast<int>(file.category),
               static_cast<int>(FormOf(reference)), static_cast<int>(FormOf(file)),
               ToString(reference.chdef).c_str(), ToString(file.chdef).c_str());
    hub.Notify(Here(repair_source::kWorker), "\t[%s]/[%s] %" PRIu64 "/%" PRIu64,
               DateToString(reference.clock).c_str(), ToString(file.clock).c_str(), previousSeq,
               file.seq);
    return false;
  }
  return true;
}

}  // namespace

// The message must hold at least one file, since front() of an empty list is undefined;
// CheckRepairMsg tests this first. The result refers into the message and must not outlive it.
const ZaFileInfo& ReferenceFile(const ZaRepairMsg& message) {
  return message.datFiles.empty() ? message.idxFiles.front() : message.datFiles.front();
}

bool CheckRepairMsg(CZaNotify& hub, const ZaRepairMsg& message) {
  if (message.datFiles.empty() && message.idxFiles.empty()) {
    hub.Notify(Here(repair_source::kWorker));
    return false;
  }
  const ZaFileInfo& reference = ReferenceFile(message);
  // CheckList compares the files with the reference, so this one test ties them all to the
  // message's location.
  if (reference.locationID != message.locationId) {
    hub.Notify(Here(repair_source::kWorker), "%d/%d", reference.locationID, message.locationId);
    return false;
  }
  // An empty list passes, so a message may consist of dats or idx files alone.
  return CheckList(hub, "dat", IsDatFile, message.datFiles, reference) &&
         CheckList(hub, "idx", IsIdxFile, message.idxFiles, reference);
}

}  // namespace fv
