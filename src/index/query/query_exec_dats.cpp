// The operations that address a whole dat: its bytes, its path and its summary.

#include <algorithm>

#include "format/dat_checks.h"
#include "format/file_info.h"
#include "format/file_name.h"
#include "index/query/query_exec.h"
#include "index/query/query_index.h"
#include "index/query/recording_state.h"
#include "index/query/reports.h"

namespace fv {
namespace {

bool HasLocation(const IQueryIndex& index, const DatAddress& dat) {
  return dat.locationIndex >= 0 && dat.locationIndex < index.GetLocationCount();
}

// `buffer` is absent, or has room for `part`.
void CopyPadded(ByteView part, MutableByteView buffer) {
  if (!buffer.empty()) std::fill(std::ranges::copy(part, buffer.begin()).out, buffer.end(), 0);
}

void Deliver(const DatDescription& dat, const ReadDatTailRequest& request) {
  CopyPadded(dat.server.info, request.serverInfo);
  CopyPadded(dat.server.identity, request.serverIdentity);
  CopyPadded(AsBytes(dat.cameraName), request.fileRecord);
}

// The header is written last. Without it, the end of the file may still be the summary of the
// recording that the file held before it was recycled.
std::optional<DatDescription> ReadDescription(const DatReader& reader, Form form) {
  DatHeader header;
  if (!reader.Read(0, AsMutableBytes(header)) || !DatHeaderCheck(header, form)) return std::nullopt;
  // The short summary is also the end of the long one.
  TailSummary summary;
  if (!reader.Read(SummaryPos(Form::kShort), AsMutableBytes(summary))) return std::nullopt;
  return DatDescription{summary.target, summary.camera_name};
}

}  // namespace

// Returns what `use` does with the dat's file record and the root of its location. A dat that the
// index no longer has is a success; one that it describes otherwise than the host does is not.
template <class Use>
bool CZaQueryExec::WithDat(const DatAddress& dat, DatIdRange recorded, IQueryIndex& index,
                           Use use) {
  const auto item = CZaQueryCursor(index, recorded, m_middle, {dat.datId, 0}).Next();
  if (!item) return true;
  if (item->locationIdx != dat.locationIndex || !item->HasKnownForm()) {
    m_hub.Notify(Here(kQueryDatsFileId), "%s %u %d %d %" PRIu64 " %" PRIu64 " %d", ChannelText(),
                 item->entryMode, item->locationIdx, dat.locationIndex, item->datId, dat.datId,
                 item->sectionIdx);
    return false;
  }
  const auto root = index.GetLocationPath(dat.locationIndex);
  if (!root) {
    m_hub.Notify(Here(kQueryDatsFileId), "%s", ChannelText());
    return false;
  }
  // A dat is named for the start of its first section.
  return use(DatOf(*item, item->Start()), *root);
}

bool CZaQueryExec::Run(const ReadDataRequest& request, Loan loan) {
  const auto recorded = loan.index.GetOldestNewestDatId();
  if (!recorded || !recorded->Contains(request.dat.datId)) return true;
  if (!HasLocation(loan.index, request.dat) || !IsFinished(request.dat) || request.size == 0 ||
      !RangeFits(request.offset, request.size, kStorageFileSize)) {
    return false;
  }
  return WithDat(request.dat, *recorded, loan.index, [&](const ZaFileInfo& dat, std::string_view) {
    if (!OpenDat(dat, loan.readCache)) return true;
    const bool read = m_reader.Read(request.offset, {request.buffer, request.size});
    SetIfGiven(request.bytesRead, read ? request.size : 0);
    SetIfGiven(request.bytesToEnd, kStorageFileSize - request.offset - request.size);
    return true;
  });
}

bool CZaQueryExec::Run(const GetDatFilePathRequest& request, Loan loan) {
  const auto recorded = loan.index.GetOldestNewestDatId();
  if (!recorded || !recorded->Contains(request.dat.datId)) return true;
  if (!HasLocation(loan.index, request.dat) || !IsFinished(request.dat)) return false;
  const auto copyPath = [&](const ZaFileInfo& dat, std::string_view root) {
    const auto path = ZaBuildFilePath(root, dat);
    if (!path) {
      m_hub.Notify(Here(kQueryDatsFileId), "%s", ToString(dat.chdef).c_str());
      return false;
    }
    // A buffer that is too short stays empty.
    static_cast<void>(
        CopyToHost(*path, request.buffer.data(), static_cast<int>(request.buffer.size())));
    return true;
  };
  return WithDat(request.dat, *recorded, loan.index, copyPath);
}

bool CZaQueryExec::Run(const ReadDatTailRequest& request, Loan loan) {
  const auto recorded = loan.index.GetOldestNewestDatId();
  if (!recorded || !recorded->Contains(request.dat.datId)) return true;
  if (!HasLocation(loan.index, request.dat)) return false;
  if (m_source == kSourceMain) {
    if (const auto open = m_environment.recording.DescribeOpenDat(m_channel, request.dat.datSeq)) {
      Deliver(*open, request);
      return true;
    }
  }
  return WithDat(request.dat, *recorded, loan.index, [&](const ZaFileInfo& dat, std::string_view) {
    if (!OpenDat(dat, loan.readCache)) return true;
    if (const auto stored = ReadDescription(m_reader, FormOf(dat))) Deliver(*stored, request);
    return true;
  });
}

bool CZaQueryExec::IsFinished(const DatAddress& dat) const {
  const auto openDat = OpenDatSeq();
  return !openDat || dat.datSeq < *openDat;
}

}  // namespace fv
