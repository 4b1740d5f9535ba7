#pragma once

#include <cstdint>

#include "foundation/notify.h"

namespace fv {

struct _ZaFile;

// The source-file ids under which the main index reports.
inline constexpr uint32_t kIdxFileFileId = 8;
inline constexpr uint32_t kIdxCtrlFileId = 26;
inline constexpr uint32_t kIndexTableFileId = 27;
inline constexpr uint32_t kChannelIndexFileId = 28;
inline constexpr uint32_t kIdxFileSetFileId = 61;

// The three lines that most failures come down to. They return false, for the caller to pass on.

// "ch(1 2 3)"
bool FailChannel(CZaNotify& hub, const ReportSite& site, const ChannelKey& channel);
// The file's channel, location and number.
bool FailFile(CZaNotify& hub, const ReportSite& site, const ZaFileInfo& file);
// The same with the two error codes that its handle holds.
bool FailFileIo(CZaNotify& hub, const ReportSite& site, const ZaFileInfo& file,
                const _ZaFile& handle);

}  // namespace fv
