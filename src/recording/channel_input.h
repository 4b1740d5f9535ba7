#pragma once

#include <memory>

#include "framevault/channel_input.h"

namespace fv {

class ReceiverChannel;

// The host's handle on a channel. It outlives the service, and the library too, as a closed one.
class ChannelInput final : public IChannelInput {
 public:
  explicit ChannelInput(std::shared_ptr<ReceiverChannel> channel) : m_channel(std::move(channel)) {}

  FV_WriteResult WriteFrame(const FV_Frame* frame) override;
  int SetPreRecording(int on) override;

  // False when frames were lost. A channel that is closed already gives its first answer again.
  bool Close();

 private:
  const std::shared_ptr<ReceiverChannel> m_channel;
};

}  // namespace fv
