/*
 * Tests the parts of an idx that lead to its items: the file header, the head of an item and the
 * array that sums up a day in quarters of an hour. Headers are filled by Init and then held
 * against the file info of their idx, where one changed bit is enough for a refusal. The array is
 * filled through AddItem, which has to be called in order of time and dat number. The lookups and
 * Verify then work on the slots filled that way, and most of these tests start from the same five
 * items.
 */
#include <gmock/gmock.h>

#include <functional>

#include "format/idx_header.h"
#include "format/idx_item.h"
#include "format/idx_quarter_array.h"
#include "support/dat_builder.h"
#include "support/observed_hub.h"

namespace fv::test {
namespace {

using testing::HasSubstr;

constexpr _ZATIME kDay(2017, 2, 17, 0, 0, 0, 0);
constexpr ZaFileInfo kLongIdx{0, ZaFileCategory::kIdxLong, 2, kDay, {7, 3, 1}};

constexpr _ZATIME At(uint16_t hour, uint16_t minute, uint16_t second = 0, uint16_t ms = 0) {
  return {2017, 2, 17, hour, minute, second, ms};
}

// Number, day and channel are those of kLongIdx, so a long header agrees with it until a test
// changes one of them.
IdxFileHeader NewHeader(Form form) {
  IdxFileHeader header;
  header.Init(form, kLongIdx.seq, kDay, kLongIdx.chdef, SampleIdentity());
  return header;
}

TEST(IdxHeaderTest, OnlyVersionOneStoresServerIds) {
  const IdxFileHeader v1 = NewHeader(Form::kLong);
  EXPECT_EQ((FileIdentity{v1.hostServerId, v1.targetServerId, v1.host, v1.target}),
            SampleIdentity());
  EXPECT_EQ(v1.spacePos, 3600u);

  const IdxFileHeader v0 = NewHeader(Form::kShort);
  // The short form keeps just the target, and the rest of the identity reads as its defaults.
  EXPECT_EQ((FileIdentity{v0.hostServerId, v0.targetServerId, v0.host, v0.target}),
            FileIdentity{.target = SampleIdentity().target});
  ZaFileInfo shortIdx = kLongIdx;
  shortIdx.category = ZaFileCategory::kIdxShort;
  EXPECT_TRUE(ValidateIdxHeader(v0, shortIdx, 0, 5));
  // The same header fails against a long idx, because its version must suit the category of the
  // file.
  EXPECT_FALSE(ValidateIdxHeader(v0, kLongIdx, 0, 5));
}

TEST(IdxHeaderTest, MustAgreeWithTheNameOfItsFile) {
  EXPECT_TRUE(ValidateIdxHeader(NewHeader(Form::kLong), kLongIdx, 0, 5));
  // Version, dirty flag, sequence number, day, ids and the reserved words, by their offsets.
  for (const size_t offset : {0, 7, 12, 16, 24, 32, 38, 40, 48, 52, 56, 64, 80, 88, 96, 111}) {
    IdxFileHeader header = NewHeader(Form::kLong);
    // Flipping a bit changes the byte whatever it held, so no offset can pass by chance.
    AsMutableBytes(header)[offset] ^= 4;
    EXPECT_FALSE(ValidateIdxHeader(header, kLongIdx, 0, 5)) << offset;
  }
}

TEST(IdxHeaderTest, DatRangeOnlyGrows) {
  IdxFileHeader header = NewHeader(Form::kLong);
  EXPECT_TRUE(header.AddDatSeq(192, 10));
  EXPECT_TRUE(header.AddDatSeq(208, 12));
  // 11 lies inside the range but below the newest number, 12. It is refused, and the range stays
  // as it was.
  EXPECT_FALSE(header.AddDatSeq(192, 11));
  EXPECT_EQ(std::tuple(header.minDatSeq, header.maxDatSeq), std::tuple(10, 12));
}

TEST(IdxItemTest, HeadCheckRefusesImpossibleSizes) {
  const IdxItemHead head = MakeIdxItemHead(0, 0, kDay, {.iblock_count = 2, .frame_count = 5});
  // 2 blocks, 5 frames and 10 fixed units of 16 bytes each make 272.
  EXPECT_EQ(head.csize, (2 + 5 + 10) * 16u);
  EXPECT_TRUE(head.Check());
  // 176 is a multiple of 16 but less than the 192 that one block and one frame need, and 200 is no
  // multiple. The last two heads have a size of 192, so they fail for their other field.
  EXPECT_FALSE((IdxItemHead{.csize = 176}).Check());
  EXPECT_FALSE((IdxItemHead{.csize = 200}).Check());
  EXPECT_FALSE((IdxItemHead{.psize = 16, .csize = 192}).Check());
  EXPECT_FALSE((IdxItemHead{.csize = 192, .sectionIndex = -1}).Check());
}

// Dats 10 to 11 in slot 1, dat 20 in slot 12, dat 30 in slot 95.
class QuarterArrayTest : public testing::Test {
 protected:
  // A slot is the minute of the day divided by 15: 0:15 gives 1, 3:00 gives 180 / 15 = 12, and
  // 23:59 gives 1439 / 15 = 95. The first two items share time and dat, which is allowed. EXPECT
  // is used because ASSERT returns from its function and cannot stand in a constructor.
  QuarterArrayTest() {
    EXPECT_TRUE(array.AddItem(At(0, 15), 10, 3600));
    EXPECT_TRUE(array.AddItem(At(0, 15), 10, 3792));
    EXPECT_TRUE(array.AddItem(At(0, 16), 11, 3984));
    EXPECT_TRUE(array.AddItem(At(3, 0, 1), 20, 4176));
    EXPECT_TRUE(array.AddItem(At(23, 59, 59, 999), 30, 4368));
  }

