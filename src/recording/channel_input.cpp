#include "recording/channel_input.h"

#include "recording/receiver_channel.h"

namespace fv {

FV_WriteResult ChannelInput::WriteFrame(const FV_Frame* frame) {
  if (frame == nullptr) return FV_WriteResult::kRefused;
  return Guarded([&] { return std::optional(m_channel->WriteFrame(*frame)); })
      .value_or(FV_WriteResult::kDropped);
}

int ChannelInput::SetPreRecording(int on) {
  return Guarded([&] { return m_channel->SetPreRecording(on != 0); });
}

bool ChannelInput::Close() { return m_channel->Close(); }

}  // namespace fv
