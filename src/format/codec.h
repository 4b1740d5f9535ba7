#pragma once

#include <cstdint>

namespace fv {

// Four characters, the first in the most significant byte: the file shows "462H" for "H264".
constexpr uint32_t FourCc(const char (&text)[5]) {
  return static_cast<uint32_t>(text[0] << 24 | text[1] << 16 | text[2] << 8 | text[3]);
}

inline constexpr uint32_t kCodecTest = FourCc("TEST");
// Test packets whose frame table need not agree with their own intervals, as after a repair.
inline constexpr uint32_t kCodecFixed = FourCc("FIXD");

// True when the section's data is a run of test packets instead of framed media.
constexpr bool IsTestCodec(uint32_t codec) { return codec == kCodecTest || codec == kCodecFixed; }

constexpr bool IsKnownCodec(uint32_t codec) {
  switch (codec) {
    case FourCc("ZAMJ"):
    case FourCc("ZAM4"):
    case FourCc("H264"):
    case FourCc("MXPG"):
    case FourCc("SVC0"):
    case FourCc("H265"):
    case FourCc("G265"):
      return true;
    default:
      return IsTestCodec(codec);
  }
}

}  // namespace fv
