#include "verify/file_verifier.h"

#include <algorithm>
#include <memory>
#include <new>

#include "format/file_info.h"
#include "format/file_name.h"
#include "format/record_bytes.h"
#include "foundation/check.h"
#include "foundation/out_pointer.h"
#include "foundation/path.h"
#include "foundation/text.h"
#include "verify/dat_file.h"
#include "verify/dat_image.h"
#include "verify/dat_report.h"
#include "verify/tail_reader.h"

namespace fv {
namespace {

// The clock may be invalid: such a file is opened, and then fails its checks.
std::optional<ZaFileInfo> ParseDatName(const std::string& path) {
  const auto parts = SplitPath(path);
  if (!parts || !FitsMaxPath(path)) return std::nullopt;
  const auto dat = ZaParseFileName(parts->name, /*locationID=*/0, /*hostServerId=*/0);
  if (!dat || !IsDatFile(*dat)) return std::nullopt;
  return dat;
}

// Reads that are not held against the file.
ReadDatBytes PeekInto(DatFile& file) {
  return [&file](uint64_t pos, MutableByteView out) { return file.Peek(pos, out); };
}

ReadDatBytes CopyFrom(ByteView image) {
  return [image](uint64_t pos, MutableByteView out) {
    std::ranges::copy(Slice(image, pos, out.size()), out.begin());
    return true;
  };
}

uint32_t RawFileStatus(DatFile& file) {
  TailSummary summary;
  return file.Peek(SummaryPos(Form::kShort), AsMutableBytes(summary)) ? summary.file_status : 0;
}

// A path that cannot be had is empty, which is no dat's path.
std::string PathOrEmpty(const ZaChar* path) {
  return Guarded([&] { return PathFromHost(path).value_or(""); });
}

bool CopyFromHost(const uint8_t* block, int32_t size, MutableByteView out) {
  if (!block || size != std::ssize(out)) return false;
  std::copy_n(block, size, out.begin());
  return true;
}

// A host's buffer for one block. It is optional, and may be larger than the block.
struct BlockOutput {
  bool IsTooSmall() const { return buffer && size < std::ssize(block); }

  void Fill() const {
    if (buffer) std::fill(std::ranges::copy(block, buffer).out, buffer + size, 0);
  }

