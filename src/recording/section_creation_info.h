#pragma once

#include <cstdint>
#include <optional>

#include "format/dat_records.h"
#include "recording/iblock.h"

namespace fv {

// What a channel writes into each of its sections.
struct SectionLabel {
  CameraName camera_name{};
  ChecksumMethod checksumMethod = ChecksumMethod::kNone;
  uint32_t channelWord = 0;
};

// Describes an I-block well enough to begin a section with it and, while it is pre-recorded, says
// where its bytes are: its data, and then its frame entries.
struct SectionCreationInfo : IBlockDescription {
  SectionCreationInfo(const ZaIBlock& iblock, const SectionLabel& channelLabel)
      : IBlockDescription(iblock),
        label(channelLabel),
        dataSize(static_cast<uint32_t>(iblock.data.Size())) {}

  uint32_t IndexSize() const { return frameCount * uint32_t{sizeof(FrameEntry)}; }
  uint32_t StoredSize() const { return dataSize + IndexSize(); }

  SectionLabel label;
  uint32_t dataSize;
  std::optional<ZaFileInfo> store;  // once spilled from the ring
  uint32_t offset = 0;              // in the store, else in the ring
};

}  // namespace fv
