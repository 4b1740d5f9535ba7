/*
 * Checks how a recycling set-up is judged: whether its rows are sound, and how it differs from the
 * one that is running. The first test takes a valid set of rows, spoils one thing at a time and
 * expects ValidateConfig to fail with a given index and text in the hub's last error. The second
 * starts a storage and has CompareConfiguration hold a proposal against it.
 */
#include <algorithm>
#include <functional>

#include "storage/recycling/recycling_fixture.h"

namespace fv::test {
namespace {

struct Rows {
  RecycleConfig View() const { return {locations, channels, limits, useRecord}; }

  // The rows sit on the edges of what is accepted: recycle conditions 1 and 99, a size limit of
  // exactly 500, a time-span limit of one hour, and 0 where a recorded channel has no limit.
  std::vector<ZaLocationInfo> locations = {MakeLocation("/rec/a", 0, 1),
                                           MakeLocation("/rec/b", 3, 99)};
  std::vector<channel_info> channels = {{0, 0, Camera(1), 500, 0}, {3, 0, Camera(2), 0, 24}};
  std::vector<time_span_limit> limits = {{Camera(3), 1}, {Camera(4), 1}};
  bool useRecord = true;
};

// "/rec/b" has six characters, so writing path[6] replaces its terminator and gives a trailing
// backslash. Filling the whole array leaves no terminator, and the length is told as 260.
TEST(ValidateConfig, NamesTheFault) {
  const struct {
    std::function<void(Rows&)> spoil;
    // The error index. It does not suffice to tell the faults apart, as 16 and 17 each stand for
    // several, so the text is compared too.
    uint32_t row;
    const char* text;
  } cases[] = {
      {[](Rows& r) { r.locations.clear(); }, 1, "location_info"},
      {[](Rows& r) { r.useRecord = false; }, 1, "use_record"},
      {[](Rows& r) { r.locations[1].groupId = UINT32_MAX; }, 1, "group_id"},
      {[](Rows& r) { r.locations[1].path[0] = 0; }, 12, "(id = 1) is invalid (0)"},
      {[](Rows& r) { std::ranges::fill(r.locations[0].path, u'x'); }, 12, "is invalid (260)"},
      {[](Rows& r) { r.locations[1].path[6] = u'\\'; }, 13, "(id = 1, /rec/b\\)"},
      {[](Rows& r) { r.locations[1] = MakeLocation("/rec\\a"); }, 14, "(id = 0, /rec/a), (id = 1"},
      {[](Rows& r) { r.channels[1].groupId = 2; }, 15, "group id(2) of channel (7 2 0)"},
      {[](Rows& r) { r.channels[1].channel = Camera(1); }, 16, "recording vs. recording (7 1 0)"},
      {[](Rows& r) { r.channels[1].channel.streamId = -1; }, 17, "invalid recording channel"},
      {[](Rows& r) { r.locations[0].recycleCondition = 0; }, 18, "0 (1 - 99)"},
      {[](Rows& r) { r.locations[1].recycleCondition = 100; }, 18, "100 (1 - 99)"},
      {[](Rows& r) { r.channels[0].sizeLimitMb = 499; }, 19, "499 (>= 500)"},
      {[](Rows& r) { r.channels[0].sizeLimitMb = -1; }, 20, "(7 1 0): -1"},
      {[](Rows& r) { r.channels[1].timeSpanLimitHours = -1; }, 22, "(7 2 0): -1"},
      {[](Rows& r) { r.limits[1].channel = Camera(-1); }, 17, "invalid time-span-limit channel"},
      {[](Rows& r) { r.limits[1].timeSpanLimitHours = 0; }, 21, "(7 4 0): 0"},
      {[](Rows& r) { r.limits[1].channel = Camera(3); }, 16, "limit vs. time-span-limit"},
      {[](Rows& r) { r.limits[1].channel = Camera(2); }, 16, "limit vs. recording (7 2 0)"},
  };
  CZaNotify hub;
  ASSERT_TRUE(ValidateConfig(hub, {}, Rows().View()));
  for (const auto& fault : cases) {
    // Fresh rows for each fault, so that a failure cannot stem from the case before.
    Rows rows;
    fault.spoil(rows);
    EXPECT_FALSE(ValidateConfig(hub, {}, rows.View())) << fault.text;
    EXPECT_EQ(hub.GetLastError().index, fault.row) << fault.text;
    EXPECT_THAT(hub.GetLastError().text, HasSubstr(fault.text));
  }
}

MATCHER_P2(Changed, device, change, "") {
  return arg.channel == Camera(device) && arg.change == change;
}

TEST(CompareConfiguration, ListsTheProposedChannelsAndThenTheRemovedOnes) {
  RecyclingFixture storage;
  storage.AddLocation(8, 0);
  storage.AddLocation(8, 1);
  for (const int32_t device : {5, 1, 2, 3, 4}) storage.AddChannel(device);
  ASSERT_TRUE(storage.Start());
  // The same locations in reverse order, which counts as no change.
  std::vector<ZaLocationInfo> locations = {storage.locations[1], storage.locations[0]};
  // Camera 3 changes both group and size limit, and the group is what gets reported. Cameras 4 and
  // 5 are missing; they come last, by number, though 5 was added first.
  const std::vector<channel_info> proposed = {
      {0, 0, Camera(9)}, {1, 0, Camera(3), 500}, {0, 0, Camera(2), 0, 24}, {0, 0, Camera(1)}};

  auto diff = storage.recycle.CompareConfiguration(locations, proposed).value();
  EXPECT_FALSE(diff.locationsChanged);
  EXPECT_THAT(diff.channels,
              ElementsAre(Changed(9, kChannelAdded), Changed(3, kChannelGroupChanged),
                          Changed(2, kChannelLimitsChanged), Changed(1, kChannelUnchanged),
                          Changed(4, kChannelRemoved), Changed(5, kChannelRemoved)));

  // A changed location withholds the channel list, although the proposed channels still differ.
  ++locations[0].recycleCondition;
  diff = storage.recycle.CompareConfiguration(locations, proposed).value();
  EXPECT_TRUE(diff.locationsChanged);
  EXPECT_THAT(diff.channels, IsEmpty());
  EXPECT_FALSE(storage.recycle.CompareConfiguration({}, proposed));
}

}  // namespace
}  // namespace fv::test
