/*
 * Tests the containers that hold index items for queries: the ordered item array, the cache of
 * such arrays and the slot pool. Arrays take their memory in chunks from a shared allocator and
 * hold a limited number of items, sorted by dat and section. Merge combines several arrays into a
 * window around one dat, and the cache keeps arrays to serve later windows from them. Chunks here
 * hold only four items, so a handful of sections is enough to reach chunk borders, full arrays and
 * exhausted memory.
 */
#include <gmock/gmock.h>

#include <memory>
#include <string>
#include <vector>

#include "index/query/idx_item_array.h"
#include "index/query/idx_item_cache.h"
#include "index/query/slot_pool.h"
#include "support/host_fixture.h"

namespace fv {
namespace {

using ::testing::HasSubstr;
using Keys = std::vector<SectionKey>;

constexpr ChannelKey kChannel{7, 3, 1};
constexpr int32_t kItemsPerChunk = 4;
constexpr int32_t kOneHourMs = 3'600'000;  // arrays of 4 chunks: 16 items

// "5x2 7x1": two sections of dat 5, one of dat 7.
std::string Dats(const CIdxItemArray& items) {
  std::string text;
  // EndOfKey is the index just after the dat's last item, so the loop goes from dat to dat and the
  // difference is the number of sections. For three items of dat 2 and one of dat 4, i is 0, then
  // 3, and the text is "2x3 4x1".
  for (int32_t i = 0; i < items.Count(); i = items.EndOfKey(items.ItemAt(i).datId)) {
    const uint64_t datId = items.ItemAt(i).datId;
    text += Format("%s%" PRIu64 "x%d", i > 0 ? " " : "", datId, items.EndOfKey(datId) - i);
  }
  return text;
}

class ItemArrayTest : public ::testing::Test, protected test::HostFixture {
 protected:
  CIdxItemArray& NewArray(const ChannelKey& channel = kChannel) {
    // Arrays are held by pointer so that references handed out earlier stay valid when the vector
    // grows. Tests use several at once.
    return *m_arrays.emplace_back(std::make_unique<CIdxItemArray>(storage, channel));
  }

  // Odd dats lie at location 1.
  CIdxItemArray& ArrayOf(const std::vector<uint64_t>& datIds, int32_t sections) {
    CIdxItemArray& items = NewArray();
    for (const uint64_t datId : datIds) {
      for (int32_t i = 0; i < sections; ++i) {
        EXPECT_TRUE(items.Append({datId, i, static_cast<uint16_t>(datId % 2)}));
      }
    }
    return items;
  }

  std::string Cached(CIdxItemCache& cache, uint64_t datId, Direction direction,
                     const ChannelKey& channel = kChannel) {
    CIdxItemArray out(storage, channel);
    // Get also returns true when it finds nothing and then leaves the array empty, so a miss shows
    // up as "".
    EXPECT_TRUE(cache.Get(datId, direction, out));
    return Dats(out);
  }

  // Declared before the storage that refers to it and before the arrays, which are therefore
  // destroyed first and can still return their chunks. The low block limit lets a test use up the
  // memory quickly.
  const std::unique_ptr<CZaBlockAllocator> chunks =
      CreateChunkAllocator(*pools.blockAllocator, kItemsPerChunk, /*parentBlockLimit=*/4);
  const ItemStorage storage{hub, *chunks, kOneHourMs};

