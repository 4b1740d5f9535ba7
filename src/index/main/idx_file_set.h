#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "foundation/pool_ptr.h"
#include "index/main/idx_file.h"

namespace fv {

// Idx files in the order of their sequence numbers, which is the order of their creation. Valid
// until the set changes.
using IdxFileGroup = std::span<ZaIdxFile* const>;

// The smallest and the largest dat of some files, of which there is at least one.
DatIdRange DatRangeOf(IdxFileGroup files);

// Owns the idx file records of one channel, and shows them all together or by location.
class IdxFileSet {
 public:
  // Null, after a report, when the set has a file of that number already.
  ZaIdxFile* Insert(PoolPtr<ZaIdxFile> file, CZaNotify& hub);
  // The record goes back to its pool. Does nothing for an unknown number.
  void Remove(uint64_t idxSeq);

  ZaIdxFile* Find(uint64_t idxSeq) const;
  IdxFileGroup Primary() const { return m_primary; }
  IdxFileGroup GetGroup(int32_t location) const;
  bool IsEmpty() const { return m_primary.empty(); }

 private:
  std::map<uint64_t, PoolPtr<ZaIdxFile>> m_records;
  std::vector<ZaIdxFile*> m_primary;
  std::map<int32_t, std::vector<ZaIdxFile*>> m_groups;
};

}  // namespace fv
