#pragma once

#include <cstdint>
#include <optional>

#include "index/query/idx_item_array.h"

namespace fv {

class IQueryIndex;

// Walks the items of a channel, in one direction, during one operation. They
// come from the index's resident oldest and newest arrays and from the query's
// own middle array, which the cursor reloads whenever it walks off all three.
// After a failure, which it logs, it gives no more items.
class CZaQueryCursor {
 public:
  // `recorded` is the channel's range of dat ids; `middle` is cut down to it.
  CZaQueryCursor(IQueryIndex& index, DatIdRange recorded, CIdxItemArray& middle, SectionKey start);

  // The first call gives the start item; each further one its neighbour.
  std::optional<IdxItem> Step(Direction direction);
  std::optional<IdxItem> Next() { return Step(Direction::kForward); }

  // The start item, for a caller that stood on it before. In place of the first Step.
  std::optional<IdxItem> Reload(Direction direction);

 private:
  bool CheckRanges() const;
  bool Seek();
  bool Advance(Direction direction);
  bool StandOn(const CIdxItemArray* array, std::optional<int32_t> index);
  bool LoadMiddle(Direction direction);
  bool LoadAndFind(Direction direction);

  IQueryIndex& m_index;
  const DatIdRange m_recorded;
  const CIdxItemArray* const m_oldest;  // null when there is none, or it is empty
  const CIdxItemArray* const m_newest;
  CIdxItemArray& m_middle;
  CZaNotify& m_hub;

  SectionKey m_position;
  const CIdxItemArray* m_array = nullptr;  // holds the position, at m_itemIndex; null before a load
  int32_t m_itemIndex = 0;
  bool m_includeCurrent = true;
  bool m_valid = true;
};

}  // namespace fv
