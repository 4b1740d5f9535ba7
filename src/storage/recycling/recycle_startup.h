// What the recycle control does while the recording service is being set up.
#pragma once

#include <memory>
#include <span>

#include "storage/recycling/recycle_state.h"

namespace fv {

// Compacts the spares, builds the tables for a valid configuration and resumes the sequence numbers
// above `saved`. Null after a report. Needs no lock: nobody else sees the state yet.
[[nodiscard]] std::unique_ptr<RecycleState> BuildRecycleState(const RecycleServices& services,
                                                              const RecyclePeers& peers,
                                                              const RecycleConfig& config,
                                                              CZaFileHolderSet* holders,
                                                              const SeqState& saved);

// Posts one repair for each day that has a broken idx file, and withdraws the day's idx files from
// the listing.
[[nodiscard]] bool PostIdxRepairs(RecycleState& state, CZaFileHolderSet& holders,
                                  std::span<const ZaFileInfo> brokenIdx);

// Does nothing outside Constellation mode. Never call it under the recycle lock: a query takes that
// lock while it holds the controller's.
[[nodiscard]] bool SetConstellationLimits(const RecycleServices& services,
                                          const RecyclePeers& peers,
                                          std::span<const channel_info> channels,
                                          std::span<const time_span_limit> limits);

}  // namespace fv