 private:
  std::vector<std::unique_ptr<CIdxItemArray>> m_arrays;
};

TEST_F(ItemArrayTest, CapacityFollowsTheShortestSection) {
  // The shorter the shortest section, the more items an array must hold: 8 chunks at 4900 ms, 64
  // at 1000 ms. A chunk holds 819 items when taken directly from the block allocator.
  EXPECT_EQ(ItemStorage(hub, *pools.blockAllocator, 4900).Capacity(), 819 * 8);
  EXPECT_EQ(ItemStorage(hub, *pools.blockAllocator, 1000).Capacity(), 819 * 64);
  EXPECT_EQ(storage.Capacity(), 16);
  // A chunk of 819 items would need as much as the parent block offers, so no allocator is made.
  EXPECT_EQ(CreateChunkAllocator(*pools.blockAllocator, 819, 4), nullptr);
}

TEST_F(ItemArrayTest, AppendKeepsOrderAndCapacity) {
  CIdxItemArray& items = ArrayOf({4}, 3);
  // Repeating the last item exactly is accepted but adds nothing. The same key with another
  // duration is refused, as is anything that sorts before the last item.
  EXPECT_TRUE(items.Append({4, 2})) << "a repeat";
  EXPECT_FALSE(items.Append({4, 1})) << "out of order";
  EXPECT_FALSE(items.Append({.datId = 4, .sectionIdx = 2, .duration = 9})) << "a contradiction";
  EXPECT_FALSE(items.Append({4, 3, /*locationIdx=*/1})) << "one dat in two places";
  EXPECT_EQ(Dats(items), "4x3");
  EXPECT_THAT(reports.LogText(), HasSubstr("error_code = 2 ch(7 3 1) m_chunk_size = 320"));

  // Two dats of 8 sections fill the 16 items. The log names the last one, item 15, which is
  // section 7 of dat 4.
  EXPECT_FALSE(ArrayOf({2, 4}, 8).Append({6, 0}));
  EXPECT_THAT(reports.LogText(), HasSubstr("15(4.7 @ 0)"));
}

TEST_F(ItemArrayTest, ContinuityNamesTheBreak) {
  // Append accepts these sequences because they are in order. CheckContinuity is what rejects a
  // dat that does not start at section 0 or skips a section.
  const std::pair<Keys, const char*> broken[] = {{{{5, 1}}, "error_code = 0"},
                                                 {{{5, 0}, {5, 2}}, "error_code = 1"},
                                                 {{{5, 0}, {7, 1}}, "0(5.0 @ 0) -> 1(7.1 @ 0)"}};
  for (const auto& [keys, text] : broken) {
    CIdxItemArray& items = NewArray();
    for (const SectionKey key : keys) ASSERT_TRUE(items.Append({key.datId, key.sectionIdx}));
    EXPECT_FALSE(items.CheckContinuity("test", 1));
    EXPECT_THAT(reports.LogText(), HasSubstr(text));
  }
  // Gaps between dat numbers are fine, only the sections within a dat must be complete.
  EXPECT_TRUE(ArrayOf({0, 5, 7}, 2).CheckContinuity("test", 1));
}

TEST_F(ItemArrayTest, RemovalsTakeWholeDatsAndFreeTheirChunks) {
  CIdxItemArray& items = ArrayOf({0, 1, 2, 3, 6}, 3);
  EXPECT_FALSE(items.RemoveAtLocation(7, 1)) << "outside the array";
  // Removes the dats up to 2 that lie at location 0, which are 0 and 2. Dat 1 lies elsewhere and
  // dat 6 is newer, so both stay.
  EXPECT_TRUE(items.RemoveAtLocation(2, 0));
  EXPECT_EQ(Dats(items), "1x3 3x3 6x3");
  EXPECT_TRUE(items.SpansInnerKey());
  // Dat 3 now holds items 3 to 5, so its section 2 is the last of them.
  EXPECT_EQ(items.Find({3, 2}), 5);
  EXPECT_EQ(items.Find({4, 0}), std::nullopt);

  const uint64_t usedBefore = chunks->Usage().usedBytes;
  items.ClipToRange({2, 5});
  EXPECT_EQ(Dats(items), "3x3");
  EXPECT_LT(chunks->Usage().usedBytes, usedBefore);

  CIdxItemArray& middle = ArrayOf({1, 2, 3}, 2);
  EXPECT_TRUE(middle.RemoveKey(2));
  EXPECT_FALSE(middle.RemoveKey(2));
  EXPECT_EQ(Dats(middle), "1x2 3x2");

  CIdxItemArray& several = ArrayOf({1, 2, 4, 5, 7}, 2);
  // Keys that are not in the array are skipped, whether they fall between its dats or outside
  // them. The call returns false when none of the keys was found, as on the second try.
  const uint64_t lost[] = {0, 2, 5, 6, 8};
  EXPECT_TRUE(several.RemoveKeys(lost));
  EXPECT_FALSE(several.RemoveKeys(lost));
  EXPECT_EQ(Dats(several), "1x2 4x2 7x2");
}

TEST_F(ItemArrayTest, MergeKeepsAWindowOfWholeDatsAroundTheKey) {
  // With 5 sections per dat only three whole dats fit into 16 items. Dat 5 is in two sources and
  // must count once.
  const std::vector<const CIdxItemArray*> sources = {&ArrayOf({1, 3, 5}, 5), &ArrayOf({2, 4, 5}, 5),
                                                     &ArrayOf({6}, 5)};
  // The window starts at the dat and runs in the given direction. If the dats run out on that
  // side, the room left is filled from the other: forward from 6 finds nothing newer and so takes
  // 4 and 5.
  const struct {
    Direction direction;
    uint64_t datId;
    const char* window;
  } cases[] = {{Direction::kForward, 2, "2x5 3x5 4x5"},
               {Direction::kForward, 6, "4x5 5x5 6x5"},
               {Direction::kBackward, 5, "3x5 4x5 5x5"},
               {Direction::kBackward, 1, "1x5 2x5 3x5"}};
  for (const auto& test : cases) {
    CIdxItemArray& merged = NewArray();
    ASSERT_TRUE(merged.Merge(sources, test.direction, test.datId));
    EXPECT_EQ(Dats(merged), test.window);
  }
  CIdxItemArray& own = ArrayOf({0}, 1);
  // No source has dat 9, so the merge fails, and the array keeps its own item for the next call.
  EXPECT_FALSE(own.Merge(sources, Direction::kForward, 9));
  ASSERT_TRUE(own.Merge(sources, Direction::kForward, 0));
  // The array's own contents take part in the merge. One item plus three dats of 5 make exactly
  // 16.
  EXPECT_EQ(Dats(own), "0x1 1x5 2x5 3x5");
}

TEST_F(ItemArrayTest, MergeRefusesAGapAndAContradiction) {
  // Next to sections 0 and 1 of dat 2, the first item leaves section 2 missing and the second
  // gives section 1 another duration.
  for (const IdxItem& odd : {IdxItem{2, 3}, IdxItem{.datId = 2, .sectionIdx = 1, .duration = 9}}) {
    CIdxItemArray& other = NewArray();
    ASSERT_TRUE(other.Append(odd));
    const CIdxItemArray* const sources[] = {&other};
    EXPECT_FALSE(ArrayOf({2}, 2).Merge(sources, Direction::kForward, 2));
  }
}

TEST_F(ItemArrayTest, CacheJoinsOverlappingEntriesAndCounts) {
  CIdxItemCache cache(storage, 8 * storage.chunkBytes);
  ASSERT_TRUE(cache.Put(ArrayOf({2, 4, 6}, 1)));
  ASSERT_TRUE(cache.Put(ArrayOf({6, 8}, 1)));
  ASSERT_TRUE(cache.Put(ArrayOf({4, 6}, 1))) << "covered";
  ASSERT_TRUE(cache.Put(ArrayOf({20}, 3))) << "a single dat";

  // No single entry reaches from 4 to 8. The two are joined at dat 6, which both contain, and this
  // is the one merge counted below.
  EXPECT_EQ(Cached(cache, 4, Direction::kForward), "4x1 6x1 8x1");
  EXPECT_EQ(Cached(cache, 6, Direction::kBackward), "2x1 4x1 6x1");
  EXPECT_EQ(Cached(cache, 8, Direction::kForward), "") << "nothing beyond the dat itself";
  EXPECT_EQ(Cached(cache, 3, Direction::kForward), "") << "another channel's dat";
  EXPECT_EQ(Cached(cache, 4, Direction::kForward, {7, 3, 2}), "");
  // All five lookups above count as tries, also the one for the other channel. The covered array
  // and the single dat were accepted by Put but are not counted as inserts.
  EXPECT_EQ(cache.FormatStats(), "(Size=0MB) (Hit=2 / Merge=1 / Try=5 / Insert=2) %33");
  EXPECT_EQ(cache.FindNextKeyItem(kChannel, 6).value().datId, 8u);
}

TEST_F(ItemArrayTest, CacheNeverServesPartOfADat) {
  CIdxItemCache cache(storage, 8 * storage.chunkBytes);
  // Dat 6 takes items 6 to 8, and a chunk ends after item 7. The answer therefore stops at dat 4,
  // the last dat that is whole within the first two chunks.
  ASSERT_TRUE(cache.Put(ArrayOf({2, 4, 6, 8, 10}, 3)));
  EXPECT_EQ(Cached(cache, 2, Direction::kForward), "2x3 4x3") << "dat 6 straddles the chunk";

  // With kTrim the last dat, 24, is left out of the entry.
  ASSERT_TRUE(cache.Put(ArrayOf({20, 22, 24}, 1), CIdxItemCache::LastDat::kTrim));
  EXPECT_EQ(Cached(cache, 20, Direction::kForward), "20x1 22x1");
  // Drops dat 10 and what follows it, and the next call drops dat 4. Between them dats 6 and 8
  // remain whole.
  cache.TrimTail(kChannel, 10);
  cache.InvalidateKey(kChannel, 4, 0);
  EXPECT_EQ(Cached(cache, 8, Direction::kBackward), "6x3 8x3");
  cache.TrimTail(kChannel, 8);
  // Trimming from 8 leaves dat 6 alone, so its entry goes as well. The later entry with 20 and 22
  // fell to the trims too.
  EXPECT_EQ(cache.GetSize(), 0u) << "a single dat is not worth keeping";
}

TEST_F(ItemArrayTest, CacheEvictsTheLeastRecentlyUsed) {
  // Room for two entries of one chunk each, so the third Put has to evict one.
  CIdxItemCache cache(storage, 2 * storage.chunkBytes);
  ASSERT_TRUE(cache.Put(ArrayOf({1, 2}, 1)));
  ASSERT_TRUE(cache.Put(ArrayOf({11, 12}, 1)));
  // Part of the setup as well as a check: this lookup makes the entry of dat 1 the more recently
  // used, so 11 is evicted.
  EXPECT_NE(Cached(cache, 1, Direction::kForward), "");
  ASSERT_TRUE(cache.Put(ArrayOf({21, 22}, 1)));
  EXPECT_EQ(Cached(cache, 11, Direction::kForward), "");
  EXPECT_NE(Cached(cache, 1, Direction::kForward), "");

  CIdxItemCache off(storage, 0);
  // A cache of size 0 accepts the array without error but keeps nothing.
  ASSERT_TRUE(off.Put(ArrayOf({1, 2}, 1)));
  EXPECT_EQ(Cached(off, 1, Direction::kForward), "");
}

TEST_F(ItemArrayTest, ShortMemoryFailsWithoutDamage) {
  CIdxItemCache cache(storage, 8 * storage.chunkBytes);
  ASSERT_TRUE(cache.Put(ArrayOf({1, 2}, 1)));
  // Four items fill one chunk exactly, so the next Append needs a new one.
  CIdxItemArray& items = ArrayOf({5, 6}, 2);
  // Takes every chunk that is left, until Alloc gives no more. Clearing it later makes them
  // available again.
  std::vector<Block> hoard;
  while (Block block = chunks->Alloc()) hoard.push_back(std::move(block));

  EXPECT_FALSE(items.Append({7, 0}));
  EXPECT_FALSE(cache.Put(items));
  // Lack of memory makes Get return false, unlike a plain miss, which returns true with an empty
  // array.
  EXPECT_FALSE(cache.Get(1, Direction::kForward, NewArray()));
  hoard.clear();
  EXPECT_EQ(Dats(items), "5x2 6x2");
  EXPECT_EQ(Cached(cache, 1, Direction::kForward), "1x1 2x1");
}

TEST_F(ItemArrayTest, SlotsDoNotOverlapAndComeBackZeroed) {
  using Slot = std::array<uint8_t, CZaSlotPool::kSlotBytes>;
  CZaSlotPool pool(*pools.blockAllocator);
  std::vector<CZaSlotPool::Ptr<Slot>> slots;
  // Each slot is filled with its own number. If two slots overlapped, the later fill would spoil
  // the earlier one and the next loop would find it.
  for (uint8_t i = 1; i <= 50; ++i) slots.emplace_back(pool.Get<Slot>())->fill(i);
  for (size_t i = 0; i < slots.size(); ++i) EXPECT_THAT(*slots[i], ::testing::Each(i + 1));

  const Slot* returned = slots[3].get();
  slots[3].reset();
  slots[3] = pool.Get<Slot>();
  // The freed slot is handed out again at the same address, and the 4 it was filled with is gone.
  EXPECT_EQ(slots[3].get(), returned);
  EXPECT_EQ(*slots[3], Slot{});
  EXPECT_EQ(CZaSlotPool(*chunks).Get<Slot>(), nullptr) << "blocks smaller than a slot";
}

}  // namespace
}  // namespace fv
