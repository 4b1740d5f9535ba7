#pragma once

#include "index/query/idx_item.h"

namespace fv {

class CZa4DwordArray;
class DatReader;

// Replaces each table that is given with that of the item's section, from the index block in its
// dat: the I-block table with its closing row, and the frame table.
[[nodiscard]] bool ReadSectionTables(const DatReader& reader, const IdxItem& item,
                                     CZa4DwordArray* iblockTable, CZa4DwordArray* frameTable);

}  // namespace fv
