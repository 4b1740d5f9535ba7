#pragma once

#include <optional>

#include "storage/recycling/file_maker.h"
#include "storage/recycling/recycle_policy.h"

namespace fv {

// Serves the three requests for a file that CRecycleCtrl describes. Each draws its file's number
// once and then tries source after source. That ends, since every attempt uses one up.
class FileRequests {
 public:
  explicit FileRequests(RecycleState& state) : m_state(state), m_policy(state), m_maker(state) {}

  std::optional<IssuedFile> PrepareDatFile(const _ZATIME& time, const ChannelKey& channel,
                                           bool longName);
  std::optional<IssuedFile> AllocateStoreFile(const ChannelKey& channel);
  std::optional<IssuedFile> RequestIdxFile(const _ZATIME& day, const ChannelKey& channel,
                                           int location, bool longName, bool mayRecycle,
                                           std::optional<uint64_t> forDat,
                                           std::optional<uint64_t> seq);

 private:
  bool HasReservedSpare(const ChannelKey& channel, int location);
  bool MayIndexOn(const ChannelKey& channel, int location, bool mayRecycle);
  bool EnsureReservedSpare(const ZaFileInfo& idx, bool mayRecycle, std::optional<uint64_t> forDat);
  bool ReserveIdxSpare(const ChannelKey& channel, const SourceChoice& choice);
  std::nullopt_t Fail(uint32_t line = __builtin_LINE()) const;
  std::nullopt_t FailWithoutSource(const ChannelKey& channel,
                                   uint32_t line = __builtin_LINE()) const;

  RecycleState& m_state;
  RecyclePolicy m_policy;
  FileMaker m_maker;
};

}  // namespace fv
