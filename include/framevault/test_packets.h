#pragma once

// Synthetic packets. A recording made of them (codec "TEST") says in every packet what the dat
// file's tables should say about it, so the verifier can check it far more strictly than video.

#include <cstdint>

#include "framevault/export.h"
#include "framevault/time.h"

// Begins every test packet; filler follows.
struct FV_EXPORT ZaTestPacketHdr {
  static constexpr uint32_t kMagic = 0xBEBEBEBE;
  static constexpr uint32_t kKeyFrame = 0x49494949;    // "IIII"
  static constexpr uint32_t kDeltaFrame = 0x50505050;  // "PPPP"
  static constexpr uint32_t kAudioFrame = 0x41414141;  // "AAAA"

  // A key frame of size 0, which is not yet valid.
  ZaTestPacketHdr();

  // Leaves the magic and the sequence number as they are.
  void Set(int packetSize, int isAudio, int isKey, const _ZATIME& packetTime, uint32_t extraValue);

  int IsAudioFrame() const;
  int IsKeyFrame() const;
  // The magic, a positive size and one of the three kinds.
  int IsValid() const;
  // Does nothing: the header is little-endian in memory as in the file.
  void Swap();

  uint32_t magic = kMagic;
  int32_t size = 0;  // of the whole packet, this header included
  uint32_t kind = kKeyFrame;
  _ZATIME time;
  uint32_t extra = 0;     // in "TEST" recordings: ms since the previous video frame
  uint64_t sequence = 0;  // filled in by the provider
};
static_assert(sizeof(ZaTestPacketHdr) == 40);

// Makes packets in two reusable buffers and numbers them, video and audio alike, from 0. One thread
// at a time may use a provider.
class FV_EXPORT ITestPacketProvider {
 public:
  // Replaces the buffers and restarts the numbering. Each size must exceed the header's; on failure
  // the provider has no buffers.
  virtual int Init(int videoBufferSize, int audioBufferSize) = 0;

  // The packet of `header->size` bytes, valid until the next packet of the same medium or Init.
  // Null for a header of the other medium or a packet that does not fit the buffer.
  virtual const uint8_t* GetVideoPacket(const ZaTestPacketHdr* header) = 0;
  virtual const uint8_t* GetAudioPacket(const ZaTestPacketHdr* header) = 0;

  // Init raises a smaller audio buffer to this size.
  virtual int GetMinAudioBufferSize() = 0;

  // Always 64.
  virtual int GetValue64() = 0;

  virtual ~ITestPacketProvider() = default;
};

// A provider without buffers; null when memory is short.
FV_API ITestPacketProvider* CreateTestPacketProvider();

// Accepts null. Always 1.
FV_API int DestroyTestPacketProvider(ITestPacketProvider* provider);
