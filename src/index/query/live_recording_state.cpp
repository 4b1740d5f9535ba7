#include "index/query/live_recording_state.h"

#include "recording/file_ctrl.h"
#include "storage/recycling/recycle_ctrl.h"

namespace fv {

std::optional<uint64_t> LiveRecordingState::OpenDatSeq(const ChannelKey& channel) {
  return m_files.FindOpenDatSeq(channel);
}

std::optional<DatDescription> LiveRecordingState::DescribeOpenDat(const ChannelKey& channel,
                                                                  uint64_t datSeq) {
  const auto open = m_files.GetOpenFileInfo(channel, datSeq);
  if (!open) return std::nullopt;
  return DatDescription{open->server, open->cameraName};
}

std::optional<uint64_t> LiveRecordingState::PreviousDatSeq(const ChannelKey& channel,
                                                           uint64_t datSeq) {
  const auto dat = m_recycle.FindNewestDatBelow(channel, datSeq);
  return dat ? std::optional(dat->seq) : std::nullopt;
}

std::optional<_ZATIME> LiveRecordingState::Horizon(const ChannelKey& channel) {
  return m_recycle.GetTimeSpanCutoff(channel);
}

}  // namespace fv
