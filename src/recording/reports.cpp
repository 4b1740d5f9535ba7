#include "recording/reports.h"

#include <cstdarg>
#include <string>

#include "foundation/check.h"

namespace fv {

bool ReportChannel(CZaNotify& hub, const ReportSite& site, const ChannelKey& channel) noexcept {
  hub.Notify(site, "%s", Guarded([&] { return ToString(channel); }).c_str());
  return false;
}

bool ReportChannel(CZaNotify& hub, const ReportSite& site, const ChannelKey& channel,
                   const char* format, ...) noexcept {
  va_list arguments;
  va_start(arguments, format);
  const std::string text =
      Guarded([&] { return ToString(channel) + ' ' + FormatList(format, arguments); });
  va_end(arguments);
  hub.Notify(site, "%s", text.c_str());
  return false;
}

bool ReportStoreFailure(CZaNotify& hub, const ReportSite& site, const ChannelKey& channel,
                        int32_t location, const _ZaFile& store) noexcept {
  return ReportChannel(hub, BlameFile(site, store.m_error_code, location), channel, "%d %u 0x%X",
                       location, store.m_error_code, Code(store.m_os_error_code));
}

}  // namespace fv
