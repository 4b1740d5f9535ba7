#pragma once

#include "index/query/recording_state.h"

namespace fv {

class CFileCtrl;
class CRecycleCtrl;

// The recording state as the file control and the recycle control know it. Thread-safe.
class LiveRecordingState final : public IRecordingState {
 public:
  LiveRecordingState(CFileCtrl& files, CRecycleCtrl& recycle)
      : m_files(files), m_recycle(recycle) {}

  std::optional<uint64_t> OpenDatSeq(const ChannelKey& channel) override;
  std::optional<DatDescription> DescribeOpenDat(const ChannelKey& channel,
                                                uint64_t datSeq) override;
  std::optional<uint64_t> PreviousDatSeq(const ChannelKey& channel, uint64_t datSeq) override;
  std::optional<_ZATIME> Horizon(const ChannelKey& channel) override;

 private:
  CFileCtrl& m_files;
  CRecycleCtrl& m_recycle;
};

}  // namespace fv
