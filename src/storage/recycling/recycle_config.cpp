#include "storage/recycling/recycle_config.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "foundation/locations.h"
#include "framevault/utilities.h"
#include "host/parameters.h"
#include "storage/recycling/recycle_reports.h"

namespace fv {
namespace {

constexpr int32_t kMaxRecycleCondition = 99;
constexpr const char* kRecordingRow = "recording";
constexpr const char* kLimitRow = "time-span-limit";

// Each check reports the first fault of its kind.
class ConfigValidator {
 public:
  ConfigValidator(CZaNotify& hub, const Parameters& parameters, const RecycleConfig& config)
      : m_hub(hub), m_parameters(parameters), m_config(config) {}

  bool Run() const {
    return CheckArguments() && CheckRoots() && CheckRootsDiffer() && CheckChannelGroups() &&
           CheckDistinct(m_config.channels, kRecordingRow) &&
           CheckIds(m_config.channels, kRecordingRow) && CheckRecycleConditions() &&
           CheckChannelLimits() && CheckIds(m_config.limits, kLimitRow) && CheckLimitHours() &&
           CheckDistinct(m_config.limits, kLimitRow) && CheckLimitsAreNotRecorded();
  }

 private:
  template <class... Args>
  bool Refuse(const ReportSite& site, const ErrorRow<Args...>& row,
              std::type_identity_t<Args>... arguments) const {
    m_hub.Error(site, row, arguments...);
    return false;
  }

  int32_t LocationCount() const { return static_cast<int32_t>(m_config.locations.size()); }
  const ZaLocationInfo& Location(int32_t i) const {
    return m_config.locations[static_cast<size_t>(i)];
  }
  std::u16string_view Root(int32_t i) const { return BoundedView(Location(i).path, kZaMaxPath); }

  bool CheckArguments() const {
    if (m_config.locations.empty()) {
      return Refuse(Here(kRecycleSource), errors::kInvalidParameter, "location_info");
    }
    if (!m_config.channels.empty() && !m_config.useRecord) {
      return Refuse(Here(kRecycleSource), errors::kInvalidParameter, "use_record");
    }
    for (const ZaLocationInfo& location : m_config.locations) {
      if (static_cast<int32_t>(location.groupId) < 0) {
        return Refuse(Here(kRecycleSource), errors::kInvalidParameter, "group_id");
      }
    }
    return true;
  }

  bool CheckRoots() const {
    for (int32_t i = 0; i < LocationCount(); ++i) {
      const std::u16string_view root = Root(i);
      if (root.empty() || root.size() >= kZaMaxPath) {
        return Refuse(Here(kRecycleSource), errors::kLocationPathLength, i,
                      static_cast<uint32_t>(root.size()));
      }
      if (root.back() == u'/' || root.back() == u'\\') {
        return Refuse(Here(kRecycleSource), errors::kLocationFormat, i, ToUtf8(root).c_str());
      }
    }
    return true;
  }

  bool CheckRootsDiffer() const {
    for (int32_t i = 0; i < LocationCount(); ++i) {
      for (int32_t k = i + 1; k < LocationCount(); ++k) {
        if (ZaIsIdenticalPath(Location(i).path, Location(k).path) != 0) {
          return Refuse(Here(kRecycleSource), errors::kDuplicateLocation, i,
                        ToUtf8(Root(i)).c_str(), k, ToUtf8(Root(k)).c_str());
        }
      }
    }
    return true;
  }

  bool CheckChannelGroups() const {
    for (const channel_info& row : m_config.channels) {
      if (std::ranges::count(m_config.locations, row.groupId, &ZaLocationInfo::groupId) == 0) {
        const ChannelKey& key = row.channel;
        return Refuse(Here(kRecycleSource), errors::kChannelGroup,
                      static_cast<int32_t>(row.groupId), key.serverId, key.deviceId, key.streamId);
      }
    }
    return true;
  }

  template <class Row>
  bool CheckDistinct(std::span<const Row> rows, const char* rowName) const {
    std::set<ChannelKey> seen;
    for (const Row& row : rows) {
      const ChannelKey& key = row.channel;
      if (!seen.insert(key).second) {
        return Refuse(Here(kRecycleSource), errors::kDuplicateChannel, rowName, rowName,
                      key.serverId, key.deviceId, key.streamId);
      }
    }
    return true;
  }

