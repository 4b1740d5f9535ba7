// Sections that the channel input never asks for, built I-block by I-block.
#include "recording/section.h"

#include "recording/input_frame.h"
#include "recording/write_path_fixture.h"

namespace fv::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

struct SectionTest : testing::Test, WritePath {
  void SetUp() override {
    parameters.MaxMemoryUsed = 4;
    BuildPools();
    iblocks.emplace(*pools.blockAllocator, IBlockCapacity{kMiB, 100}, 4, 0);
    ASSERT_TRUE(StartRecording());
  }

  IBlockPtr NextIBlock(Form form, uint32_t status = kStatusSound) {
    IBlockPtr iblock;
    FV_CHECK(WaitUntil([&] { return (iblock = iblocks->Acquire()) != nullptr; }));
    iblock->channel = channel;
    iblock->extended = form;
    iblock->codec = kCodecTest;
    iblock->status = status;
    iblock->start = camera.time;
    for (const Kind kind : {Kind::kKey, Kind::kAudio, Kind::kDelta}) {
      EXPECT_TRUE(iblock->Append(*ParseFrame(camera.Next(kind), kCodecTest), camera.stepMs));
    }
    return iblock;
  }

  std::unique_ptr<CZaSection> BeginWith(IBlockPtr iblock) {
    auto section = sectionCtrl.BeginSection({*iblock, {MakeCameraName("Gate"), checksum, 0}});
    FV_CHECK(section && section->AddIBlock(std::move(iblock)));
    return section;
  }

  bool End(std::unique_ptr<CZaSection> section) {
    return sectionCtrl.EndSection(std::move(section), DatAfterSection::kKeepOpen);
  }

  // Takes all the memory, once the writer has given back what it holds. An open section keeps two
  // buffers for its close.
  std::unique_ptr<CZaBuf> ExhaustMemory(size_t openSections = 0) {
    EXPECT_TRUE(WaitUntil(
        [&] { return writer.Backlog() == 0 && pools.bufPool->Used() == 2 * openSections; }));
    auto hoard = std::make_unique<CZaBuf>(*pools.blockAllocator, 1024 * kMiB);
    while (hoard->Append(RandomBytes(4096))) {
    }
    return hoard;
  }

  std::vector<uint32_t> IndexedNumbers() {
    return Each(sinks.Sections(), &SectionInfo::sectionNumber);
  }

  FrameSource camera{kCodecTest, kNoon};
  std::optional<ZaIBlockPool> iblocks;
};

TEST_F(SectionTest, ShortFormIsSoundWithEveryChecksumAndNeverSharesADatWithTheLong) {
  for (const ChecksumMethod method : {ChecksumMethod::kNone, ChecksumMethod::kMd5,
                                      ChecksumMethod::kCrc32, ChecksumMethod::kXor}) {
    checksum = method;
    auto section = BeginWith(NextIBlock(Form::kShort));
    ASSERT_TRUE(section->AddIBlock(NextIBlock(Form::kShort)));
    ASSERT_TRUE(End(std::move(section)));
  }
  ASSERT_TRUE(End(BeginWith(NextIBlock(Form::kLong))));

  const std::vector<Dat> dats = Finish();
  ASSERT_EQ(ShapeOf(dats), (Shape{{2, 2, 2, 2}, {1}}));
  EXPECT_EQ(dats[0][0].extended, Form::kShort);
  EXPECT_EQ(dats[1][0].extended, Form::kLong);
}

TEST_F(SectionTest, DiscardedAndEmptySectionsAreNeitherListedNorIndexedNorNumbered) {
  ASSERT_TRUE(End(BeginWith(NextIBlock(Form::kLong))));
  auto discarded = BeginWith(NextIBlock(Form::kLong, kStatusDiscarded));
  ASSERT_TRUE(discarded->AddIBlock(NextIBlock(Form::kLong)));  // of another status: only logged
  ASSERT_TRUE(End(std::move(discarded)));
  ASSERT_TRUE(End(
      sectionCtrl.BeginSection({*NextIBlock(Form::kLong), {MakeCameraName("Gate"), checksum, 0}})));
  ASSERT_TRUE(End(BeginWith(NextIBlock(Form::kLong))));

  EXPECT_EQ(ShapeOf(Finish()), (Shape{{1, 1}}));
  EXPECT_THAT(IndexedNumbers(), ElementsAre(0, 1));
  EXPECT_THAT(reports.LogText(), HasSubstr("[0 @ 23."));
}

// A section has the memory for its close before it takes an I-block. One that is refused more is
// closed in its dat with what it holds, and the next section follows it there.
TEST_F(SectionTest, SectionThatMemoryRunsOutForIsClosedWithItsIBlocksAndKeepsItsDat) {
  ASSERT_TRUE(End(BeginWith(NextIBlock(Form::kLong))));
  auto section = BeginWith(NextIBlock(Form::kLong));
  IBlockPtr refused = NextIBlock(Form::kLong);
  auto hoard = ExhaustMemory(/*openSections=*/1);
  EXPECT_FALSE(section->AddIBlock(std::move(refused)));
  EXPECT_TRUE(section->IsWhole());
  EXPECT_TRUE(End(std::move(section)));
  hoard.reset();
  ASSERT_TRUE(End(BeginWith(NextIBlock(Form::kLong))));

  EXPECT_EQ(ShapeOf(Finish()), (Shape{{1, 1, 1}}));
  EXPECT_THAT(IndexedNumbers(), ElementsAre(0, 1, 2));
}

TEST_F(SectionTest, DatWhoseOnlySectionIsAbandonedIsClosedWithoutANotice) {
  sectionCtrl.AbandonSection(BeginWith(NextIBlock(Form::kLong)));
  EXPECT_TRUE(WaitUntil([&] { return pools.filePool.Used() == 0; }));
  EXPECT_THAT(Finish(), IsEmpty());
  EXPECT_THAT(IndexedNumbers(), IsEmpty());
}

TEST_F(SectionTest, TwoUnfinishedSectionsNeverShareADat) {
  auto first = BeginWith(NextIBlock(Form::kLong));
  auto second = BeginWith(NextIBlock(Form::kLong));
  ASSERT_TRUE(End(std::move(first)));
  ASSERT_TRUE(End(std::move(second)));
  EXPECT_EQ(ShapeOf(Finish()), (Shape{{1}, {1}}));
}

}  // namespace
}  // namespace fv::test
