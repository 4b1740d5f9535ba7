/*
 * Logs the files that are still on loan when their pool is destroyed. The destructor passes each
 * one to ReportLeak, which turns its state into lines of text for the hub, and finishes with the
 * number leaked.
 */
#include "foundation/file_pool.h"

#include "foundation/notify.h"

namespace fv {
namespace {

constexpr uint32_t kSourceFile = 10;
// The twelve lines count up from 209 to 220. More than sixteen would reach the number of kLeakEnd.
constexpr ReportSite kFirstLeakLine{kSourceFile, 209, NotifyKind::kLogOnly};
constexpr ReportSite kLeakEnd{kSourceFile, 225, NotifyKind::kLogOnly};
constexpr ReportSite kLeakCount{kSourceFile, 237, NotifyKind::kLogOnly};

const char* Truth(bool value) { return value ? "TRUE" : "FALSE"; }

void ReportLeak(CZaNotify& hub, uint32_t slot, const _ZaFile& file) {
  const bool isOpen = file.m_hFile.IsOpen();
  const size_t bufferSize = file.m_pBuffer != nullptr ? platform::kAllocationGranularity : 0;
  // A position of 70000 with 1000 bytes used in a buffer of 65536 gives 69000 % 65536 = 3464.
  // Without a buffer the modulo would divide by zero.
  const size_t bufferStart =
      bufferSize == 0 ? 0 : (file.m_llFilePos - file.m_dwBufferUsed) % bufferSize;
  const std::string lines[] = {
      Format("m_aUsed[%u] = 1", slot),
      Format("(m_hFile == NULL) = %s", Truth(!isOpen)),
      Format("m_error_code = %u", file.m_error_code),
      Format("m_os_error_code = %u", Code(file.m_os_error_code)),
      Format("m_llFileSizeLimit = %u", isOpen ? kStorageFileSize : 0),
      Format("m_llFilePos = %" PRIu64, file.m_llFilePos),
      Format("(m_pBuffer == NULL) = %s", Truth(file.m_pBuffer == nullptr)),
      Format("(m_pFileBufferPool == NULL) = %s", Truth(!file.m_pooledBuffer)),
      Format("m_dwBufferSize = %zu", bufferSize),
      Format("m_dwBufferStartPos = %zu", bufferStart),
      Format("m_dwBufferUsed = %u", file.m_dwBufferUsed),
      Format("m_mode = %d", static_cast<int>(file.m_mode)),
  };
  ReportSite site = kFirstLeakLine;
  for (const std::string& line : lines) {
    // Passed as an argument, so that a percent sign in the line is not read as a conversion.
    hub.Notify(site, "%s", line.c_str());
    ++site.sourceLine;
  }
  hub.Notify(kLeakEnd, "%s", "");
}

}  // namespace

CZaFilePool::~CZaFilePool() {
  // Counted before the leaks are reclaimed.
  const size_t leaked = Used();
  ReclaimLeaks(
      [&](uint32_t slot, const _ZaFile& file) { Guarded([&] { ReportLeak(m_hub, slot, file); }); });
  if (leaked > 0) m_hub.Notify(kLeakCount, "nOpenedFile = %zu", leaked);
}

}  // namespace fv
