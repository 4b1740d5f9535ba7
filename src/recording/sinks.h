// What the write path needs of the components that come after it.
#pragma once

#include <string>

#include "foundation/chunked_buffer.h"
#include "framevault/types.h"
#include "recording/section_info.h"

namespace fv {

enum class HandOver {
  kAccepted,
  kQueueFull,   // the receiver's queue could not grow
  kNotRunning,  // the receiver takes nothing now
};

// A section that is in its dat, flushed, and will be listed in the dat's tail.
struct WrittenSection {
  SectionInfo info;
  PoolPtr<CZa4DwordArray> iblockTable;  // iblock_count + 1 IBlockEntry records
  PoolPtr<CZa4DwordArray> frameTable;   // frame_count FrameEntry records
};

// The index. Called on the file writer's thread, in the order of each channel's section numbers.
class SectionSink {
 public:
  // Anything but kAccepted stops the writer like a failed write.
  [[nodiscard]] virtual HandOver PostSection(WrittenSection section) = 0;

  // Told once a second, when "DataReceiverFlags" asks for it, whether the disks are falling behind.
  // Called on the receiver's thread.
  virtual void SetRecordingBusy(bool busy) = 0;

 protected:
  ~SectionSink() = default;
};

// The Constellation back end. Called on the file writer's thread, in Constellation mode only.
class FinishedDatSink {
 public:
  // Where the writer moves a closed dat before it posts it.
  [[nodiscard]] virtual std::string UploadFolder() const = 0;

  // `dat` still names the location that it was written in. A sink that answers kNotRunning has
  // reported that itself; the writer adds a report that names the dat.
  [[nodiscard]] virtual HandOver PostFinishedFile(const ZaFileInfo& dat) = 0;

 protected:
  ~FinishedDatSink() = default;
};

}  // namespace fv
