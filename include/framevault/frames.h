#pragma once

// The frames of a dat file as IFileVerifier::VerifyAndReport hands them out. An I-block that a
// query reads holds the same 32-byte headers, each followed by its payload padded to 16 bytes
// (except on "TEST" and "FIXD" channels, which store bare test packets): copy one into `header` to
// read it through the accessors.

#include <cstdint>

#include "framevault/export.h"
#include "framevault/time.h"
#include "framevault/types.h"

#pragma pack(push, 1)

// One frame: its 32-byte header as the I-block stores it, and where its payload is. The record
// needs no alignment.
struct FV_EXPORT _FV_FrameDetail {
  uint8_t version_a() const;
  uint8_t version_b() const;
  uint8_t is_key_frame() const;
  uint8_t is_audio() const;
  uint32_t packet_size() const;
  uint32_t audio_packet_type() const;
  uint64_t packet_time() const;  // FV_Frame::time in ms since 1970, as ZaTimeToUNIXEpoch gives it
  uint8_t immer_vision() const;
  uint8_t is_flipped() const;
  uint8_t immer_vision_sdk_id() const;
  uint8_t reserve0_d() const;
  uint64_t codec_value() const;

  uint8_t header[32];
  // Inside the verifier's image of the dat: valid until that verifier is used again or destroyed.
  const uint8_t* payload;
  uint32_t payloadSize;
  uint32_t unused;
};

#pragma pack(pop)
static_assert(sizeof(_FV_FrameDetail) == 48);

struct FV_FrameContent {
  uint32_t keyFrameCount;
  uint32_t videoFrameCount;
  uint32_t audioFrameCount;
  uint32_t frameCount;
  uint32_t capacity;
  uint32_t unused;
  _FV_FrameDetail* frames;  // frameCount of them, in file order
};
static_assert(sizeof(FV_FrameContent) == 32);

struct FV_VideoFrameTimestamp {
  ZaChar path[kZaMaxPath];  // of the dat file
  uint32_t count;
  uint32_t capacity;
  _ZATIME* times;  // one per video frame, in file order
};
static_assert(sizeof(FV_VideoFrameTimestamp) == 536);

// Free the record and set the caller's pointer to null. Null pointers are ignored.
FV_API void FV_SafeReleaseFrameContent(FV_FrameContent** record);
FV_API void FV_SafeReleaseVideoFrameTimestamp(FV_VideoFrameTimestamp** record);
