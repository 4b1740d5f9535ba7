/*
 * Gives the recycling tests a fixed present, short ways to describe dats, idx files and spares,
 * and a fixture that puts such files on disk. A test adds locations and channels and places files,
 * then calls Start, and after that records through RecordDat.
 */
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "foundation/time.h"
#include "support/dat_builder.h"
#include "support/storage_fixture.h"

namespace fv::test {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

inline constexpr _ZATIME kNow{2024, 5, 10, 12, 0, 0, 0};
inline constexpr _ZATIME kToday{2024, 5, 10, 0, 0, 0, 0};

inline _ZATIME HoursAgo(int hours) { return ZaTimeApplySpan64(kNow, -hours * kMsPerHour); }
inline ChannelKey Camera(int32_t deviceId) { return {kLocalServerId, deviceId, 0}; }

inline ZaFileInfo Dat(uint64_t seq, const ChannelKey& channel, const _ZATIME& time = kNow,
                      int location = 0) {
  return {location, ZaFileCategory::kDatLong, seq, time, channel};
}

// An idx file stands for a whole day, so pass a time without hours. It is put on location 0.
inline ZaFileInfo Idx(uint64_t seq, const ChannelKey& channel, const _ZATIME& day = kToday) {
  return {0, ZaFileCategory::kIdxLong, seq, day, channel};
}

// A spare belongs to no channel and no day, so both stay empty.
inline ZaFileInfo Spare(uint64_t seq, int location = 0) {
  return {location, ZaFileCategory::kSpare64, seq, {}, {}};
}

struct RecyclingFixture : StorageFixture {
  void PlaceDats(const ChannelKey& channel, uint64_t firstSeq, int count,
                 const _ZATIME& time = kNow) const {
    // Numbers rise from firstSeq while the time stays the same, so the number alone tells their
    // order.
    for (int i = 0; i < count; ++i) Place(Dat(firstSeq + i, channel, time));
  }

  // A day of dats whose newest is sound, so that a set-up sends it to no repair when it has an idx
  // file too.
  void PlaceSoundDay(const ChannelKey& channel, uint64_t firstSeq, int count, const _ZATIME& time,
                     std::optional<uint64_t> idxSeq) const {
    PlaceDats(channel, firstSeq, count, time);
    const FileIdentity identity{kLocalServerId, channel.serverId, MakeServerBlocks(kLocalServerId),
                                MakeServerBlocks(channel.serverId)};
    // Written over the last dat just placed, so count must be at least 1. From 10 with a count of
    // 3, dats 10 and 11 stay as placed and 12 becomes sound.
    DatBuilder(Dat(firstSeq + count - 1, channel, time), identity).AddSection().Write(Root());
    if (idxSeq) Place(Idx(*idxSeq, channel, ZaTimeGetPureDate(time)));
  }

  // Takes the channel's next dat, which must be given, and closes it.
  ZaFileInfo RecordDat(const ChannelKey& channel) {
    return recycle.PrepareDatFile(kNow, channel, /*longName=*/true).value().info;
  }
};

}  // namespace fv::test
