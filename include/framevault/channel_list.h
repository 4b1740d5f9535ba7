// Records that describe channels to the host.
#pragma once

#include <cstdint>

#include "framevault/time.h"
#include "framevault/types.h"

// The index that answers a list or a query.
enum IndexSource : uint32_t {
  kSourceMain = 0,           // the idx files of the recording service
  kSourceAutarky = 1,        // the autarky service's index, built from dat files alone
  kSourceConstellation = 2,  // the document database; needs the recording service
};

// What a source holds of one channel.
struct ChannelListRow {
  ChannelKey channel{};
  uint64_t oldestDatId = 0;
  uint64_t newestDatId = 0;
  _ZATIME oldestTime;  // the start of the oldest dat file
  _ZATIME newestTime;  // the start of the newest, whose footage runs on after it
  uint64_t bytes = 0;  // of all its dat files; the Constellation source gives that of one
};
static_assert(sizeof(ChannelListRow) == 72);

enum ChannelChangeKind : uint32_t {
  kChannelUnchanged = 0,
  kChannelAdded = 1,
  kChannelRemoved = 2,
  kChannelGroupChanged = 3,   // whether or not its limits changed too
  kChannelLimitsChanged = 4,  // its size limit or its time-span limit
};

// How a proposed configuration differs from the current one for one channel.
struct ChannelChange {
  ChannelKey channel{};
  ChannelChangeKind change = kChannelUnchanged;
};
static_assert(sizeof(ChannelChange) == 24);
