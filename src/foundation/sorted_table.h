#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "framevault/types.h"

namespace fv {

// Rows with unique keys, in ascending order. Inserting or erasing moves the later rows, so
// pointers into the table last only until it changes. Has no lock.
template <class Key, class Value>
class SortedTable {
 public:
  struct Row {
    Key key;
    Value value;
  };

  // Null when the key is absent.
  Value* Find(const Key& key) { return ValueAt(LowerBound(key), key); }
  const Value* Find(const Key& key) const { return const_cast<SortedTable*>(this)->Find(key); }
  bool Contains(const Key& key) const { return Find(key) != nullptr; }

  // Null, with nothing changed, when the key is present.
  Value* Insert(const Key& key, Value value = Value()) {
    const size_t index = LowerBound(key);
    if (ValueAt(index, key) != nullptr) return nullptr;
    return &m_rows.insert(m_rows.begin() + index, Row{key, std::move(value)})->value;
  }

  Value& FindOrInsert(const Key& key) {
    Value* found = Find(key);
    return found != nullptr ? *found : *Insert(key);
  }

  // False when the key is absent.
  bool Erase(const Key& key) {
    const size_t index = LowerBound(key);
    if (ValueAt(index, key) == nullptr) return false;
    m_rows.erase(m_rows.begin() + index);
    return true;
  }

  void Clear() { m_rows.clear(); }
  size_t Size() const { return m_rows.size(); }
  bool IsEmpty() const { return m_rows.empty(); }

  auto begin() { return m_rows.begin(); }
  auto end() { return m_rows.end(); }
  auto begin() const { return m_rows.begin(); }
  auto end() const { return m_rows.end(); }

 private:
  // The position of the first row whose key is not below `key`; Size() when there is none.
  size_t LowerBound(const Key& key) const {
    const auto isBelow = [&](const Row& row) { return row.key < key; };
    return std::partition_point(m_rows.begin(), m_rows.end(), isBelow) - m_rows.begin();
  }

  Value* ValueAt(size_t index, const Key& key) {
    return index < m_rows.size() && m_rows[index].key == key ? &m_rows[index].value : nullptr;
  }

  std::vector<Row> m_rows;
};

template <class Value>
using ChannelTable = SortedTable<ChannelKey, Value>;

// From an old server id to the current one.
class SortedU64Map : public SortedTable<uint64_t, uint64_t> {
 public:
  // An id that is no alias stands for itself.
  uint64_t Lookup(uint64_t key) const {
    const uint64_t* value = Find(key);
    return value != nullptr ? *value : key;
  }
};

}  // namespace fv
