#pragma once

#include <span>
#include <vector>

#include "framevault/channel_list.h"
#include "framevault/types.h"

namespace fv {

class CZaNotify;
struct Parameters;

// Where the host wants what recorded, and for how long. Locations with the same group id form a
// group; a channel's files go to its group only, and only that group's files are recycled for it.
struct RecycleConfig {
  std::span<const ZaLocationInfo> locations;
  std::span<const channel_info> channels;
  std::span<const time_span_limit> limits;  // of channels that are no longer recorded
  bool useRecord = false;
};

struct ConfigurationDiff {
  bool locationsChanged = true;
  // Empty when the locations changed. Otherwise the proposed channels in their order, and then the
  // removed ones by key.
  std::vector<ChannelChange> channels;
};

// Reports the first fault as an error.
[[nodiscard]] bool ValidateConfig(CZaNotify& hub, const Parameters& parameters,
                                  const RecycleConfig& config);

// The order of the locations makes no difference. The limit rows are not compared.
ConfigurationDiff DiffConfig(const RecycleConfig& current, const RecycleConfig& proposed);

}  // namespace fv
