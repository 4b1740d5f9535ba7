// From what an index holds of a section to what the host is given.
#pragma once

#include "format/idx_item.h"
#include "foundation/bytes.h"
#include "framevault/query.h"
#include "index/query/idx_item.h"

namespace fv {

class CZa4DwordArray;

OverviewRecord MakeOverviewRecord(const IdxItem& item);

SectionInfoRow MakeSectionInfoRow(const IdxItem& item, const IdxItemHead& head);

// Fills `out` with IBlockTableRows from a stored table that has one row more. False when an I-block
// is smaller than its header.
[[nodiscard]] bool ConvertIBlockTable(const CZa4DwordArray& stored, Form form, MutableByteView out);

}  // namespace fv
