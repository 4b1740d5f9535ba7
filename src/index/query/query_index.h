#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "format/idx_item.h"
#include "framevault/types.h"
#include "index/query/idx_item.h"

namespace fv {

class CIdxItemArray;
class CZa4DwordArray;

enum class CacheUse { kBypass, kUse };

struct DatSelection {
  DatIdRange matching;  // the dats that reach into a time range
  DatIdRange recorded;  // all of the channel's; contains `matching`
};

// The recordings of one channel, whichever index holds them. It takes no lock:
// its controller calls it from one thread at a time. A failed operation leaves
// it usable. The dats of every index lie directly in their location's root.
//
// Where `brokenFile` is given, an index that finds one of its own files
// unreadable or inconsistent copies that file's record there.
class IQueryIndex {
 public:
  virtual ~IQueryIndex() = default;

  // The locations that the items' `locationIdx` refers to. No path for an index out of range.
  virtual int32_t GetLocationCount() const = 0;
  virtual std::optional<std::string> GetLocationPath(int32_t location) const = 0;

  // Empties `dest` and fills it with whole dats: forward from `datId` on,
  // backward up to it, as many as the index cares to load. On success `dest` is
  // continuous and, unless empty, begins or ends with that dat.
  [[nodiscard]] virtual bool BuildCache(uint64_t datId, Direction direction, CacheUse cacheUse,
                                        CIdxItemArray& dest, ZaFileInfo* brokenFile) = 0;

  // The resident items of the oldest and of the newest dats; null or empty when there are none.
  virtual const CIdxItemArray* GetOldestItems() const = 0;
  virtual const CIdxItemArray* GetNewestItems() const = 0;

  // Empty when nothing is recorded.
  virtual std::optional<DatIdRange> GetOldestNewestDatId() = 0;

  // The form of the file that lists the dat; empty when none does.
  virtual std::optional<Form> GetFileVersion(uint64_t datId) = 0;

  // Empty when no dat reaches into [begin, end], or begin is later than end.
  virtual std::optional<DatSelection> CalcDatIdRange(const _ZATIME& begin, const _ZATIME& end) = 0;

  // Reads the head of the item's section and checks it against the item. Each
  // table that is given is replaced: the I-block table with its closing row, and
  // the frame table.
  [[nodiscard]] virtual bool ReadSectionInfo(const IdxItem& item, IdxItemHead& head,
                                             CZa4DwordArray* iblockTable,
                                             CZa4DwordArray* frameTable,
                                             ZaFileInfo* brokenFile) = 0;

  // Whether anything is recorded in [begin, end], at the index's own granularity.
  virtual bool HasRecord(const _ZATIME& begin, const _ZATIME& end) = 0;

  // The item's tables, as ReadSectionInfo gave them, break the rules of a sound section or
  // disagree with what its dat holds: the index's own file that they came from is broken. An index
  // that takes its tables from the dats themselves has no such file.
  virtual void ReportContradiction(const IdxItem& /*item*/) {}
};

}  // namespace fv
