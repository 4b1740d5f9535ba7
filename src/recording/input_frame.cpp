/*
 * Checks a host's frame and puts it into the form in which it is stored. ParseFrame refuses null
 * or empty data, then lets the codec choose between a test packet, which carries its own header,
 * and a media frame, whose header is built from the host's fields. Both paths refuse a time that
 * RecordableTime rejects. The payload stays a view of the host's bytes, so the result must not
 * outlive them.
 */
#include "recording/input_frame.h"

#include "format/dat_records.h"
#include "framevault/test_packets.h"

namespace fv {
namespace {

// Frame headers count from 1970, and a file's name has four digits for the year.
constexpr uint16_t kFirstYear = 1970;
constexpr uint16_t kLastYear = 9999;

// The time as it is stored. A field beyond its range does not survive the round trip.
std::optional<_ZATIME> RecordableTime(const _ZATIME& time) {
  if (time.wYear < kFirstYear || time.wYear > kLastYear || !ZaTimeIsValidTime(time)) {
    return std::nullopt;
  }
  const _ZATIME stored = ZaTimeFromUNIXEpoch(ZaTimeToUNIXEpoch(time));
  return stored == time ? std::optional(stored) : std::nullopt;
}

std::optional<InputFrame> ParseTestPacket(ByteView packet, uint32_t codec) {
  const auto header = ReadRecord<ZaTestPacketHdr>(packet);
  // The size in the header must equal the whole packet, so a truncated packet and one with
  // trailing bytes are both refused.
  if (!header || !header->IsValid() || static_cast<size_t>(header->size) != packet.size()) {
    return std::nullopt;
  }
  const auto time = RecordableTime(header->time);
  if (!time) return std::nullopt;
  // Only kCodecTest takes the step from the packet; otherwise ownStepMs stays empty and the
  // channel works it out from frame times.
  return InputFrame{.isKey = header->IsKeyFrame() != 0,
                    .isAudio = header->IsAudioFrame() != 0,
                    .time = *time,
                    .ownStepMs = codec == kCodecTest ? std::optional(header->extra) : std::nullopt,
                    .header = std::nullopt,
                    .payload = packet};
}

std::optional<InputFrame> ParseMediaFrame(const FV_Frame& frame, ByteView payload) {
  const auto time = RecordableTime(frame.time);
  if (!time) return std::nullopt;
  const bool isAudio = frame.isAudio != 0;
  // Audio wins when both flags are set, because a key frame makes the channel begin a new I-block.
  const bool isKey = frame.isKeyFrame != 0 && !isAudio;
  const FrameHeader header{.version_a = frame.versionA,
                           .version_b = frame.versionB,
                           .is_key_frame = isKey,
                           .is_audio = isAudio,
                           .packet_size = frame.size,
                           .audio_packet_type = frame.audioPacketType,
                           .packet_time = static_cast<uint64_t>(ZaTimeToUNIXEpoch(*time)),
                           .immer_vision = frame.immerVision,
                           .is_flipped = frame.isFlipped,
                           .immer_vision_sdk_id = frame.immerVisionSdkId,
                           .reserve0_d = frame.reserve0D,
                           .codec_value = frame.codecValue};
  return InputFrame{.isKey = isKey,
                    .isAudio = isAudio,
                    .time = *time,
                    .ownStepMs = std::nullopt,
                    .header = header,
                    .payload = payload};
}

}  // namespace

uint64_t InputFrame::StoredSize() const {
  // Only the payload is rounded up: 100 bytes count as 112, plus the header if there is one.
  return (header ? sizeof(FrameHeader) : 0) + Align16(payload.size());
}

std::optional<InputFrame> ParseFrame(const FV_Frame& frame, uint32_t codec) {
  if (frame.data == nullptr || frame.size == 0) return std::nullopt;
  const ByteView bytes(static_cast<const uint8_t*>(frame.data), frame.size);
  return IsTestCodec(codec) ? ParseTestPacket(bytes, codec) : ParseMediaFrame(frame, bytes);
}

}  // namespace fv
