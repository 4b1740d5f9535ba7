#include "storage/listing/idx_lag.h"

#include <optional>

#include "format/file_info.h"
#include "format/idx_header.h"
#include "format/idx_item.h"
#include "storage/listing/file_text.h"
#include "verify/file_verifier.h"

namespace fv {
namespace {

std::optional<IdxItemHead> ReadLastFlushedItem(const std::string& root, const ZaFileInfo& idx) {
  const Result<ZaFilePtr> file = ZaFileOpenDat(PathText(root, idx), FileMode::kReadOnly, {});
  IdxFileHeader header;
  IdxItemHead head;
  const bool found =
      file && ZaFileRead(**file, 0, AsMutableBytes(header).first(IdxHeaderSize(FormOf(idx)))) &&
      ValidateIdxHeader(header, idx, /*expectedDirty=*/0, header.hostServerId) &&
      ZaFileRead(**file, header.spacePos - header.latestItemSize, AsMutableBytes(head)) &&
      head.Check();
  return found ? std::optional(head) : std::nullopt;
}

}  // namespace

bool IdxLagsBehind(const std::string& root, const ZaFileInfo& idx, const ZaFileInfo& dat) {
  const std::optional<IdxItemHead> last = ReadLastFlushedItem(root, idx);
  if (!last || last->section.dat_seq > dat.seq) return false;
  const int32_t sectionCount =
      CZaFileVerifier().VerifyDescribed(PathText(root, dat), VerifyMode::kTail).sectionCount;
  return sectionCount > (last->section.dat_seq == dat.seq ? int64_t{last->sectionIndex} + 1 : 0);
}

}  // namespace fv
