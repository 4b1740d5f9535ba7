/*
 * Gives access to the fields of a frame's raw header. Each accessor has HeaderOf decode the bytes
 * anew and returns one field, so nothing is cached and a change to the header shows in the next
 * call.
 */
#include <bit>

#include "format/frame_header.h"
#include "framevault/frames.h"

namespace {

fv::FrameHeader HeaderOf(const _FV_FrameDetail* frame) {
  // The cast copies the bytes, so they need no alignment, and it compiles only while both types
  // have the same size. FrameHeader is packed to match the stored layout, with packet_time at
  // offset 12.
  return std::bit_cast<fv::FrameHeader>(frame->header);
}

}  // namespace

uint8_t _FV_FrameDetail::version_a() const { return HeaderOf(this).version_a; }
uint8_t _FV_FrameDetail::version_b() const { return HeaderOf(this).version_b; }
uint8_t _FV_FrameDetail::is_key_frame() const { return HeaderOf(this).is_key_frame; }
uint8_t _FV_FrameDetail::is_audio() const { return HeaderOf(this).is_audio; }
uint32_t _FV_FrameDetail::packet_size() const { return HeaderOf(this).packet_size; }
uint32_t _FV_FrameDetail::audio_packet_type() const { return HeaderOf(this).audio_packet_type; }
uint64_t _FV_FrameDetail::packet_time() const { return HeaderOf(this).packet_time; }
uint8_t _FV_FrameDetail::immer_vision() const { return HeaderOf(this).immer_vision; }
uint8_t _FV_FrameDetail::is_flipped() const { return HeaderOf(this).is_flipped; }
uint8_t _FV_FrameDetail::immer_vision_sdk_id() const { return HeaderOf(this).immer_vision_sdk_id; }
uint8_t _FV_FrameDetail::reserve0_d() const { return HeaderOf(this).reserve0_d; }
uint64_t _FV_FrameDetail::codec_value() const { return HeaderOf(this).codec_value; }
