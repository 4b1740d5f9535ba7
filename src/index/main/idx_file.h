#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "format/idx_header.h"
#include "format/idx_item.h"
#include "format/idx_quarter_array.h"
#include "foundation/buffered_file.h"
#include "index/main/file_reach.h"
#include "index/query/idx_item.h"
#include "index/query/slot_pool.h"

namespace fv {

class CIdxItemArray;
class CZa4DwordArray;
class CZaNotify;

// Whether `next` can come right after `previous` in a channel's index.
constexpr bool IsNextSection(SectionKey previous, SectionKey next) {
  if (next.datId != previous.datId) return next.datId > previous.datId && next.sectionIdx == 0;
  return int64_t{next.sectionIdx} == int64_t{previous.sectionIdx} + 1;
}

// How ZaIdxFile::LoadItems ended.
struct ItemLoad {
  enum class Outcome { kLoaded, kOutOfMemory, kBrokenFile };

  Outcome outcome = Outcome::kLoaded;
  // Set when the array had no room for the whole range: the dat nearest to the loaded ones that
  // was left out.
  std::optional<uint64_t> boundary;
  uint64_t bytesRead = 0;
};

// What the index knows of one idx file. The members are ahead of the header on disk while
// `m_bDirty` is set. Nothing read from the file is trusted before it is checked. Has no lock.
struct ZaIdxFile {
  // These five work on a bare file, and leave the reason for a failure in its error codes.

  // Opens an existing idx file for reading and writing.
  static Result<ZaFilePtr> Open(std::string_view root, const ZaFileInfo& info, FilePools pools);

  // Both transfer the file's first IdxItemsPos(version) bytes; the write is a single one.
  [[nodiscard]] static bool ReadHeader(_ZaFile& file, Form version, IdxFileHeader& header,
                                       IdxQuarterArray& quarters);
  [[nodiscard]] static bool WriteHeader(_ZaFile& file, const IdxFileHeader& header,
                                        const IdxQuarterArray& quarters);

  // Writes one whole record and flushes it.
  [[nodiscard]] static bool WriteItem(_ZaFile& file, uint32_t position, const IdxItemHead& head,
                                      const CZa4DwordArray& iblockTable,
                                      const CZa4DwordArray& frameTable);

  // Replaces each table that is given by that of the record whose checked head is at `position`.
  // Returns the bytes read. When it fails and the file has no error code, a table had no room.
  [[nodiscard]] static std::optional<uint64_t> ReadTables(_ZaFile& file, uint32_t position,
                                                          const IdxItemHead& head,
                                                          CZa4DwordArray* iblockTable,
                                                          CZa4DwordArray* frameTable,
                                                          MutableByteView scratch);

  // Takes over what a checked header says.
  void Attach(const ZaFileInfo& info, const IdxFileHeader& header,
              CZaSlotPool::Ptr<IdxQuarterArray> quarters);

  // The header that describes the file as it stands in memory.
  IdxFileHeader CleanHeader(const FileIdentity& identity) const;

  bool HasItems() const { return m_space_pos > IdxItemsPos(m_version); }
  DatIdRange DatRange() const { return {m_minDatSeq, m_maxDatSeq}; }

  // Whether the quarter array is sound and agrees with the dat range and the space in use.
  [[nodiscard]] bool Verify(CZaNotify& hub) const;

  // Whether this file can hold such a record at `position`. `reason` is the section check's.
  [[nodiscard]] bool CheckHead(const IdxItemHead& head, uint32_t position, uint32_t& reason) const;

  IdxItem MakeItem(const IdxItemHead& head, uint32_t position) const;

  // The next two need the file open, and report why it is broken.

  // Replaces `items` by the file's items of the dats in `range`. An array takes whole chunks of
  // items until it has three dats; beyond that a forward load keeps the oldest dats and a backward
  // load the newest. A dat that began in the previous file comes without its first sections.
  [[nodiscard]] ItemLoad LoadItems(DatIdRange range, Direction direction, CIdxItemArray& items,
                                   CZaNotify& hub) const;

  // The item whose record follows that of `item`, which must not be the last. Empty when the file
  // is broken. Reads one head.
  [[nodiscard]] std::optional<IdxItem> FindNextItem(const IdxItem& item, CZaNotify& hub) const;

  void Dump(CZaNotify& hub) const;

  ZaFileInfo m_info;
  ZaFilePtr m_hFile;  // null while closed
  CZaSlotPool::Ptr<IdxQuarterArray> m_quarter_array;
  Form m_version = Form::kShort;
  bool m_bDirty = false;
  // Its day waits for the next set-up's repair, so its header stays marked dirty on disk.
  bool m_repairDue = false;
  // It shares its bytes with another name, and the volume had no room for a file of its own: it
  // stays as it is, and the day's later sections go into a further file.
  bool m_takesNoItems = false;
  uint32_t m_space_pos = IdxItemsPos(Form::kShort);
  uint32_t m_latest_item_size = 0;
  int32_t m_idx_group = 0;  // given by the last IdxGroupWalker
  uint32_t m_tick_latest_access = 0;
  uint64_t m_minDatSeq = 0;  // the range means nothing without items: dat 0 is a real dat
  uint64_t m_maxDatSeq = 0;
  FileReach m_reach;  // what the index has learnt of it so far
  // Dats that it lists and the storage has lost, ascending: each load leaves them out.
  std::vector<uint64_t> m_lostDats;
};

}  // namespace fv