  template <class Row>
  bool CheckIds(std::span<const Row> rows, const char* rowName) const {
    for (const Row& row : rows) {
      const ChannelKey& key = row.channel;
      if (key.deviceId < 0 || key.streamId < 0) {
        return Refuse(Here(kRecycleSource), errors::kChannelDescription, rowName, key.serverId,
                      key.deviceId, key.streamId);
      }
    }
    return true;
  }

  bool CheckRecycleConditions() const {
    const int32_t minimum = m_parameters.MinRecycleCondition;
    for (int32_t i = 0; i < LocationCount(); ++i) {
      const auto condition = static_cast<int32_t>(Location(i).recycleCondition);
      if (condition < std::max(minimum, 0) || condition > kMaxRecycleCondition) {
        return Refuse(Here(kRecycleSource), errors::kRecycleCondition, i, ToUtf8(Root(i)).c_str(),
                      condition, minimum, kMaxRecycleCondition);
      }
    }
    return true;
  }

  bool CheckChannelLimits() const {
    for (const channel_info& row : m_config.channels) {
      const ChannelKey& key = row.channel;
      if (row.sizeLimitMb < 0) {
        return Refuse(Here(kRecycleSource), errors::kSizeLimitNotZero, kRecordingRow, key.serverId,
                      key.deviceId, key.streamId, row.sizeLimitMb);
      }
      if (row.sizeLimitMb > 0 && row.sizeLimitMb < m_parameters.MinSizeLimit_MB) {
        return Refuse(Here(kRecycleSource), errors::kSizeLimitTooSmall, kRecordingRow, key.serverId,
                      key.deviceId, key.streamId, row.sizeLimitMb, m_parameters.MinSizeLimit_MB);
      }
      if (row.timeSpanLimitHours < 0) {
        return Refuse(Here(kRecycleSource), errors::kTimeSpanLimitNotZero, kRecordingRow,
                      key.serverId, key.deviceId, key.streamId, row.timeSpanLimitHours);
      }
    }
    return true;
  }

  bool CheckLimitHours() const {
    for (const time_span_limit& row : m_config.limits) {
      const ChannelKey& key = row.channel;
      if (row.timeSpanLimitHours < 1) {
        return Refuse(Here(kRecycleSource), errors::kTimeSpanLimitNotPositive, kLimitRow,
                      key.serverId, key.deviceId, key.streamId, row.timeSpanLimitHours);
      }
    }
    return true;
  }

  bool CheckLimitsAreNotRecorded() const {
    for (const time_span_limit& row : m_config.limits) {
      const ChannelKey& key = row.channel;
      if (std::ranges::count(m_config.channels, key, &channel_info::channel) != 0) {
        return Refuse(Here(kRecycleSource), errors::kDuplicateChannel, kLimitRow, kRecordingRow,
                      key.serverId, key.deviceId, key.streamId);
      }
    }
    return true;
  }

  CZaNotify& m_hub;
  const Parameters& m_parameters;
  const RecycleConfig& m_config;
};

ChannelChangeKind Compare(const channel_info& current, const channel_info& proposed) {
  if (current.groupId != proposed.groupId) return kChannelGroupChanged;
  const bool sameLimits = current.sizeLimitMb == proposed.sizeLimitMb &&
                          current.timeSpanLimitHours == proposed.timeSpanLimitHours;
  return sameLimits ? kChannelUnchanged : kChannelLimitsChanged;
}

}  // namespace

bool ValidateConfig(CZaNotify& hub, const Parameters& parameters, const RecycleConfig& config) {
  return ConfigValidator(hub, parameters, config).Run();
}

ConfigurationDiff DiffConfig(const RecycleConfig& current, const RecycleConfig& proposed) {
  ConfigurationDiff diff;
  diff.locationsChanged = !SameLocationSets(current.locations, proposed.locations);
  if (diff.locationsChanged) return diff;

  std::map<ChannelKey, channel_info> unmatched;
  for (const channel_info& row : current.channels) unmatched.emplace(row.channel, row);
  for (const channel_info& row : proposed.channels) {
    const auto match = unmatched.extract(row.channel);
    diff.channels.push_back({row.channel, match ? Compare(match.mapped(), row) : kChannelAdded});
  }
  for (const auto& [channel, row] : unmatched) diff.channels.push_back({channel, kChannelRemoved});
  return diff;
}

}  // namespace fv
