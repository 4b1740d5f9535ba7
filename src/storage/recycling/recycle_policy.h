#pragma once

#include <optional>

#include "foundation/irc_set.h"
#include "storage/recycling/recycle_state.h"

namespace fv {

enum class FileSource {
  kNewFile,
  kSpare,          // the first of the location's list
  kOldDat,         // recycled
  kReservedSpare,  // the channel's own on the location; for idx files only
};

struct SourceChoice {
  int location = 0;
  FileSource source = FileSource::kNewFile;
  ZaFileInfo oldDat{};  // for kOldDat
};

// Decides where the next file comes from: a spare or free room while there is any, and then the
// recording that is least likely to be missed. It changes no table and touches no file. Each choice
// first asks the group's volumes for their room, and is empty when there is nothing to take.
class RecyclePolicy {
 public:
  explicit RecyclePolicy(RecycleState& state) : m_state(state) {}

  // For a dat that begins at `time`. Tells the hub whether the channel gets what its limits
  // promise.
  std::optional<SourceChoice> ChooseFileSource(const channel_info& row, const _ZATIME& time);

  // For a store file, which no limit of the channel counts.
  std::optional<SourceChoice> ChooseStoreSource(uint32_t groupId);

  // For the spare that is to become an idx file on that very location.
  struct IdxRequest {
    ChannelKey channel;
    int location = 0;
    _ZATIME day;                     // of the file
    bool mayRecycle = true;          // else it is a spare or a new file, never a dat
    std::optional<uint64_t> forDat;  // whose section asks for the file; it and later dats stay
  };
  std::optional<SourceChoice> ChooseIdxSpareSource(const IdxRequest& request);

  void ReportIrcFulfilled(const ChannelKey& channel, uint32_t line = __builtin_LINE()) const;

 private:
  std::optional<SourceChoice> ChooseWithinLimits(const channel_info& row, const _ZATIME& time);
  std::optional<SourceChoice> ChooseWithoutLimits(uint32_t groupId) const;
  std::optional<SourceChoice> PickLocation(uint32_t groupId) const;
  SummaryFilter IdxFilter(const IdxRequest& request) const;
  int ProtectedFileCount() const;
  void ReportIrcUnfulfilled(IrcInsert insert, const channel_info& row, const OwnLimits& own,
                            uint32_t line = __builtin_LINE()) const;

  RecycleState& m_state;
};

}  // namespace fv
