#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "format/dat_records.h"
#include "framevault/types.h"
#include "verify/findings.h"

namespace fv {

class DatFile;
struct DatTail;

// Walks the image of a whole dat file from its first section on, trusting neither header nor tail.
// An object makes one walk.
class DatImage {
 public:
  // `dat` is the file's parsed name. The image must outlive the object.
  DatImage(MutableByteView image, const ZaFileInfo& dat);

  // Checks that the walk finds exactly the sections that the checked tail lists. Data that differs
  // from its digest only clears `dataIntact`.
  [[nodiscard]] std::optional<Findings> CollectFrames(const DatTail& tail);

  // Keeps the leading sound sections and what can be salvaged of the next, which is signed with
  // `salvageMethod`, and gives them a header and a tail. Gives the number kept; with none, nothing
  // is written. Empty when a write fails. The file is not to be used afterwards.
  [[nodiscard]] std::optional<int32_t> Repair(DatFile& file, ChecksumMethod salvageMethod,
                                              const FileIdentity& identity);

 private:
  // How much of a section proved sound.
  enum class Reached { kNothing, kIBlocks, kIndexBlock, kTrailer };

  // Leading I-blocks of a section, summed wide enough for any header.
  struct IBlockRun {
    uint64_t iblocks = 0;
    uint64_t frames = 0;
    uint64_t dataBytes = 0;
  };

  Reached ExamineSection();
  bool CheckSectionHead();
  bool ParseFrames(IBlockRun& run) const;
  bool IsIBlockSound(const IBlockHeader& header, uint64_t dataPos,
                     std::optional<_ZATIME>& lastPacketTime) const;
  bool PlaceIBlocks(const IBlockRun& run);
  bool CheckFrameIndex();
  bool CheckTrailer() const;
  bool CompareTailItem(FILE_TAIL_ITEM listed) const;
  bool CheckSummary(const TailSummary& summary) const;
  void NextSection();
  bool SalvageSection(DatFile& file, Reached reached, ChecksumMethod method);
  bool WriteHeaderAndTail(DatFile& file, const FileIdentity& identity) const;

  // True when the range leaves room for a tail that lists the current section too.
  bool Fits(uint64_t pos, uint64_t size) const;

  MutableByteView m_image;
  ZaFileInfo m_dat;
  Form m_form;
  CameraName m_cameraName{};               // the first section's
  std::vector<FILE_TAIL_ITEM> m_accepted;  // the sections behind us
  FILE_TAIL_ITEM m_current;                // filled in as the examination proceeds
};

}  // namespace fv
