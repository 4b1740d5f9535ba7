#pragma once

#include <cstddef>
#include <cstdint>

namespace fv {

#pragma pack(push, 1)

// Precedes each frame's payload in an I-block's data; the payload is padded to a multiple of 16.
// Test sections hold bare test packets instead.
struct FrameHeader {
  uint8_t version_a = 0;
  uint8_t version_b = 0;
  uint8_t is_key_frame = 0;
  uint8_t is_audio = 0;
  uint32_t packet_size = 0;  // without this header and the padding
  uint32_t audio_packet_type = 0;
  uint64_t packet_time = 0;  // ms since 1970
  uint8_t immer_vision = 0;
  uint8_t is_flipped = 0;
  uint8_t immer_vision_sdk_id = 0;
  uint8_t reserve0_d = 0;
  uint64_t codec_value = 0;
};

#pragma pack(pop)
static_assert(sizeof(FrameHeader) == 32);
static_assert(offsetof(FrameHeader, packet_time) == 12);
static_assert(offsetof(FrameHeader, codec_value) == 24);

}  // namespace fv
