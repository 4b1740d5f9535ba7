// CIdxItemArray::Merge: the ordered union of several arrays, as a window around one dat.

#include <vector>

#include "index/query/idx_item_array.h"
#include "index/query/reports.h"

namespace fv {
namespace {

// Hands out the items of several ordered arrays in key order.
class MergedItems {
 public:
  explicit MergedItems(std::span<const CIdxItemArray* const> sources) {
    for (const CIdxItemArray* source : sources) m_readers.push_back({source, 0});
  }

  // Null at the end. An item that is in several sources comes once from each.
  const IdxItem* PickNext() {
    Reader* first = nullptr;
    for (Reader& reader : m_readers) {
      if (reader.next == reader.source->Count()) continue;
      if (first == nullptr || IdxItemLess(reader.Item(), first->Item())) first = &reader;
    }
    return first != nullptr ? &first->source->ItemAt(first->next++) : nullptr;
  }

 private:
  struct Reader {
    const IdxItem& Item() const { return source->ItemAt(next); }
    const CIdxItemArray* source;
    int32_t next;
  };
  std::vector<Reader> m_readers;
};

// Whether a full window has slid as far as it should, given the item that would come next.
bool IsWindowInPlace(const CIdxItemArray& window, const IdxItem& next, Direction direction,
                     uint64_t datId) {
  return direction == Direction::kForward ? window.First().datId >= datId : next.datId > datId;
}

bool MergeWindow(CIdxItemArray& window, std::span<const CIdxItemArray* const> sources,
                 Direction direction, uint64_t datId) {
  MergedItems items(sources);
  while (const IdxItem* item = items.PickNext()) {
    if (!window.IsEmpty() && IdxItemSame(*item, window.Last())) {
      if (IdxItemsClash(*item, window.Last())) return false;
      continue;
    }
    if (window.IsFull()) {
      if (IsWindowInPlace(window, *item, direction, datId)) {
        window.RemoveTailFrom(item->datId);
        break;
      }
      window.RemoveHeadKey();
    }
    if (!window.Append(*item)) return false;
  }
  const int32_t end = window.EndOfKey(datId);
  return end > 0 && window.ItemAt(end - 1).datId == datId;
}

}  // namespace

bool CIdxItemArray::Merge(std::span<const CIdxItemArray* const> sources, Direction direction,
                          uint64_t datId) {
  std::vector<const CIdxItemArray*> inputs = {this};
  inputs.insert(inputs.end(), sources.begin(), sources.end());
  CIdxItemArray window(m_storage, m_chdef);
  if (!MergeWindow(window, inputs, direction, datId)) {
    m_storage.hub->Notify(Here(kItemArrayFileId));
    return false;
  }

  Swap(window);
  if (CheckContinuity("merge", kItemArrayFileId)) return true;
  Dump(DumpForm::kShort, "this", 0, kItemArrayFileId);
  window.Dump(DumpForm::kShort, "dest", 0, kItemArrayFileId);
  int position = 0;
  for (const CIdxItemArray* source : sources) {
    source->Dump(DumpForm::kShort, "srcs", position++, kItemArrayFileId);
  }
  m_storage.hub->Notify(Here(kItemArrayFileId));
  return false;
}

}  // namespace fv
