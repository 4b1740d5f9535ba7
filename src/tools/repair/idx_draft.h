#pragma once

#include <cstdint>
#include <optional>

#include "format/idx_header.h"
#include "format/idx_item.h"
#include "format/idx_quarter_array.h"
#include "foundation/buffered_file.h"

namespace fv {

// The step at which writing to an idx file failed. Unless the item was refused, the reason is in
// the error codes of the idx file or, for a copy, of either file.
struct IdxFailure {
  enum class Step { kSetPos, kWrite, kFlush, kCopy, kNoRoom, kRefused };

  // A table on its way from a dat to the idx file.
  struct Copy {
    uint32_t sourcePos = 0;
    uint32_t length = 0;
    uint32_t targetPos = 0;
  };

  Step step;
  Copy copy{};
};

// The new contents of an idx file. Items are written as they come, while the header and the quarter
// array grow in memory; the file must be marked dirty, and stays so until Commit, or beyond.
class IdxDraft {
 public:
  // The first item will be at `position`, behind a record of `previousSize` bytes that is dropped.
  IdxDraft(ZaFilePtr file, const ZaFileInfo& idx, const FileIdentity& identity, uint32_t position,
           uint32_t previousSize);

  // Takes in the item that already lies at the end position. False when it is of another day, or
  // goes back in time or in the order of dats.
  [[nodiscard]] bool Keep(const IdxItemHead& head);

  // Writes the item of one of a dat's verified sections at the end position.
  [[nodiscard]] std::optional<IdxFailure> Append(_ZaFile& datFile, const ZaFileInfo& dat,
                                                 int32_t sectionIndex,
                                                 const FILE_TAIL_ITEM& section);

  // Writes the header and the quarter array, behind all items. The header is clean unless the file
  // is to keep its mark: its day then waits for another repair.
  [[nodiscard]] std::optional<IdxFailure> Commit(bool keepMark = false);

  // Whether the section fits, and starts no earlier than the last item.
  bool CanTake(const FILE_TAIL_ITEM& section) const;

  bool HasItems() const { return m_header.latestItemSize != 0; }
  uint32_t EndPos() const { return m_header.spacePos; }
  uint64_t NewestDatSeq() const { return m_header.maxDatSeq; }
  _ZaFile& File() const { return *m_file; }

 private:
  bool HasRoomFor(const FILE_TAIL_ITEM& section) const;

  ZaFilePtr m_file;
  IdxFileHeader m_header;
  IdxQuarterArray m_quarters;
  uint32_t m_previousSize;
};

}  // namespace fv
