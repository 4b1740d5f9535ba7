#pragma once

#include "index/query/idx_item.h"

namespace fv {

class CZa4DwordArray;
class DatReader;

// Replaces each table that is given with that of the item's section, from the index block in its
// dat: the I-block table with its closing row, and the frame table.
[[nodiscard]] bool ReadSectionTables(const DatReader& reader, const IdxItem& item,
                                     CZa4DwordArray* iblockTable, CZa4DwordArray* frameTable);

// Whether the tables that are given, each of the item's size, keep the rules of a sound section,
// among themselves and with the item. The frame table is judged with the I-block table only.
[[nodiscard]] bool TablesKeepRules(const IdxItem& item, const CZa4DwordArray* iblockTable,
                                   const CZa4DwordArray* frameTable);

}  // namespace fv
