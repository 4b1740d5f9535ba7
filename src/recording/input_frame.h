#pragma once

#include <cstdint>
#include <optional>

#include "format/frame_header.h"
#include "foundation/bytes.h"
#include "framevault/channel_input.h"

namespace fv {

// A host's frame, checked and in the form in which it is stored.
struct InputFrame {
  bool isKey = false;  // never for audio
  bool isAudio = false;
  _ZATIME time;
  std::optional<uint32_t> ownStepMs;  // a "TEST" packet dictates its step
  std::optional<FrameHeader> header;  // test packets are stored bare
  ByteView payload;

  // With header and padding.
  uint64_t StoredSize() const;
};

// Empty for a frame that the readers of a `codec` recording would not accept.
[[nodiscard]] std::optional<InputFrame> ParseFrame(const FV_Frame& frame, uint32_t codec);

}  // namespace fv
