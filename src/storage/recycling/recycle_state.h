#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/busy_markers.h"
#include "storage/recycling/dat_seq_list.h"
#include "storage/recycling/location_table.h"
#include "storage/recycling/recycle_ctrl.h"

namespace fv {

// The numbers of the next files. Each role counts on its own, and only upwards.
struct NextSeqs {
  uint64_t dat = 0;
  uint64_t idx = 0;
  uint64_t spare = 1;
};

// The channels' time-span cutoffs as of the last expiry, which queries read while recycling works.
// Thread-safe.
class PublishedCutoffs {
 public:
  void Publish(std::map<ChannelKey, _ZATIME> cutoffs) {
    const std::lock_guard lock(m_mutex);
    m_cutoffs.swap(cutoffs);
  }

  std::optional<_ZATIME> Find(const ChannelKey& channel) const {
    const std::lock_guard lock(m_mutex);
    const auto found = m_cutoffs.find(channel);
    if (found == m_cutoffs.end()) return std::nullopt;
    return found->second;
  }

 private:
  mutable std::mutex m_mutex;
  std::map<ChannelKey, _ZATIME> m_cutoffs;
};

// Everything that the recycle control knows from Start to Stop. Its parts work on this under its
// lock; they keep nothing themselves. Queries read a part of it under a lock of their own, which
// recycling takes only to change that part, never across a file call: the dats that the table
// holds, the channels, the locks and the cutoffs.
struct RecycleState {
  RecycleState(const RecycleServices& library, const RecyclePeers& peers,
               const RecycleConfig& config);

  // Null for a channel that is not recorded.
  const channel_info* FindChannelRow(const ChannelKey& channel) const;

  // The record under which a file becomes a spare. Spends a number.
  ZaFileInfo NewSpare(int location, const ChannelKey& channel);
  // Without a listing the numbers begin again, and a spare of an earlier run may hold the name.
  void ClearName(const ZaFileInfo& newSpare);

  // Empty when the file has no name or the path is too long.
  std::optional<std::string> PathOf(const ZaFileInfo& file);

  // Lets the watchdog see a file operation until the scope is left.
  BusyMarkers::Scope MarkBusy(int location) const;
  void CloseFile(int location, ZaFilePtr file) const;
  void DeleteFile(const ZaFileInfo& file);  // if it can

  // Whether a reader holds the dat, or its reuse was refused in the current request: it stays
  // whole, in the tables and in the index.
  bool IsHeldBack(const ZaFileInfo& dat) const {
    return lockedDats.Contains(dat) || refusedDats.contains(dat.seq);
  }
  // What a request may recycle: no dat that is held back, nor one behind an older dat of its
  // channel under another server id.
  SummaryFilter RecyclableDats() const;

  // Tells the index that the dat has left the tables. A failure is reported.
  enum class Retention { kOmit, kInclude };
  [[nodiscard]] bool PostDatRemoval(const ZaFileInfo& dat, Retention retention) const;

  const RecycleServices services;
  CZaNotify& hub;
  DatRemovalSink* const index;
  RepairRequestSink& repair;

  const std::vector<ZaLocationInfo> locations;
  const bool useRecord;
  bool listed = false;        // the tables began with what was on the disks
  uint64_t hostServerId = 0;  // the owner of files with short names
  std::map<ChannelKey, channel_info> channels;

  LocationTable table;
  DatSeqList lockedDats;
  std::set<uint64_t> refusedDats;  // in the current request
  ChannelKeyList indexedChannels;
  PublishedCutoffs cutoffs;

  NextSeqs next;
  uint32_t requestCounter = std::numeric_limits<uint32_t>::max();  // the first request is 0
};

}  // namespace fv
