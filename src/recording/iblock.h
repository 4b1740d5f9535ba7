#pragma once

#include <cstdint>
#include <optional>

#include "format/dat_records.h"
#include "foundation/chunked_buffer.h"
#include "framevault/types.h"

namespace fv {

class CZaCyclicBuffer;
class CZaNotify;
struct _ZaFile;
struct InputFrame;
struct SectionCreationInfo;

// Everything about an I-block but its bytes.
struct IBlockDescription {
  ChannelKey channel;
  uint64_t streamWord = 0;
  Form extended = Form::kLong;
  uint32_t codec = 0;
  uint32_t flags = 0;
  uint32_t status = kStatusSound;
  _ZATIME start;       // of the key frame
  _ZATIME lastPacket;  // of the last frame in its data, audio included
  uint32_t entryWord1 = 0;
  uint32_t entryWord2 = 0;
  uint32_t durationMs = 0;  // the sum of the steps of the frames after the key frame
  uint32_t frameCount = 0;  // video only
  uint32_t headerWord = 0;
};

struct IBlockCapacity {
  size_t dataBytes = 0;
  size_t frames = 0;
};

// Where the bytes of a pre-recorded I-block are read from: `store` if it was spilled, else `ring`.
struct PreRecordSource {
  const CZaCyclicBuffer& ring;
  _ZaFile* store;
  MutableByteView readBuffer;
};

// A key frame and the frames that follow it: the unit in which a recording is buffered, written
// and read. One user at a time.
struct ZaIBlock : IBlockDescription {
  ZaIBlock(CZaBlockAllocator& allocator, const IBlockCapacity& limits);

  // Adds a whole frame or nothing: false when memory is short or the I-block would outgrow its
  // capacity or a dat. `stepMs` is the frame's distance from the previous video frame.
  [[nodiscard]] bool Append(const InputFrame& frame, uint32_t stepMs);
  // Whether the frame would stay within its capacity and a dat, so that only memory can refuse it.
  bool HasRoomFor(const InputFrame& frame, uint32_t stepMs) const;

  // What it costs in a section: its header, its data and its rows in the two tables.
  uint64_t GetWrittenSize() const;
  // Whether a dat that holds nothing else has room for it.
  bool FitsFreshDat() const;

  // Becomes the buffered I-block that `info` describes. Failures are reported.
  [[nodiscard]] bool LoadFromPreRecord(CZaNotify& hub, const SectionCreationInfo& info,
                                       const PreRecordSource& source);

  // Forgets its frames and keeps their memory.
  void Clear();
  void ReleaseUnusedChunks();

  const IBlockCapacity capacity;
  CZa4DwordArray frameIndex;  // a FrameEntry per video frame
  CZaBuf data;                // a multiple of 16 bytes

 private:
  void RollBack(size_t dataSize);
  bool LoadFromStore(CZaNotify& hub, const SectionCreationInfo& info,
                     const PreRecordSource& source);
  bool LoadFromRing(CZaNotify& hub, const SectionCreationInfo& info, const CZaCyclicBuffer& ring);
};

}  // namespace fv
