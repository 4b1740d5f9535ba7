/*
 * Walks section by section through three arrays that may overlap: the index's oldest and newest
 * items and the query's own middle array. The constructor checks that the arrays fit the recorded
 * range and looks for the start item among them, but leaves any loading to the first step, when
 * the direction is known. Later steps move within the current array, change to another that
 * reaches further, or reload the middle one from the position. StandOn moves m_array, m_itemIndex
 * and m_position together. Reaching the end of the range or failing a load clears m_valid, and no
 * step gives an item after that.
 */
#include "index/query/query_cursor.h"

#include "index/query/query_index.h"
#include "index/query/reports.h"

namespace fv {
namespace {

// Treats an empty array like a missing one, so that a null check is enough before First() and
// Last().
const CIdxItemArray* UnlessEmpty(const CIdxItemArray* array) {
  return array != nullptr && !array->IsEmpty() ? array : nullptr;
}

std::optional<int32_t> FindNeighbour(const CIdxItemArray& array, SectionKey key,
                                     Direction direction) {
  return direction == Direction::kForward ? array.FindNext(key) : array.FindPrev(key);
}

uint64_t EndOf(DatIdRange range, Direction direction) {
  return direction == Direction::kForward ? range.last : range.first;
}

// Whether the array holds the dat and another one beyond it.
bool ReachesPast(const CIdxItemArray* array, uint64_t datId, Direction direction) {
  // For an array of dats 5 to 9, dat 7 passes both ways, while dat 9 passes only backward, as 9 is
  // the forward end.
  return array != nullptr && array->ContainsKey(datId) &&
         EndOf(array->KeyRange(), direction) != datId;
}

void LogArrayRange(CZaNotify& hub, const char* name, const CIdxItemArray* array) {
  const ReportSite site = Here(kCursorFileId, NotifyKind::kLogOnly);
  hub.Notify(site, "%s_cache_item_count = %d", name, array != nullptr ? array->Count() : 0);
  if (array == nullptr) return;
  hub.Notify(site, "%s_cache_item = %" PRIu64 " -> %" PRIu64, name, array->First().datId,
             array->Last().datId);
}

}  // namespace

// Clipping comes before Seek, which may take an index into the middle array. When the ranges
// disagree Seek is skipped and the cursor starts out invalid.
CZaQueryCursor::CZaQueryCursor(IQueryIndex& index, DatIdRange recorded, CIdxItemArray& middle,
                               SectionKey start)
    : m_index(index),
      m_recorded(recorded),
      m_oldest(UnlessEmpty(index.GetOldestItems())),
      m_newest(UnlessEmpty(index.GetNewestItems())),
      m_middle(middle),
      m_hub(*middle.Storage().hub),
      m_position(start) {
  m_middle.ClipToRange(m_recorded);
  m_valid = CheckRanges() && Seek();
}

// The first call on a start item already found skips both branches and returns that item. From
// index 3 going forward, successive calls give items 3, 4 and 5.
std::optional<IdxItem> CZaQueryCursor::Step(Direction direction) {
  if (m_valid && m_array == nullptr) {
    m_valid = LoadAndFind(direction);
  } else if (m_valid && !m_includeCurrent) {
    m_valid = Advance(direction);
  }
  // Cleared only after the load, because LoadAndFind reads it to choose between the position
  // itself and its neighbour.
  m_includeCurrent = false;
  // Must precede ItemAt: after a failed load m_array can still point to the middle array, which
  // has been emptied.
  if (!m_valid) return std::nullopt;
  return m_array->ItemAt(m_itemIndex);
}

std::optional<IdxItem> CZaQueryCursor::Reload(Direction direction) {
  if (!m_valid || !m_recorded.Contains(m_position.datId)) return std::nullopt;
  if (m_array == nullptr) {
    if (!LoadMiddle(direction)) {
      m_hub.Notify(Here(kCursorFileId), "%" PRIu64 " %" PRIu64 " %" PRIu64 " %d", m_position.datId,
                   m_recorded.first, m_recorded.last, static_cast<int>(direction));
      m_valid = false;
    } else {
      // This sets m_array, so the Step below returns the item without a second load. If the
      // section is gone, Step gives nothing.
      m_valid = StandOn(&m_middle, m_middle.Find(m_position));
    }
  }
  return Step(direction);
}

bool CZaQueryCursor::CheckRanges() const {
  // With 5 to 40 recorded, an oldest array of 5 to 12 and a newest one of 30 to 40 agree; a newest
  // one ending at 39 does not.
  const bool oldestAgrees = m_oldest == nullptr || (m_oldest->First().datId == m_recorded.first &&
                                                    m_oldest->Last().datId <= m_recorded.last);
  const bool newestAgrees = m_newest == nullptr || (m_newest->First().datId >= m_recorded.first &&
                                                    m_newest->Last().datId == m_recorded.last);
  if (oldestAgrees && newestAgrees) return true;

  m_hub.Notify(Here(kCursorFileId, NotifyKind::kLogOnly), "m_oldest_dat_id = %" PRIu64,
               m_recorded.first);
  m_hub.Notify(Here(kCursorFileId, NotifyKind::kLogOnly), "m_newest_dat_id = %" PRIu64,
               m_recorded.last);
  LogArrayRange(m_hub, "oldest", m_oldest);
  LogArrayRange(m_hub, "middle", UnlessEmpty(&m_middle));
  LogArrayRange(m_hub, "newest", m_newest);
  return false;
}

// A resident array that holds the dat but not the section fails the seek at once, with no reload.
// The same miss in the middle array only empties it. True with m_array still null means that the
// first step has to load.
bool CZaQueryCursor::Seek() {
  for (const CIdxItemArray* resident : {m_oldest, m_newest}) {
    if (resident != nullptr && resident->ContainsKey(m_position.datId)) {
      return StandOn(resident, resident->Find(m_position));
    }
  }
  // The middle array is only a copy, perhaps of a dat that has grown since.
  if (m_middle.ContainsKey(m_position.datId) && !StandOn(&m_middle, m_middle.Find(m_position))) {
    m_middle.Reset();
  }
  return true;
}

bool CZaQueryCursor::Advance(Direction direction) {
  const bool forward = direction == Direction::kForward;
  const int32_t next = m_itemIndex + (forward ? 1 : -1);
  if (next >= 0 && next < m_array->Count()) return StandOn(m_array, next);

  // At the first dat going backward, or the last going forward, the walk normally ends here,
  // without a log entry.
  if (m_position.datId == EndOf(m_recorded, direction)) {
    // The newest dat may have grown since the middle array was loaded.
    if (!forward || m_array != &m_middle || m_newest == nullptr) return false;
    const auto grown = m_newest->FindNext(m_position);
    return grown && StandOn(m_newest, grown);
  }

  // Saves a load where the arrays overlap: leaving an oldest array of dats 1 to 10 forward, a
  // middle array of 8 to 30 carries on from dat 10. A section missing there is logged, and the
  // search goes on below.
  if (ReachesPast(&m_middle, m_position.datId, direction) &&
      StandOn(&m_middle, FindNeighbour(m_middle, m_position, direction))) {
    return true;
  }
  const CIdxItemArray* ahead = forward ? m_newest : m_oldest;
  if (ReachesPast(ahead, m_position.datId, direction)) {
    return StandOn(ahead, FindNeighbour(*ahead, m_position, direction));
  }
  return LoadAndFind(direction);
}

// Moves to the item, or logs the position as lost from that array.
bool CZaQueryCursor::StandOn(const CIdxItemArray* array, std::optional<int32_t> index) {
  if (!index) {
    const char* name = array == m_oldest ? "oldest" : array == m_newest ? "newest" : "middle";
    m_hub.Notify(Here(kCursorFileId, NotifyKind::kLogOnly), "lost item(%s): %s (%" PRIu64 " %d)",
                 name, ToString(m_middle.Channel()).c_str(), m_position.datId,
                 m_position.sectionIdx);
    return false;
  }
  m_array = array;
  m_itemIndex = *index;
  m_position = array->ItemAt(*index).Key();
  return true;
}

bool CZaQueryCursor::LoadMiddle(Direction direction) {
  // The cursor may be standing on this array. The position survives as a key in m_position, from
  // which the new array is built.
  m_middle.Reset();
  if (!m_index.BuildCache(m_position.datId, direction, CacheUse::kUse, m_middle, nullptr)) {
    m_middle.Reset();
    return false;
  }
  // A cached array can still hold dats that have left the index.
  m_middle.ClipToRange(m_recorded);
  return true;
}

bool CZaQueryCursor::LoadAndFind(Direction direction) {
  if (!m_recorded.Contains(m_position.datId)) return false;
  if (!LoadMiddle(direction)) {
    m_hub.Notify(Here(kCursorFileId), "%" PRIu64, m_position.datId);
    return false;
  }
  return StandOn(&m_middle, m_includeCurrent ? m_middle.Find(m_position)
                                             : FindNeighbour(m_middle, m_position, direction));
}

}  // namespace fv
