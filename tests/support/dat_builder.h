#pragma once

// Dat files for tests. The builder lays out every byte by number and shares nothing with the
// library's writer or its record structs, so that each can judge the other.

#include <cstdint>
#include <string>
#include <vector>

#include "format/dat_records.h"
#include "framevault/types.h"

namespace fv::test {

// Host server 5 and target server 7, each with blocks of its own.
FileIdentity SampleIdentity();

// Dat `seq` of channel (7, 3, 1), begun at 2017-02-17 10:20:30.456. A short name has server id 0.
ZaFileInfo SampleDat(Form form = Form::kLong, uint64_t seq = 1);

struct SectionSpec {
  uint32_t startOffsetMs = 0;  // from the clock in the dat's name
  int iblocks = 3;
  int framesPerIBlock = 4;  // video frames; the first is the key frame
  uint32_t stepMs = 40;
  uint32_t packetSize = 100;  // a test packet's whole size, or a real frame's payload
  bool withAudio = false;     // one more packet at the end of each I-block
  uint32_t codec = FourCc("H264");
  ChecksumMethod method = ChecksumMethod::kMd5;
  uint32_t channelWord = 0;
};

// A real frame's payload is filled with the low byte of its number within the file.
class DatBuilder {
 public:
  explicit DatBuilder(const ZaFileInfo& dat = SampleDat(),
                      const FileIdentity& identity = SampleIdentity(),
                      std::string cameraName = "front door");

  DatBuilder& AddSection(const SectionSpec& recipe = {});
  // Copies of `recipe`, each starting one step behind the last frame before it.
  DatBuilder& AddSections(int count, SectionSpec recipe = {});

  const ZaFileInfo& Dat() const { return m_dat; }
  const std::vector<FILE_TAIL_ITEM>& Items() const { return m_items; }

  // The file up to the end of its last section, with the header still zero.
  const std::vector<uint8_t>& Body() const { return m_body; }
  std::vector<uint8_t> Header() const;
  std::vector<uint8_t> Tail() const;

  // These write a sparse 48 MiB file under the dat's name and return its path.
  std::string Write(const std::string& folder) const;
  // As a crash leaves it: no header, no tail, and zeros from `cutAt` on.
  std::string WriteUnclosed(const std::string& folder, size_t cutAt = SIZE_MAX) const;

 private:
  bool IsLong() const { return m_dat.category == ZaFileCategory::kDatLong; }
  std::vector<uint8_t> Packet(const SectionSpec& recipe, const _ZATIME& time, bool isKey,
                              bool isAudio);
  std::vector<uint8_t> SectionEnd(const FILE_TAIL_ITEM& item, size_t size) const;
  void AddIBlocksAndIndex(const SectionSpec& recipe, FILE_TAIL_ITEM& item);
  void AddTrailer(const SectionSpec& recipe, const FILE_TAIL_ITEM& item);

  ZaFileInfo m_dat;
  FileIdentity m_identity;
  std::string m_cameraName;
  std::vector<uint8_t> m_body;
  std::vector<FILE_TAIL_ITEM> m_items;
  uint64_t m_nextPacket = 0;
};

// Recompute digests in the image of a dat (for the tail, any bytes that end with it) after a test
// has changed what they cover. Positions that leave the file are ignored.
void ResignSection(MutableByteView image, Form form, const FILE_TAIL_ITEM& item);
void ResignTail(MutableByteView image, Form form);

}  // namespace fv::test
