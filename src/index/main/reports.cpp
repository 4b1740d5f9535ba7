/*
 * Formats what failed into one line for the notify hub and gives back false, so that a caller can
 * report and fail in a single return statement.
 */
#include "index/main/reports.h"

#include "foundation/buffered_file.h"

namespace fv {

bool FailChannel(CZaNotify& hub, const ReportSite& site, const ChannelKey& channel) {
  hub.Notify(site, "%s", ToString(channel).c_str());
  return false;
}

bool FailFile(CZaNotify& hub, const ReportSite& site, const ZaFileInfo& file) {
  hub.Notify(site, "%s %d %" PRIu64, ToString(file.chdef).c_str(), file.locationID, file.seq);
  return false;
}

bool FailFileIo(CZaNotify& hub, const ReportSite& site, const ZaFileInfo& file,
                const _ZaFile& handle) {
  // Here the file number comes last, after the handle's two error codes.
  hub.Notify(site, "%s %d %u 0x%X %" PRIu64, ToString(file.chdef).c_str(), file.locationID,
             handle.m_error_code, Code(handle.m_os_error_code), file.seq);
  return false;
}

}  // namespace fv
