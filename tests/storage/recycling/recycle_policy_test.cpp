/*
 * Checks which dat is given up when a full volume needs room, and which location the next dat goes
 * to. The policy table describes what the channels hold; for each case the test builds a storage
 * from it, lets the last channel record one dat and compares the numbers of the removed files. The
 * Placement tests record several dats in a row and look at the location each one got, so there the
 * earlier dats influence the later choices.
 */
#include "storage/recycling/recycling_fixture.h"

namespace fv::test {
namespace {

// kRecorded channels are configured for recording, kKeptForADay ones have just a time-span limit
// of 24 hours, and kExtinct ones have dats on disk but no row in the set-up.
enum class Role { kRecorded, kExtinct, kKeptForADay };

struct Holding {
  Role role;
  int dats;
  int32_t sizeLimitMb = 0;
  // A dat's time is its beginning, and it may end much later. With a span of 24 hours, a dat begun
  // 47 hours ago still counts as inside, while one begun 49 hours ago does not.
  int32_t timeSpanHours = 0;
  // Applies to all dats of the channel. Only the last two cases set it; in the others the dats
  // share one time, and the lower number is the older dat.
  int ageHours = 0;
};

// The channels hold dats 100.., 200.., 300.. in this order, on a full volume; the last one asks.
struct PolicyCase {
  const char* name;
  std::vector<Holding> channels;
  // The number of the single dat that must go. Its hundreds tell the channel: 200 is the oldest
  // dat of the second one.
  uint64_t victim;
  // Whether the hub's IrcSet holds the requester afterwards; the other channels are not looked up.
  bool promiseBroken = false;
};

// As 96 MB make two files, a file counts 48 MB and this is room for 1000 dats, far more than a
// channel here holds. The limit of 240 in the table is five files: with four dats one more fits
// and the extinct channel gives, with five the requester gives its own.
constexpr int32_t kAmple = 48'000;

// With a minimum size limit of two files, a recorded channel keeps three dats, or four against a
// requester with limits.
const PolicyCase kPolicyCases[] = {
    {"a channel above its minimum gives before an older one at its minimum",
     {{Role::kRecorded, 3}, {Role::kRecorded, 4}, {Role::kRecorded, 1}},
     200},
    {"an extinct channel gives its only dat",
     {{Role::kRecorded, 3}, {Role::kExtinct, 1}, {Role::kRecorded, 4}},
     200},
    {"an extinct channel does not give before an older one above its minimum",
     {{Role::kRecorded, 4}, {Role::kExtinct, 1}, {Role::kRecorded, 1}},
     100},
    {"channels with limits are spared",
     {{Role::kRecorded, 9, kAmple}, {Role::kKeptForADay, 9}, {Role::kRecorded, 4}},
     300},
    {"when all are protected the oldest dat goes",
     {{Role::kRecorded, 9, kAmple}, {Role::kRecorded, 3}},
     100},
    {"a requester with limits leaves one dat more",
     {{Role::kRecorded, 4}, {Role::kRecorded, 5}, {Role::kRecorded, 1, kAmple}},
     200},
    {"a requester with limits takes what is only kept for a time",
     {{Role::kRecorded, 4}, {Role::kKeptForADay, 1}, {Role::kRecorded, 9, kAmple}},
     200},
    {"a requester short of its limit takes its own before another's minimum",
     {{Role::kRecorded, 4}, {Role::kRecorded, 4, kAmple}},
     200,
     true},
    {"a requester at its own minimum takes the oldest dat",
     {{Role::kRecorded, 4}, {Role::kRecorded, 3, kAmple}},
     100,
     true},
    {"one more dat still fits the size limit",
     {{Role::kExtinct, 1}, {Role::kRecorded, 4, 240}},
     100},
    {"one more dat would pass the size limit",
     {{Role::kExtinct, 1}, {Role::kRecorded, 5, 240}},
     200},
    {"the oldest dat may end within the time span",
     {{Role::kExtinct, 1}, {Role::kRecorded, 1, 0, 24, 47}},
     100},
    {"the oldest dat is beyond the time span",
     {{Role::kExtinct, 1}, {Role::kRecorded, 1, 0, 24, 49}},
     200},
};

TEST(RecyclePolicy, GivesUpTheDatLeastLikelyToBeMissed) {
  for (const PolicyCase& policyCase : kPolicyCases) {
    SCOPED_TRACE(policyCase.name);
    RecyclingFixture storage;
    storage.parameters.MinSizeLimit_MB = 96;
    // The ages are reckoned back from kNow, so the host's clock has to show the same time.
    storage.host.SetTime(kNow);
    storage.AddLocation(/*roomInFiles=*/0);
    storage.Place(Spare(1));  // for the requester's idx file
    int32_t device = 0;
    for (const Holding& held : policyCase.channels) {
      ++device;
      storage.PlaceDats(Camera(device), 100 * device, held.dats, HoursAgo(held.ageHours));
      if (held.role == Role::kKeptForADay) storage.limits.push_back({Camera(device), 24});
      if (held.role == Role::kRecorded) {
        storage.AddChannel(device, 0, held.sizeLimitMb, held.timeSpanHours);
      }
    }
    ASSERT_TRUE(storage.Start());

    // device still has the number of the last channel, which makes that one the requester.
    storage.RecordDat(Camera(device));
    EXPECT_THAT(storage.told.RemovedSeqs(), ElementsAre(policyCase.victim));
    EXPECT_EQ(storage.hub.IrcSet().Find(Camera(device)).has_value(), policyCase.promiseBroken);
  }
}

struct Placement : ::testing::Test, RecyclingFixture {
  // Really records the dats, one after the other, so a choice sees the outcome of those before it.
  std::vector<int> LocationsOfNextDats(const ChannelKey& channel, int count) {
    std::vector<int> used;
    for (int i = 0; i < count; ++i) used.push_back(RecordDat(channel).locationID);
    return used;
  }
};

TEST_F(Placement, GroupFillsTheLocationWrittenLastAndThenTheOthers) {
  const ChannelKey channel = AddChannel(1);
  for (int i = 0; i < 3; ++i) AddLocation(/*roomInFiles=*/3);
  Place(Dat(5, channel, kNow, 1));
  Place(Dat(6, channel, kNow, 2));
  ASSERT_TRUE(Start());

  // Each location ends up with two dats. Location 2 has the newest dat and takes one more,
  // location 1 does the same, and the empty location 0 takes two. The fifth goes to location 1
  // again, where dat 5, the oldest, makes room.
  EXPECT_THAT(LocationsOfNextDats(channel, 5), ElementsAre(2, 1, 0, 0, 1));
  EXPECT_THAT(told.RemovedSeqs(), ElementsAre(5));
}

TEST_F(Placement, RoundRobinStaysWithinTheGroup) {
  parameters.RecycleCtrlFlags = Parameters::kRecycleLocationsInTurn;
  for (const uint32_t group : {4, 9, 4, 4}) AddLocation(/*roomInFiles=*/8, group);
  const ChannelKey channel = AddChannel(1, /*groupId=*/4);
  ASSERT_TRUE(Start());

  // Locations 0, 2 and 3 form group 4, so 1 is passed over and the turn returns to 0 after 3.
  EXPECT_THAT(LocationsOfNextDats(channel, 4), ElementsAre(0, 2, 3, 0));
}

TEST_F(Placement, VolumeThatDoesNotAnswerIsLeftAloneUntilItDoes) {
  AddLocation(/*roomInFiles=*/8);
  AddLocation(/*roomInFiles=*/2);
  const ChannelKey channel = AddChannel(1);
  ASSERT_TRUE(Start());
  RecordDat(channel);

  platform.Inject(
      {.call = FileCall::kDiskSpace, .pathContains = Root(0), .times = Fault::kForever});
  EXPECT_THAT(LocationsOfNextDats(channel, 2), ElementsAre(1, 1));
  // Dat 0 is older but lies on the silent volume, so dat 1 on location 1 has to go.
  EXPECT_THAT(told.RemovedSeqs(), ElementsAre(1));
  EXPECT_THAT(hub.GetLastError().text, HasSubstr("unable to retrieve volume status: (id = 0"));

  platform.ClearFaults();
  EXPECT_EQ(RecordDat(channel).locationID, 0);
}

}  // namespace
}  // namespace fv::test
