#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "framevault/types.h"
#include "storage/storage_services.h"

namespace fv {

// Whether, and how readily, a channel's files on a location are taken for other channels. "IRC"
// is a channel's retention condition: its size limit and its time-span limit.
enum class ChannelRecycleState {
  kNonIrc = 0,        // recorded in this group, without limits
  kIrc = 1,           // recorded in this group, with a limit
  kExtinct = 2,       // not recorded in this group: its files are free to be taken
  kUrgedExtinct = 3,  // not recorded in this group, but to be kept for a time
  kError = 4,         // the attributes contradict each other
};

struct RecycleAttributes {
  bool recording = false;     // configured for the location's group
  bool limited = false;       // recorded with a limit
  int32_t sizeLimitMB = 0;    // 0 for none
  int32_t timeSpanHours = 0;  // 0 for none
};

struct SeqEntry {
  int64_t timeMs = 0;
  uint64_t seq = 0;
};
using SeqBlockList = std::deque<SeqEntry>;

// A run of dats with one calendar day and one name form. A clock that was set back can make the
// same date appear again later.
struct DatDay {
  SeqBlockList entries;  // never empty, ascending by seq
  int64_t dateMs = 0;
  bool longName = false;
};

// What reading a channel's outermost dats found.
struct DatCheck {
  bool broken = false;  // the location needs repair
  // Of the newest sound dat; 0 when it has a short name or there is none.
  uint64_t hostServerId = 0;
  uint64_t seq = 0;
};

// What has become of a dat that a channel's idx file lists, as the tables of its location know it.
struct ListedDat {
  enum class Standing {
    kHeld,      // a file of the channel holds it, or the tables have no answer
    kReleased,  // it left the channel's tables as dats leave, oldest first: older than all held
    kMissing,   // no file of the channel holds it, although its turn to leave has not come
  };
  Standing standing = Standing::kHeld;
  // For kMissing: a file of another channel with its number. For kHeld: the channel's file, whose
  // start may differ from the listed one.
  std::optional<ZaFileInfo> heldAs;
};

// What one storage location holds of one channel. Dats enter at the new end and leave at the old
// end only. Every refusal is reported. Not thread-safe.
class ChannelRecord {
 public:
  ChannelRecord(const StorageServices& services, int location, std::string root,
                const ChannelKey& key);

  const ChannelKey& Key() const { return m_key; }
  int Location() const { return m_location; }
  ChannelRecycleState State() const { return m_state; }
  const RecycleAttributes& Attributes() const { return m_attributes; }
  // The channel's own key, unless it is a slave.
  const ChannelKey& Master() const { return m_master; }
  int DatCount() const { return m_datCount; }

  // A contradiction leaves the attributes as they were and the state kError.
  [[nodiscard]] bool SetAttribute(const RecycleAttributes& attributes,
                                  std::optional<ChannelKey> master = std::nullopt);

  // Refuses a dat that is not newer than all others, and a short name after long ones.
  [[nodiscard]] bool Accepts(const ZaFileInfo& dat) const;
  [[nodiscard]] bool AddDat(const ZaFileInfo& dat);
  std::optional<ZaFileInfo> PopOldest();

  std::optional<ZaFileInfo> GetOldest() const;
  std::optional<ZaFileInfo> GetNewest() const;
  std::optional<ZaFileInfo> FindDat(uint64_t seq) const;
  std::optional<ZaFileInfo> FindNewestBelow(uint64_t limit) const;
  std::optional<ZaFileInfo> FindOldestFrom(uint64_t seq) const;

  // Oldest first.
  const std::deque<DatDay>& Days() const { return m_days; }
  std::vector<ZaFileInfo> DayFiles(size_t day) const;

  // Reads head and tail of the dats from the newest down to the first sound one, and likewise up
  // from the oldest. The host-server registry learns the servers that those two name.
  DatCheck CheckDats() const;

  // Walks the whole record; dumps it to the log when it is inconsistent or `verbose` is set.
  [[nodiscard]] bool Check(bool verbose) const;

 private:
  ZaFileInfo DatOf(const DatDay& day, const SeqEntry& entry) const;
  bool CheckDat(const ZaFileInfo& dat, DatCheck& findings) const;
  bool CheckOrder() const;
  void Dump() const;

  StorageServices m_services;
  int m_location;
  std::string m_root;
  ChannelKey m_key;
  ChannelKey m_master;
  ChannelRecycleState m_state = ChannelRecycleState::kExtinct;
  RecycleAttributes m_attributes;
  std::deque<DatDay> m_days;
  int m_datCount = 0;
};

}  // namespace fv
