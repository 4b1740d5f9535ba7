#pragma once

// The records of a dat file and the arithmetic that places them; docs/file_formats.md has the map.
// A default-constructed record holds its markers and constants and is otherwise zero.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "format/codec.h"
#include "format/form.h"
#include "format/server_blocks.h"
#include "foundation/buffered_file.h"
#include "foundation/checksum.h"
#include "framevault/time.h"

namespace fv {

// Every record, and every boundary inside a section, is a multiple of this.
inline constexpr uint32_t kDatAlignment = 16;

constexpr uint64_t Align16(uint64_t bytes) { return RoundUp(bytes, kDatAlignment); }

using Marker = std::array<uint32_t, 4>;
inline constexpr Marker kLeader = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
inline constexpr Marker kCloser = {0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE};
inline constexpr uint32_t kIBlockMagic = 0xFEFEFEFE;

// Values of a section's `status` and a summary's `file_status`.
inline constexpr uint32_t kStatusSound = 0;
inline constexpr uint32_t kStatusDiscarded = 1;  // left out of the tail; never a file's status
inline constexpr uint32_t kStatusRepaired = 2;
inline constexpr uint32_t kMaxStatus = 3;

// Zero-terminated and zero-padded 8-bit text.
using CameraName = std::array<char, 144>;

// Cuts the text at its first zero byte, or where the terminator needs the room.
CameraName MakeCameraName(std::string_view text);

// The words that a section's record and its trailer have in common.
struct SectionDescription {
  Form extended = Form::kShort;
  uint32_t codec = 0;
  uint32_t flags = 0;
  uint32_t status = 0;
  uint64_t dat_seq = 0;
  uint64_t reserved0 = 0;
  _ZATIME start_clock;
  int32_t deviceId = 0;
  int32_t streamId = 0;
  uint32_t channelWord = 0;
  uint32_t reserved1 = 0;
};
static_assert(sizeof(SectionDescription) == 64);
static_assert(offsetof(SectionDescription, start_clock) == 32);

// Opens a section.
struct SectionRecord {
  Marker leader = kLeader;
  SectionDescription section;
  CameraName camera_name{};
  std::array<uint8_t, 80> reserved{};
  Marker closer = kCloser;
};
static_assert(sizeof(SectionRecord) == 320);
static_assert(offsetof(SectionRecord, camera_name) == 80);

// Precedes each I-block's data. Short-form dats store only the first 16 bytes. As constructed it is
// the end marker that follows a section's last I-block.
struct IBlockHeader {
  uint32_t magic = kIBlockMagic;
  int32_t frameCount = 0;
  uint32_t offsetMs = 0;  // from the section's start
  uint32_t dataSize = 0;
  uint32_t extended = 0;    // 1
  uint32_t headerWord = 0;  // payload size: a multiple of 16, at most dataSize
  uint32_t datSeqLow = 0;
  uint32_t reserved = 0;

  bool operator==(const IBlockHeader&) const = default;
};
static_assert(sizeof(IBlockHeader) == 32);

// A row of a section's I-block table. One more row, {0, offset of the end marker, 0, 0}, ends it.
struct IBlockEntry {
  uint32_t offsetMs = 0;    // from the section's start
  uint32_t dataOffset = 0;  // from the section's first I-block header to this one
  uint32_t entryWord1 = 0;  // the OR of its frames' flags
  uint32_t entryWord2 = 0;  // the largest of its frames' values

  bool operator==(const IBlockEntry&) const = default;
};
static_assert(sizeof(IBlockEntry) == 16);

// A row of a section's frame table. Audio has no rows.
struct FrameEntry {
  uint32_t isKey = 0;   // 1 on the first frame of each I-block, else 0
  uint32_t stepMs = 0;  // since the previous frame
  uint32_t flags = 0;
  uint32_t value = 0;

