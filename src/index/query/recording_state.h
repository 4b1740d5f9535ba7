#pragma once

#include <cstdint>
#include <optional>

#include "format/dat_records.h"
#include "framevault/types.h"

namespace fv {

// What a dat's tail summary says of the recorded channel.
struct DatDescription {
  ServerBlocks server;
  CameraName cameraName{};
};

// What queries on the main index need to know beyond the index itself.
class IRecordingState {
 public:
  // The sequence number of the channel's dat that is being written.
  virtual std::optional<uint64_t> OpenDatSeq(const ChannelKey& channel) = 0;
  // Empty unless that dat is being written.
  virtual std::optional<DatDescription> DescribeOpenDat(const ChannelKey& channel,
                                                        uint64_t datSeq) = 0;
  // The channel's newest dat below that sequence number.
  virtual std::optional<uint64_t> PreviousDatSeq(const ChannelKey& channel, uint64_t datSeq) = 0;
  // Recordings before this time have expired; empty without a time-span limit.
  virtual std::optional<_ZATIME> Horizon(const ChannelKey& channel) = 0;

 protected:
  ~IRecordingState() = default;
};

}  // namespace fv