  IdxQuarterArray array;
};

TEST_F(QuarterArrayTest, SummarisesItsItems) {
  // Count, position of the first item, first and last time in milliseconds from the start of the
  // slot, oldest and newest dat. The item at 0:16 is 60000 ms into the slot that starts at 0:15.
  EXPECT_EQ(array.slots[1], (IdxQuarterSlot{3, 3600, 0, 60000, 10, 11}));
  EXPECT_EQ(array.slots[95], (IdxQuarterSlot{1, 4368, 899999, 899999, 30, 30}));
  EXPECT_EQ(array.TotalItems(), 5u);
  EXPECT_EQ(array.FirstItemPos(Form::kLong), 3600u);
  EXPECT_EQ(array.LatestTime(kDay), At(23, 59, 59, 999));
  EXPECT_TRUE(array.IsFirstSlot(1));
  EXPECT_FALSE(array.IsFirstSlot(0) || array.IsFirstSlot(12));
  // The second argument is a number of slots: ten from slot 2 end at 11, and eleven reach the item
  // in slot 12.
  EXPECT_TRUE(array.IsRangeEmpty(2, 10));
  EXPECT_FALSE(array.IsRangeEmpty(2, 11));

  const IdxQuarterArray empty;
  EXPECT_EQ(empty.FirstItemPos(Form::kLong), IdxQuarterArray::kNoItemPos);
  EXPECT_FALSE(empty.LatestTime(kDay));
  EXPECT_TRUE(empty.Verify(Form::kLong, 3, 4));
  EXPECT_FALSE(empty.Verify(Form::kLong, 4, 3));
}

TEST_F(QuarterArrayTest, RefusesToGoBack) {
  // AddItem must refuse before it writes, so the slots are compared with this copy at the end.
  const auto before = array.slots;
  // The newest item is dat 30 in the last millisecond of the day. An earlier slot, one millisecond
  // less or an older dat at the same time is each a step back.
  EXPECT_FALSE(array.AddItem(At(3, 0, 2), 30, 5000));
  EXPECT_FALSE(array.AddItem(At(23, 59, 59, 998), 30, 5000));
  EXPECT_FALSE(array.AddItem(At(23, 59, 59, 999), 29, 5000));
  EXPECT_FALSE(array.AddItem(At(99, 0), 30, 5000));
  EXPECT_EQ(array.slots, before);
}

TEST_F(QuarterArrayTest, FindsTheSlotsOfADatRange) {
  EXPECT_EQ(array.FindSlotRange(0, 99), (SlotRange{1, 95}));
  // Dat 11 is in slot 1 and dat 20 in slot 12, so both slots are needed. The range 12 to 19 falls
  // into the gap between them and gives nothing.
  EXPECT_EQ(array.FindSlotRange(11, 29), (SlotRange{1, 12}));
  EXPECT_EQ(array.FindSlotRange(20, 20), (SlotRange{12, 12}));
  EXPECT_FALSE(array.FindSlotRange(12, 19));
  EXPECT_FALSE(array.FindSlotRange(11, 10));
}

TEST_F(QuarterArrayTest, VerifyRefusesEveryInconsistency) {
  EXPECT_TRUE(array.Verify(Form::kLong, 10, 30));
  EXPECT_FALSE(array.Verify(Form::kLong, 9, 30));
  // Each slot replaces one in a copy of the sound array. A time of 900000 is one past the last
  // millisecond of a quarter, dats 10 to 20 in slot 12 overlap slot 1, which ends with 11, and
  // position 3600 there is no further on than that of slot 1.
  const std::pair<int, IdxQuarterSlot> cases[] = {{0, {.count = -1}},
                                                  {0, {.position = 3600}},
                                                  {1, {3, 3392, 0, 0, 10, 11}},
                                                  {12, {1, 4176, 0, 900000, 20, 20}},
                                                  {12, {1, 4176, 2, 1, 20, 20}},
                                                  {12, {1, 4176, 0, 0, 10, 20}},
                                                  {12, {1, 3600, 0, 0, 20, 20}},
                                                  {95, {1, kStorageFileSize + 1, 0, 0, 30, 30}}};
  for (const auto& [index, slot] : cases) {
    IdxQuarterArray changed = array;
    changed.slots[index] = slot;
    EXPECT_FALSE(changed.Verify(Form::kLong, 10, 30)) << index;
  }
}

TEST_F(QuarterArrayTest, InconsistentArrayIsDumped) {
  ObservedHub hub;
  // The slots are sound, but the newest dat is 30 and not 31. The dump names a slot by its
  // starting time, so 95 appears as 2345, and prints the dats before the position, unlike the
  // order of the fields.
  EXPECT_FALSE(array.Verify(Form::kLong, 10, 31, &hub.Hub()));
  EXPECT_THAT(hub.LogText(), HasSubstr("oldest_dat_seq = 10 newest_dat_seq = 31 bMatchDatSeq = 1"));
  EXPECT_THAT(hub.LogText(), HasSubstr("[0015]: 3 10 11 3600 0 60000"));
  EXPECT_THAT(hub.LogText(), HasSubstr("[2345]: 1 30 30 4368 899999 899999"));
  EXPECT_EQ(hub.CountReports(NotifyKind::kReport), 1u);
}

}  // namespace
}  // namespace fv::test