  bool operator==(const FrameEntry&) const = default;
};
static_assert(sizeof(FrameEntry) == 16);

// Ends a section.
struct SectionTrailer {
  Marker leader = kLeader;
  SectionDescription section;
  CameraName camera_name{};
  int32_t iblock_count = 0;
  uint32_t duration = 0;  // ms
  int32_t frame_count = 0;
  std::array<uint8_t, 52> reserved0{};
  Digest recordDigest{};  // long form only
  uint64_t reserved1 = 0;
  ChecksumMethod recordChecksumMethod = ChecksumMethod::kMd5;  // none in the short form
  ChecksumMethod checksumMethod = ChecksumMethod::kNone;
  Digest sectionDigest{};
  Marker closer = kCloser;
};
static_assert(sizeof(SectionTrailer) == 352);
static_assert(offsetof(SectionTrailer, iblock_count) == 224);
static_assert(offsetof(SectionTrailer, recordDigest) == 288);
static_assert(offsetof(SectionTrailer, recordChecksumMethod) == 312);
static_assert(offsetof(SectionTrailer, sectionDigest) == 320);

// Describes and locates one section: a row of the dat's tail, repeated in the idx file.
struct FILE_TAIL_ITEM {
  Form extended = Form::kShort;
  uint32_t codec = 0;
  uint32_t flags = 0;
  uint32_t status = 0;
  uint64_t dat_seq = 0;
  uint64_t reserved0 = 0;
  _ZATIME start_clock;
  int32_t deviceId = 0;
  int32_t streamId = 0;
  uint32_t channelWord = 0;
  uint32_t cameraNameChanged = 0;  // 0 or 1
  int32_t iblock_count = 0;
  uint32_t duration = 0;  // ms
  int32_t frame_count = 0;
  std::array<uint8_t, 20> reserved1{};
  uint32_t record_pos = 0;
  uint32_t iblock_pos = 0;       // the first I-block header
  uint32_t iblock_info_pos = 0;  // the index block
  uint32_t trailer_pos = 0;

  bool operator==(const FILE_TAIL_ITEM&) const = default;
};
static_assert(sizeof(FILE_TAIL_ITEM) == 112);
static_assert(offsetof(FILE_TAIL_ITEM, start_clock) == 32);
static_assert(offsetof(FILE_TAIL_ITEM, iblock_count) == 64);
static_assert(offsetof(FILE_TAIL_ITEM, record_pos) == 96);

// The whole summary of a short-form dat, and the end of a long-form one's.
struct TailSummary {
  CameraName camera_name{};
  ServerBlocks target;
  Digest tailDigest{};
  int32_t section_count = 0;
  ChecksumMethod file_encrypt_mode = ChecksumMethod::kNone;  // of the tail digest: always MD5
  uint32_t file_status = 0;
  uint32_t reserved = 0;
};
static_assert(sizeof(TailSummary) == 384);
static_assert(offsetof(TailSummary, tailDigest) == 352);

inline constexpr uint32_t kSummaryKind = 1;
inline constexpr std::array<char, 16> kSummaryConstant = {'F', 'r', 'a', 'm', 'e', 'v', 'a', 'u',
                                                          'l', 't', '.', 't', 'a', 'i', 'l', '1'};

struct TailSummaryExtended {
  uint32_t kind = kSummaryKind;
  std::array<uint8_t, 60> reserved{};
  std::array<char, 16> constant = kSummaryConstant;
  uint64_t hostServerId = 0;
  uint64_t targetServerId = 0;
  ServerBlocks host;
  TailSummary core;
};
static_assert(sizeof(TailSummaryExtended) == 688);
static_assert(offsetof(TailSummaryExtended, hostServerId) == 80);
static_assert(offsetof(TailSummaryExtended, core) == 304);

// An excerpt of a section's tail item.
struct DatHeaderEntry {
  uint32_t offsetMs = 0;  // from the first section's start
  uint32_t channelWord = 0;
  int32_t iblock_count = 0;
  uint32_t duration = 0;
  int32_t frame_count = 0;
  uint32_t iblock_pos = 0;
  uint32_t iblock_info_pos = 0;
  uint32_t reserved = 0;

