// The forms of report that the whole write path shares.
#pragma once

#include <cstdint>

#include "foundation/buffered_file.h"
#include "foundation/notify.h"

namespace fv {

// The source-file ids under which the write path reports.
inline constexpr uint32_t kIBlockSource = 2;
inline constexpr uint32_t kChannelSource = 3;
inline constexpr uint32_t kReminderSource = 4;
inline constexpr uint32_t kChannelBufferSource = 13;
inline constexpr uint32_t kFileWriterSource = 14;
inline constexpr uint32_t kDataReceiverSource = 16;
inline constexpr uint32_t kSectionSource = 23;
inline constexpr uint32_t kSectionCtrlSource = 24;
inline constexpr uint32_t kFileCtrlSource = 25;
inline constexpr uint32_t kPrControllerSource = 40;
inline constexpr uint32_t kStoreSource = 42;

// Reports the channel's name. Always false, so that a failing step can return it.
bool ReportChannel(CZaNotify& hub, const ReportSite& site, const ChannelKey& channel) noexcept;

// The same, followed by the text of `format`.
bool ReportChannel(CZaNotify& hub, const ReportSite& site, const ChannelKey& channel,
                   const char* format, ...) noexcept FV_PRINTF(4, 5);

// Reports why an operation on a store file failed. Always false.
bool ReportStoreFailure(CZaNotify& hub, const ReportSite& site, const ChannelKey& channel,
                        int32_t location, const _ZaFile& store) noexcept;

}  // namespace fv
