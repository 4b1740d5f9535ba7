// How a host hands the frames of a camera to the library.
#pragma once

#include <cstdint>

#include "framevault/export.h"
#include "framevault/time.h"
#include "framevault/types.h"

class IFramevault;

// A codec tag: four characters, the first in the most significant byte. The known tags are "H264",
// "H265", "G265", "SVC0", "MXPG", "ZAMJ", "ZAM4" and, for test packets, "TEST" and "FIXD".
constexpr uint32_t FV_CodecTag(const char (&name)[5]) {
  return uint32_t{static_cast<uint8_t>(name[0])} << 24 |
         uint32_t{static_cast<uint8_t>(name[1])} << 16 |
         uint32_t{static_cast<uint8_t>(name[2])} << 8 | uint32_t{static_cast<uint8_t>(name[3])};
}

// One video or audio frame. The library copies it before WriteFrame returns.
//
// On a "TEST" or "FIXD" channel `data` is a whole packet of the test packet provider, which names
// its own kind and time: only `data` and `size` are read.
struct FV_Frame {
  const void* data = nullptr;
  uint32_t size = 0;       // at least 1
  _ZATIME time{};          // local wall clock, from 1970 on
  uint8_t isKeyFrame = 0;  // video only
  uint8_t isAudio = 0;

  // Stored with the frame for the host's own use, and read back through _FV_FrameDetail.
  uint8_t versionA = 0;
  uint8_t versionB = 0;
  uint8_t immerVision = 0;
  uint8_t isFlipped = 0;
  uint8_t immerVisionSdkId = 0;
  uint8_t reserve0D = 0;
  uint32_t audioPacketType = 0;
  uint64_t codecValue = 0;
};

enum class FV_WriteResult : int32_t {
  // The frame is in the channel's current I-block.
  kTaken = 0,
  // A key frame found every I-block of the channel still on its way to the disk. Offer the same
  // frame again; a host that moves on instead loses the frames up to the next key frame.
  kBusy = 1,
  // The frame is lost and counted: it is too large, memory is short, writing has failed, the
  // channel has no dat to write to, or the key frame it belongs to was not taken. So are the frames
  // after it, up to the next key frame. A channel learns that it has no dat when an I-block finds
  // none (a kind-3 report says so, once); from then on each key frame asks for one again, or, while
  // a pre-record buffer is being written, each I-block once it is written after the buffer. A
  // shortage of memory is reported with kind 3 too, once until the channel takes a whole I-block.
  kDropped = 2,
  // The frame is invalid or the channel is closed. Nothing changed.
  kRefused = 3,
};

// An open channel. Its operations may be called from any thread, and stay safe to call after the
// recording service has stopped, which closes the channel.
class IChannelInput {
 public:
  // Never waits for queued data to reach the disk.
  virtual FV_WriteResult WriteFrame(const FV_Frame* frame) = 0;

  // While pre-recording, the channel keeps only its last "DefaultPreRecord" seconds, in a buffer; a
  // group of frames begun while recording is still recorded to its end. Switching it off hands
  // what is buffered to a worker thread that records it ahead of the frames that follow, and
  // returns without waiting for the disk; only switching off again before that worker is done
  // waits for it. Returns 1, or 0 when the channel is closed, no buffer can be had (the channel
  // keeps recording), the buffer cannot be handed over (its frames are lost, and the channel
  // records from now on) or, switching off again, the disk has finished nothing for 10 seconds
  // (the channel keeps pre-recording, and the switch may be tried again). Frames that the worker
  // loses are reported, and closing returns 0.
  virtual int SetPreRecording(int on) = 0;

 protected:
  ~IChannelInput() = default;
};

// Opens a channel that the running recording service was set up with and that is not open already.
// `cameraName` is UTF-8 of at most 143 bytes; null stands for none. `checksumMethod` is 0 none,
// 1 MD5, 2 CRC-32 or 3 XOR. `channelWord` is the host's own and is stored in every section.
// Returns null after a report when the channel cannot be opened.
FV_API IChannelInput* FV_OpenChannel(IFramevault* library, const ChannelKey* channel,
                                     uint32_t codec, const char* cameraName,
                                     uint32_t checksumMethod, uint32_t channelWord,
                                     int preRecording);

// Records the frames still held (a pre-record buffer is discarded), waits until they and a buffer
// handed over earlier are written and flushed, has the channel's dat closed and frees the handle,
// which no other thread may be using. Returns 1 when every frame that WriteFrame took while
// recording has reached the disk. Returns 0 when some were lost, also when the file writer failed
// or stopped before them, and when it finished nothing for 10 seconds (a disk that does not
// answer): the close then gives up waiting. The handle is freed either way. Null is accepted.
FV_API int FV_CloseChannel(IChannelInput* input);