  bool operator==(const DatHeaderEntry&) const = default;
};
static_assert(sizeof(DatHeaderEntry) == 32);

inline constexpr int32_t kMaxDatHeaderEntries = 15;

// Starts the file. It is written last: a dat whose header is still zero was never closed.
struct DatHeader {
  int32_t section_count = 0;
  int32_t entryCount = 0;
  uint32_t reserved0 = 0;
  Form extended = Form::kShort;
  std::array<uint8_t, 16> reserved1{};
  std::array<DatHeaderEntry, kMaxDatHeaderEntries> entries{};
};
static_assert(sizeof(DatHeader) == 512);
static_assert(offsetof(DatHeader, entries) == 32);

inline constexpr uint32_t kFirstSectionPos = sizeof(DatHeader);

constexpr uint32_t IBlockHeaderSize(Form form) {
  return form == Form::kLong ? sizeof(IBlockHeader) : offsetof(IBlockHeader, extended);
}

constexpr ChecksumMethod RecordChecksumMethod(Form form) {
  return form == Form::kLong ? ChecksumMethod::kMd5 : ChecksumMethod::kNone;
}

// The I-blocks with their headers, and the end marker.
constexpr uint64_t SectionBodySize(Form form, uint64_t dataBytes, uint64_t iblockCount) {
  return Align16(dataBytes) + (iblockCount + 1) * IBlockHeaderSize(form);
}

// The index block is: leader, I-block table, closer, leader, frame table, closer.
inline constexpr uint32_t kIBlockTableOffset = sizeof(Marker);

constexpr uint64_t IBlockTableSize(uint64_t iblockCount) {
  return (iblockCount + 1) * sizeof(IBlockEntry);
}

constexpr uint64_t FrameTableOffset(uint64_t iblockCount) {
  return kIBlockTableOffset + IBlockTableSize(iblockCount) + 2 * sizeof(Marker);
}

constexpr uint64_t IndexBlockSize(uint64_t iblockCount, uint64_t frameCount) {
  return FrameTableOffset(iblockCount) + frameCount * sizeof(FrameEntry) + sizeof(Marker);
}

// From the record to the end of the trailer.
constexpr uint64_t SectionSize(Form form, uint64_t dataBytes, uint64_t iblockCount,
                               uint64_t frameCount) {
  return sizeof(SectionRecord) + SectionBodySize(form, dataBytes, iblockCount) +
         IndexBlockSize(iblockCount, frameCount) + sizeof(SectionTrailer);
}

constexpr uint32_t SummarySize(Form form) {
  return form == Form::kLong ? sizeof(TailSummaryExtended) : sizeof(TailSummary);
}

// The tail is: leader, one item per section, summary, closer. It ends where the file ends.
constexpr int64_t TailSize(Form form, int64_t sectionCount) {
  return sectionCount * int64_t{sizeof(FILE_TAIL_ITEM)} + SummarySize(form) +
         int64_t{2 * sizeof(Marker)};
}

// Negative when no file could hold that many items.
constexpr int64_t TailPos(Form form, int64_t sectionCount) {
  return kStorageFileSize - TailSize(form, sectionCount);
}

constexpr uint32_t SummaryPos(Form form) {
  return kStorageFileSize - sizeof(Marker) - SummarySize(form);
}

// The largest section that a dat of `sectionCount` sections can still take at `nextSectionPos`,
// leaving room for its tail item. Negative when not even that item fits.
constexpr int64_t SectionRoom(Form form, int64_t sectionCount, int64_t nextSectionPos) {
  return TailPos(form, sectionCount + 1) - nextSectionPos;
}
static_assert(SectionRoom(Form::kLong, 0, kFirstSectionPos) == 0x2FFFAC0);
static_assert(SectionRoom(Form::kShort, 0, kFirstSectionPos) == 0x2FFFBF0);

// Sets the item's other three positions from `record_pos`, its form and counts, and the sum of its
// I-blocks' data sizes. The section must fit the file.
void PlaceSection(FILE_TAIL_ITEM& item, uint32_t dataBytes);

// The record of the section that the item describes; its counts and positions are not used.
SectionRecord SectionRecordInit(const FILE_TAIL_ITEM& item, const CameraName& cameraName);

// The trailer of the section that the item describes, with both digests still zero.
SectionTrailer SectionTrailerInit(const FILE_TAIL_ITEM& item, const CameraName& cameraName,
                                  ChecksumMethod checksumMethod);

// Store the first IBlockHeaderSize(form) bytes of it.
constexpr IBlockHeader MakeIBlockHeader(int32_t frameCount, uint32_t offsetMs, uint32_t dataSize,
                                        uint32_t headerWord, uint64_t datSeq) {
  return {.frameCount = frameCount,
          .offsetMs = offsetMs,
          .dataSize = dataSize,
          .extended = 1,
          .headerWord = headerWord,
          .datSeqLow = static_cast<uint32_t>(datSeq)};
}

// The long form's digest over both ends of a section. The trailer must hold its section digest; its
// record digest is taken as zero.
Digest RecordDigest(const SectionRecord& record, const SectionTrailer& trailer);

}  // namespace fv
