#include "index/query/section_tables.h"

#include "format/dat_records.h"
#include "format/section_table_rules.h"
#include "foundation/chunked_buffer.h"
#include "index/query/read_file_cache.h"

namespace fv {

bool ReadSectionTables(const DatReader& reader, const IdxItem& item, CZa4DwordArray* iblockTable,
                       CZa4DwordArray* frameTable) {
  const auto read = [&](uint64_t offset, uint64_t size, CZa4DwordArray* table) {
    if (table == nullptr) return true;
    table->Clear();
    return reader.CopyTo(static_cast<int64_t>(item.iblockInfoPos + offset),
                         static_cast<int64_t>(size), *table);
  };
  return read(kIBlockTableOffset, IBlockTableSize(item.iblockCount), iblockTable) &&
         read(FrameTableOffset(item.iblockCount), item.frameCount * sizeof(FrameEntry), frameTable);
}

bool TablesKeepRules(const IdxItem& item, const CZa4DwordArray* iblockTable,
                     const CZa4DwordArray* frameTable) {
  if (iblockTable == nullptr) return true;
  const auto iblockCount = static_cast<int32_t>(item.iblockCount);
  const auto frameCount = static_cast<int32_t>(item.frameCount);
  const auto iblock = [&](int32_t i) {
    return iblockTable->EntryAt<IBlockEntry>(static_cast<size_t>(i));
  };
  const auto frame = [&](int32_t i) {
    return frameTable->EntryAt<FrameEntry>(static_cast<size_t>(i));
  };
  if (iblockTable->EntryCount() != uint64_t{item.iblockCount} + 1 ||
      !IsIBlockTableValid(item.DatForm(), iblockCount, int64_t{item.iblockInfoPos} - item.iblockPos,
                          iblock)) {
    return false;
  }
  return frameTable == nullptr || (frameTable->EntryCount() == item.frameCount &&
                                   HasOneKeyFramePerIBlock(iblockCount, frameCount, frame) &&
                                   FramesMatchIBlocks(iblockCount, frameCount, iblock, frame,
                                                      [](int32_t, int32_t) { return true; }));
}

}  // namespace fv
