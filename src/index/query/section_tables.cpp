#include "index/query/section_tables.h"

#include "format/dat_records.h"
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

}  // namespace fv
