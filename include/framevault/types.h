// The records that name channels, storage locations and files, and the callbacks that carry them.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>

#include "framevault/export.h"
#include "framevault/time.h"

// The longest path, in characters with its terminating zero. A longer one is refused, never cut.
inline constexpr int kZaMaxPath = 260;

// One stream of one camera, as recorded by one server.
struct ChannelKey {
  uint64_t serverId = 0;
  int32_t deviceId = 0;
  int32_t streamId = 0;

  friend auto operator<=>(const ChannelKey&, const ChannelKey&) = default;
};
static_assert(sizeof(ChannelKey) == 16);

// A folder that holds recordings.
struct ZaLocationInfo {
  uint32_t groupId = 0;           // a channel records only to the locations of its group
  ZaChar path[kZaMaxPath] = {};   // zero-terminated; '/' and '\' both separate
  uint32_t recycleCondition = 0;  // percent of the volume to keep free
};
static_assert(sizeof(ZaLocationInfo) == 528 && offsetof(ZaLocationInfo, recycleCondition) == 524);

// The host's own label for a location, such as its volume's UUID. It is handed back unchanged,
// and printed as text when that location's disk blocks.
struct ZaLocationRecord {
  ZaChar text[32] = {};
};
static_assert(sizeof(ZaLocationRecord) == 64);

// A channel that is being recorded.
struct channel_info {
  uint32_t groupId = 0;
  uint32_t reserved = 0;
  ChannelKey channel;
  int32_t sizeLimitMb = 0;         // 0: none
  int32_t timeSpanLimitHours = 0;  // 0: none
};
static_assert(sizeof(channel_info) == 32 && offsetof(channel_info, channel) == 8);

// A channel that is no longer recorded, and for how long its files are kept.
struct time_span_limit {
  ChannelKey channel;
  int32_t timeSpanLimitHours = 0;
  uint32_t reserved = 0;
};
static_assert(sizeof(time_span_limit) == 24);

// The role of a storage file and the form of its name.
enum class ZaFileCategory : uint32_t {
  kDatShort = 0,
  kDatLong = 1,
  kSpare32 = 2,  // a 32-bit sequence number
  kSpare64 = 3,
  kIdxShort = 4,
  kIdxLong = 5,
};

// A storage file: where it lies and what its name says.
struct ZaFileInfo {
  int32_t locationID = 0;  // index into the service's locations
  ZaFileCategory category = ZaFileCategory::kDatShort;
  uint64_t seq = 0;  // only grows: the oldest file has the smallest
  _ZATIME clock;
  ChannelKey chdef;

  friend bool operator==(const ZaFileInfo&, const ZaFileInfo&) = default;
};
static_assert(sizeof(ZaFileInfo) == 48 && offsetof(ZaFileInfo, clock) == 16);

// What a report means to the host.
enum class ZaNotifyKind : uint32_t {
  kLogOnly = 0,  // never delivered
  kReport = 1,
  kWarning = 2,  // sets the sticky warning flag
  kError = 3,    // sets the sticky error flag; typically a failing disk
  kIBlockTooLarge = 4,
  kThrottled = 5,  // delivered at most once a minute
  kConstellationRecycle = 6,
  kPreRecordControl = 7,
  kFreeSpace = 8,
  kIBlockMisaligned = 10,
  kChannelLimit = 11,  // delivered at most once an hour
  kInconsistentServers = 12,
  kSlowWrite = 13,
  kBackEndError = 14,
  kBackEndCongestion = 15,
};

// Receives reports. `kind` is a ZaNotifyKind; `code` names the reporting site as
// (source-file id << 16) | line, the two numbers that begin the report's line in log 0.
using ZaNotifyCallback = void (*)(uint32_t kind, uint32_t code, void* context1, void* context2);

// Receives each dat file once it is complete and closed.
using ZaFileCallback = void (*)(const ZaChar* path, const ZaFileInfo* file, void* context1,
                                void* context2);
