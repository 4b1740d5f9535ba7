/*
 * Sets the dirty flag in a job's idx files and collects the seqs of those that were read as clean
 * before. A file that is already dirty is passed over and not collected, so a repeated call adds
 * nothing for it.
 */
#include "tools/repair/idx_marks.h"

#include "format/file_info.h"
#include "format/file_name.h"
#include "format/idx_header.h"
#include "foundation/buffered_file.h"

namespace fv {
namespace {

constexpr uint32_t kDirtyPos = offsetof(IdxFileHeader, dirty);

Status MarkIdxFile(const std::string& root, const ZaFileInfo& idx, std::set<uint64_t>& marked) {
  const std::optional<std::string> path = ZaBuildFilePath(root, idx);
  if (!path || !IsIdxFile(idx)) return {};
  const Result<ZaFilePtr> opened = ZaFileOpenDat(*path, FileMode::kReadWrite, {});
  if (!opened) return IsBeyondUse(opened.Error()) ? Status() : opened.Error();

  _ZaFile& file = **opened;
  uint32_t dirty = 0;
  const bool wasRead = ZaFileRead(file, kDirtyPos, AsMutableBytes(dirty));
  if (wasRead && dirty != 0) return {};
  if (!MarkDirty(file)) return file.m_os_error_code;
  // A file whose flag could not be read is marked too, but not listed, as nothing shows that it
  // was clean.
  if (wasRead) marked.insert(idx.seq);
  return {};
}

}  // namespace

Status MarkIdxFiles(const std::string& root, RepairJob& job) {
  Status status;
  if (job.files.datFiles.empty()) return status;
  for (const ZaFileInfo& idx : job.files.idxFiles) {
    // The loop goes on after an error, so one bad file does not leave the others unmarked.
    if (const Status marked = MarkIdxFile(root, idx, job.markedIdxSeqs); !marked) status = marked;
  }
  return status;
}

Status KeepIdxMark(const std::string& root, const ZaFileInfo& idx) {
  std::set<uint64_t> marked;
  return MarkIdxFile(root, idx, marked);
}

}  // namespace fv
