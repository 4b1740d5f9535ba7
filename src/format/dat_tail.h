#pragma once

// What closes a dat file: its tail and its header, both made from the sections' tail items.

#include <cstdint>
#include <span>
#include <vector>

#include "format/dat_records.h"

namespace fv {

// The TailSize(form, items.size()) bytes that end the file, digest included.
std::vector<uint8_t> BuildTail(Form form, std::span<const FILE_TAIL_ITEM> items,
                               const CameraName& cameraName, const FileIdentity& identity,
                               uint32_t fileStatus);

// There must be at least one item; they start on one day, in order.
DatHeader BuildDatHeader(Form form, std::span<const FILE_TAIL_ITEM> items);

// The excerpt of `item` in a dat whose first section starts at `firstStart`, on the same day.
DatHeaderEntry MakeDatHeaderEntry(const FILE_TAIL_ITEM& item, const _ZATIME& firstStart);

// The digest over the items and the summary, whose own digest is taken as zero. The short form
// covers the summary's core only.
Digest TailDigest(Form form, std::span<const FILE_TAIL_ITEM> items,
                  const TailSummaryExtended& summary);

}  // namespace fv
