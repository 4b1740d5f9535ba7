/*
 * Fills and classifies a test packet's header: Set stores one of three kinds, which the queries
 * read back, while the asserts pin two field offsets.
 */
#include <cstddef>

#include "framevault/test_packets.h"

static_assert(offsetof(ZaTestPacketHdr, time) == 12);
static_assert(offsetof(ZaTestPacketHdr, sequence) == 32);

ZaTestPacketHdr::ZaTestPacketHdr() = default;

void ZaTestPacketHdr::Set(int packetSize, int isAudio, int isKey, const _ZATIME& packetTime,
                          uint32_t extraValue) {
  size = packetSize;
  // Audio wins over key: isAudio = 1 with isKey = 1 stores kAudioFrame.
  kind = isAudio ? kAudioFrame : isKey ? kKeyFrame : kDeltaFrame;
  time = packetTime;
  extra = extraValue;
}

int ZaTestPacketHdr::IsAudioFrame() const { return kind == kAudioFrame; }

int ZaTestPacketHdr::IsKeyFrame() const { return kind == kKeyFrame; }

int ZaTestPacketHdr::IsValid() const {
  return magic == kMagic && size >= 1 && (kind == kDeltaFrame || IsKeyFrame() || IsAudioFrame());
}

void ZaTestPacketHdr::Swap() {}