  ByteView block;
  uint8_t* buffer;
  int32_t size;
};

}  // namespace

template <class Outcome, class Work>
Outcome CZaFileVerifier::WithFile(const std::string& path, FileMode mode, Work&& work) {
  Reset();
  try {
    const auto dat = ParseDatName(path);
    if (!dat) return {.failure = VerifyFailure::kMisuse};
    DatFile file;
    if (!file.Open(path, mode)) return {.failure = file.Failure()};
    const Outcome outcome = work(file, *dat);
    m_lastError = file.Codes();
    return outcome;
  } catch (const std::bad_alloc&) {
    return {.failure = VerifyFailure::kPassing};
  }
}

VerifyResult CZaFileVerifier::VerifyDescribed(const std::string& path, VerifyMode mode,
                                              ZaFilePtr* reader) {
  if (mode > VerifyMode::kWholeImage) return {.failure = VerifyFailure::kMisuse};
  const auto verify = [&](DatFile& file, const ZaFileInfo& dat) -> VerifyResult {
    if (mode != VerifyMode::kTail && !AllocImage()) return {.failure = VerifyFailure::kPassing};
    m_loaded = ExamineDat(file, dat, mode, Image());
    if (!m_loaded) {
      const bool wasRead = file.Failure() == VerifyFailure::kNone;
      return {.failure = file.Failure(),
              .fileStatus = RawFileStatus(file),
              .otherOwner = wasRead ? FindOtherOwner(dat, PeekInto(file)) : std::nullopt};
    }
    if (reader) *reader = file.Release();
    const Findings& findings = m_loaded->findings;
    return {.sectionCount = m_loaded->tail.summary.core.section_count,
            .fileEncryptMode = findings.method,
            .fileStatus = findings.status,
            .dataIntact = findings.dataIntact};
  };
  return WithFile<VerifyResult>(path, FileMode::kReadOnly, verify);
}

RepairResult CZaFileVerifier::Repair(const std::string& path, ChecksumMethod salvageMethod,
                                     const FileIdentity& identity) {
  if (!IsKnown(salvageMethod)) return {.failure = VerifyFailure::kMisuse};
  const auto repair = [&](DatFile& file, const ZaFileInfo& dat) -> RepairResult {
    if (FormOf(dat) == Form::kLong && identity.targetServerId != dat.chdef.serverId) {
      return {.failure = VerifyFailure::kMisuse};
    }
    if (!AllocImage()) return {.failure = VerifyFailure::kPassing};
    platform::PreferLargePages(m_image);
    if (!file.Read(0, Image())) return {.failure = file.Failure()};
    if (FindOtherOwner(dat, CopyFrom(Image()))) return {.failure = VerifyFailure::kMisuse};
    const auto kept = DatImage(Image(), dat).Repair(file, salvageMethod, identity);
    return {.failure = file.Failure(), .sectionsKept = kept.value_or(0)};
  };
  return WithFile<RepairResult>(path, FileMode::kReadWrite, repair);
}

std::span<const FILE_TAIL_ITEM> CZaFileVerifier::Items() const {
  if (!m_loaded) return {};
  return m_loaded->tail.items;
}

std::optional<FileIdentity> CZaFileVerifier::Identity() const {
  if (!m_loaded) return std::nullopt;
  const TailSummaryExtended& summary = m_loaded->tail.summary;
  const ServerBlocks& target = summary.core.target;
  if (Items().front().extended == Form::kShort) {
    return FileIdentity{.host = target, .target = target};
  }
  return FileIdentity{summary.hostServerId, summary.targetServerId, summary.host, target};
}

int CZaFileVerifier::Verify(const ZaChar* path, uint32_t mode, int32_t* sectionCount,
                            uint32_t* fileEncryptMode, uint32_t* fileStatus, uint32_t* dataIntact) {
  if (!path || !sectionCount || VerifyMode{mode} > VerifyMode::kWholeImage) return 0;
  const VerifyResult result = VerifyDescribed(PathOrEmpty(path), VerifyMode{mode});
  *sectionCount = result.sectionCount;
  SetIfGiven(fileEncryptMode, result.fileEncryptMode);
  SetIfGiven(fileStatus, result.fileStatus);
  SetIfGiven(dataIntact, result.dataIntact);
  return result.WasRead();
}

int CZaFileVerifier::VerifyAndRepair(const ZaChar* path, uint32_t mode, uint64_t hostServerId,
                                     uint64_t targetServerId, const uint8_t* targetInfo,
                                     int32_t targetInfoSize, const uint8_t* targetIdentity,
                                     int32_t targetIdentitySize, const uint8_t* hostInfo,
                                     int32_t hostInfoSize, const uint8_t* hostIdentity,
                                     int32_t hostIdentitySize, int32_t* sectionsKept) {
  FileIdentity identity{.hostServerId = hostServerId, .targetServerId = targetServerId};
  if (!path || !sectionsKept || !IsKnown(ChecksumMethod{mode}) ||
      !CopyFromHost(targetInfo, targetInfoSize, identity.target.info) ||
      !CopyFromHost(targetIdentity, targetIdentitySize, identity.target.identity) ||
      !CopyFromHost(hostInfo, hostInfoSize, identity.host.info) ||
      !CopyFromHost(hostIdentity, hostIdentitySize, identity.host.identity)) {
    return 0;
  }
  const RepairResult result = Repair(PathOrEmpty(path), ChecksumMethod{mode}, identity);
  *sectionsKept = result.sectionsKept;
  return result.Completed();
}

int CZaFileVerifier::VerifyAndReport(const ZaChar* path, int32_t writeReport,
                                     int32_t writeKeyFrames, int32_t* sectionCount,
                                     FV_FrameContent** contents,
                                     FV_VideoFrameTimestamp** timestamps) {
  if (!path || !sectionCount) return 0;
  // The host may be passing the path inside a record that is about to be released.
  ZaChar hostPath[kZaMaxPath] = {};
  const size_t length = BoundedView(path, kZaMaxPath).copy(hostPath, kZaMaxPath);
  const std::string datPath = PathOrEmpty(path);
  const ReportRequest request{.hostPath = {hostPath, length},
                              .writeReport = writeReport != 0,
                              .writeKeyFrames = writeKeyFrames != 0,
                              .contents = contents,
                              .timestamps = timestamps};
  ReleaseRecords(request);

  const VerifyResult result =
      VerifyDescribed(datPath, request.NeedsData() ? VerifyMode::kFrames : VerifyMode::kSections);
  *sectionCount = result.sectionCount;
  if (!result.IsSound()) return result.WasRead();
  return ReportDat(datPath, *m_loaded, Image(), request);
}

int CZaFileVerifier::GetFileInfo(uint8_t* out, int32_t size) {
  if (!m_loaded || !out) return 0;
  const BlockOutput name{AsBytes(m_loaded->tail.summary.core.camera_name), out, size};
  if (name.IsTooSmall()) return 0;
  name.Fill();
  return 1;
}

int CZaFileVerifier::GetTimeRange(uint32_t* value, _ZATIME* begin, _ZATIME* end) {
  const auto items = Items();
  if (items.empty()) return 0;
  SetIfGiven(value, items.front().channelWord);
  SetIfGiven(begin, items.front().start_clock);
  SetIfGiven(end, items.back().start_clock + items.back().duration);
  return 1;
}

int CZaFileVerifier::GetFileIdentity(uint32_t* isNewLayout, uint64_t* hostServerId,
                                     uint64_t* targetServerId, uint8_t* targetInfo,
                                     int32_t targetInfoSize, uint8_t* targetIdentity,
                                     int32_t targetIdentitySize, uint8_t* hostInfo,
                                     int32_t hostInfoSize, uint8_t* hostIdentity,
                                     int32_t hostIdentitySize) {
  const auto identity = Identity();
  if (!identity) return 0;
  const BlockOutput blocks[] = {{identity->target.info, targetInfo, targetInfoSize},
                                {identity->target.identity, targetIdentity, targetIdentitySize},
                                {identity->host.info, hostInfo, hostInfoSize},
                                {identity->host.identity, hostIdentity, hostIdentitySize}};
  if (std::ranges::any_of(blocks, &BlockOutput::IsTooSmall)) return 0;
  std::ranges::for_each(blocks, &BlockOutput::Fill);
  SetIfGiven(isNewLayout, Items().front().extended == Form::kLong);
  SetIfGiven(hostServerId, identity->hostServerId);
  SetIfGiven(targetServerId, identity->targetServerId);
  return 1;
}

int32_t CZaFileVerifier::GetLastIoError() { return static_cast<int32_t>(m_lastError.errorCode); }

uint32_t CZaFileVerifier::GetLastSystemError() { return Code(m_lastError.osError); }

void CZaFileVerifier::Reset() {
  m_loaded.reset();
  m_lastError = {};
}

// Never cleared: each use reads into it all that it goes on to look at.
bool CZaFileVerifier::AllocImage() {
  if (!m_image) m_image = platform::AllocatePages(kStorageFileSize);
  return m_image != nullptr;
}

MutableByteView CZaFileVerifier::Image() const {
  return {m_image.get(), m_image ? kStorageFileSize : 0};
}

}  // namespace fv

IFileVerifier* CreateFileVerifier() {
  return fv::Guarded([] { return std::make_unique<fv::CZaFileVerifier>().release(); });
}

int DestroyFileVerifier(IFileVerifier* verifier) {
  delete verifier;
  return 1;
}
