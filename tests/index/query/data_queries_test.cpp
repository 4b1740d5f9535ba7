/*
 * Exercises a query's reads of recorded data: single frames by position, steps forward and
 * backward, raw bytes, file paths and dat tails. The fixture puts one dat on disk and in the index
 * and opens a query on it, and the tests compare results with payloads taken straight from the
 * builder. A query remembers its position, so Next and Prev depend on the last full read or seek.
 * Many tests hinge on the difference between result 0, a refused or failed call, and result 1 with
 * an empty payload, where there was nothing to deliver.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "format/file_name.h"
#include "support/fake_platform.h"
#include "support/query_fixture.h"

namespace fv {
namespace {

using test::DatBuilder;
using test::SampleDat;

constexpr int32_t kRoomy = 4096;

// The odd defaults show which fields a call left alone. At passes the position in, so datId,
// section and iblock keep 99 there and only Step fills them.
struct Read {
  int result = -1;
  uint64_t datId = 99;
  uint32_t section = 99;
  int32_t iblock = 99;
  _ZATIME time;
  uint32_t tag = 99;
  uint32_t codec = 99;
  uint32_t payloadSize = 99;
  std::vector<uint8_t> payload;
};

// The padded payloads of a dat, found by following its I-block headers.
std::vector<std::vector<uint8_t>> PayloadsOf(const DatBuilder& dat) {
  std::vector<std::vector<uint8_t>> payloads;
  for (const FILE_TAIL_ITEM& section : dat.Items()) {
    ByteView rest = ByteView(dat.Body()).subspan(section.iblock_pos);
    for (int i = 0; i < section.iblock_count; ++i) {
      // The size has to be taken before the view moves past the header. The header's own length
      // depends on whether the section is extended.
      const uint32_t size = ReadRecord<IBlockHeader>(rest)->dataSize;
      rest = rest.subspan(IBlockHeaderSize(section.extended));
      payloads.emplace_back(rest.begin(), rest.begin() + size);
      rest = rest.subspan(size);
    }
  }
  return payloads;
}

class DataQueriesTest : public ::testing::Test, protected test::QueryFixture {
 protected:
  Read At(uint64_t datId, uint32_t section, int32_t iblock, int32_t capacity = kRoomy,
          uint32_t exactSize = 0) {
    // A capacity of 0 asks for the size alone. After the call the buffer is cut to the bytes read,
    // so an empty payload means that nothing was delivered, while payloadSize can still tell how
    // much room is needed.
    Read read{.payload = std::vector<uint8_t>(static_cast<size_t>(capacity))};
    uint32_t bytesRead = 0;
    read.result =
        query.ReadFrameAt(exactSize, datId, section, iblock, &read.time, &read.tag, &read.codec,
                          read.payload.data(), capacity, &bytesRead, &read.payloadSize);
    read.payload.resize(bytesRead);
    return read;
  }

  // Takes the member function as a parameter because stepping forward and backward share one
  // signature.
  Read Step(decltype(&CZaQuery::ReadNextFrame) step, int32_t capacity = kRoomy) {
    Read read{.payload = std::vector<uint8_t>(static_cast<size_t>(capacity))};
    uint32_t bytesRead = 0;
    read.result =
        (query.*step)(0, &read.datId, &read.section, &read.iblock, &read.time, &read.tag,
                      &read.codec, read.payload.data(), capacity, &bytesRead, &read.payloadSize);
    read.payload.resize(bytesRead);
    return read;
  }
  Read Next(int32_t capacity = kRoomy) { return Step(&CZaQuery::ReadNextFrame, capacity); }
  Read Prev() { return Step(&CZaQuery::ReadPrevFrame); }

  int Tail(uint64_t datId) {
    // Filled with junk first, so that the zero padding and the terminator the tests look for must
    // have been written by the call.
    info.fill(0xAA);
    name.fill('x');
    return query.ReadDatTail(datId, datId, 0, info.data(), info.size(), nullptr, 0, name.data(),
                             name.size());
  }

  // Members are initialised in this order and build on each other: the dat is made, then stored
  // and indexed, and then the query is opened.
  const DatBuilder dat = DatBuilder().AddSections(2);
  const std::string path = Index().AddDat(dat);
  CZaQuery& query = Open();
  std::array<uint8_t, 150> info{};
  std::array<char, 144> name{};
};

TEST_F(DataQueriesTest, SteppingGivesEveryPayloadOnceInBothDirections) {
  auto expected = PayloadsOf(dat);
  for (uint32_t seq = 2; seq <= 6; ++seq) {
    // Alternates the two forms and varies the packet size, so steps cross between dats with
    // different header lengths and the payloads differ in size from dat to dat.
    const DatBuilder more = DatBuilder(SampleDat(seq % 2 ? Form::kLong : Form::kShort, seq))
                                .AddSections(2, {.iblocks = 2, .packetSize = 100 + seq});
    Index().AddDat(more);
    std::ranges::copy(PayloadsOf(more), std::back_inserter(expected));
  }

  std::vector<std::vector<uint8_t>> seen;
  for (Read read = At(1, 0, 0); !read.payload.empty(); read = Next()) seen.push_back(read.payload);
  EXPECT_EQ(seen, expected);

  Read newest;
  uint32_t lastIBlock = 0;
  ASSERT_EQ(query.SeekNewest(&newest.datId, &newest.section, &lastIBlock), 1);
  EXPECT_EQ(std::tuple(newest.datId, newest.section, lastIBlock), std::tuple(6u, 1u, 1u));
  // SeekNewest sets the position without reading, and the first Prev gives the block before it.
  // The newest payload is therefore put in by hand.
  seen = {expected.back()};
  for (Read read = Prev(); !read.payload.empty(); read = Prev()) seen.push_back(read.payload);
  std::ranges::reverse(seen);
  EXPECT_EQ(seen, expected);
  // Running into either end of the recording is not worth a log line.
  EXPECT_EQ(reports.LogText(), "");
}

TEST_F(DataQueriesTest, AStepMovesOnlyAfterAFullRead) {
  EXPECT_EQ(Next().result, 0) << "no position yet";
  ASSERT_EQ(At(1, 0, 2).result, 1);
  // The section has blocks 0 to 2. The refused read leaves the position at block 2, so the next
  // step goes to block 0 of section 1.
  EXPECT_EQ(At(1, 0, 3).payloadSize, 0u) << "out of range, and the position stays";

  const Read tooSmall = Next(/*capacity=*/16);
  EXPECT_EQ(std::tuple(tooSmall.result, tooSmall.section, tooSmall.iblock), std::tuple(1, 1u, 0));
  EXPECT_TRUE(tooSmall.payload.empty());
  // The short read named the block and its size but did not move, so the same block comes again
  // once the buffer fits. It is number 3 of the dat, after the three blocks of section 0.
  const Read read = Next(static_cast<int32_t>(tooSmall.payloadSize));
  EXPECT_EQ(read.payload, PayloadsOf(dat)[3]);
  EXPECT_EQ(read.time, dat.Items()[1].start_clock);
  EXPECT_EQ(read.codec, FourCc("H264"));
  EXPECT_EQ(Next().tag, 160u);
}

TEST_F(DataQueriesTest, PlaybackGetsPastADatThatWasRecycledAheadOfIt) {
  for (uint32_t seq = 2; seq <= 6; ++seq) {
    Index().AddDat(DatBuilder(SampleDat(Form::kLong, seq)).AddSection({.iblocks = 1}));
  }
  ASSERT_EQ(At(2, 0, 0).result, 1);
  // Dat 3 vanishes between two steps. The first step after that comes back empty and the second
  // one lands on dat 4.
  Index().RemoveDat(3);
  EXPECT_TRUE(Next().payload.empty());
  EXPECT_EQ(Next().datId, 4u);

  // Here the file goes first, and the index follows after the query has read the dat's tables.
  test::FakePlatform platform;
  platform.Inject({.call = test::FileCall::kOpen, .pathContains = folder.Path()});
  // Dat 5 is still indexed, but its file cannot be opened. The step yields nothing, and the query
  // must not get stuck there once the index drops the dat.
  EXPECT_TRUE(Next().payload.empty());
  Index().RemoveDat(5);
  EXPECT_EQ(Next().datId, 6u);
}

TEST_F(DataQueriesTest, SizeComesFromTheTableUnlessTheExactOneIsAskedFor) {
  // Written only into the block header on disk, so the header and the table now disagree and the
  // result shows which of them was used.
  const uint32_t exact = 48;
  test::PatchFile(path, dat.Items()[0].iblock_pos + offsetof(IBlockHeader, headerWord),
                  AsBytes(exact));
  EXPECT_EQ(At(1, 0, 0, /*capacity=*/0).payloadSize, PayloadsOf(dat)[0].size());
  // The size came from the table alone, without opening the file.
  EXPECT_EQ(pools.filePool.Used(), 0u);
  EXPECT_EQ(At(1, 0, 0, /*capacity=*/0, /*exactSize=*/1).payloadSize, exact);
  EXPECT_EQ(At(1, 0, 0, exact, /*exactSize=*/1).payload.size(), exact);
}

TEST_F(DataQueriesTest, ListingTablesDoesNotMisleadTheNextRead) {
  const DatBuilder other = DatBuilder(SampleDat(Form::kLong, 2)).AddSection({.packetSize = 300});
  Index().AddDat(other);
  ASSERT_EQ(At(1, 0, 0).result, 1);
  SectionInfoRow row;
  uint32_t count = 0;
  // Reads the tables of dat 2 while the query's position is in dat 1. The next step must still
  // continue in dat 1, and a later read of dat 2 must find that dat's own blocks.
  ASSERT_EQ(query.ReadItemTables(2, 0, 1, &row, &count, nullptr, 0, nullptr, nullptr, nullptr, 0,
                                 nullptr, nullptr),
            1);
  EXPECT_EQ(Next().payload, PayloadsOf(dat)[1]);
  EXPECT_EQ(At(2, 0, 1).payload, PayloadsOf(other)[1]);
}

TEST_F(DataQueriesTest, DamageFailsTheReadAndALostFileGivesNothing) {
  // Changes the number in the block header, so the block no longer claims to belong to dat 1.
  test::PatchFile(path, dat.Items()[0].iblock_pos + offsetof(IBlockHeader, datSeqLow),
                  AsBytes(uint32_t{8}));
  EXPECT_EQ(At(1, 0, 0).result, 0) << "a header of another dat";

  // Raises the offset of the second entry far beyond the file. A block ends where the next one
  // begins, so block 0 now ends too late, while block 1 starts behind its own end. The first is
  // caught even when only the size is asked for.
  Index().dats[1][1].iblockTable[sizeof(IBlockEntry) + offsetof(IBlockEntry, dataOffset) + 3] =
      0xFF;
  EXPECT_EQ(At(1, 1, 0, /*capacity=*/0).result, 0) << "ends beyond the file";
  EXPECT_EQ(At(1, 1, 1).result, 0) << "ends before it starts";
  Index().dats[1][0].head.section.codec = FourCc("NONE");
  EXPECT_EQ(At(1, 0, 1).result, 0);

  Index().AddDat(DatBuilder(SampleDat(Form::kLong, 2)).AddSection());
  test::FakePlatform platform;
  platform.Inject({.call = test::FileCall::kOpen, .pathContains = folder.Path()});
  const Read lost = At(2, 0, 0);
  // Unlike damage, a file that cannot be opened counts as result 1 with no data.
  EXPECT_EQ(std::tuple(lost.result, lost.payloadSize), std::tuple(1, 0u));
  EXPECT_FALSE(Next().payload.empty()) << "the next attempt opens it";
}

TEST_F(DataQueriesTest, RawReadsStayInsideAFinishedDat) {
  std::array<uint8_t, 32> bytes{};
  uint32_t read = 0;
  // Starts at 1 so that the 0 expected after reading up to the end must have been written by the
  // call.
  uint32_t toEnd = 1;
  const auto readData = [&](uint32_t location, uint32_t offset, uint32_t size) {
    return query.ReadData(1, 1, location, offset, size, bytes.data(), &read, &toEnd);
  };
  ASSERT_EQ(readData(0, kStorageFileSize - 16, 16), 1);
  // Byte 15 is the last one of the file. Byte 16 is still 0, so nothing was written past the
  // requested size.
  EXPECT_EQ(std::tuple(read, toEnd, bytes[15], bytes[16]), std::tuple(16u, 0u, 0xEE, 0));
  EXPECT_EQ(readData(0, kStorageFileSize - 16, 17), 0);
  // In 32 bits this offset plus 32 wraps round to 16, which would look like a range inside the
  // file.
  EXPECT_EQ(readData(0, 0xFFFFFFF0, 32), 0);
  EXPECT_EQ(readData(0, 0, 0), 0);
  EXPECT_EQ(readData(1, 0, 16), 0) << "the dat is at another location";
  EXPECT_EQ(readData(2, 0, 16), 0);
  // Comes last, since from here on dat 1 counts as still being recorded and even its first bytes
  // are refused.
  recording.openDat = 1;
  EXPECT_EQ(readData(0, 0, 16), 0);
}

TEST_F(DataQueriesTest, PathIsWholeOrAbsent) {
  std::array<ZaChar, kZaMaxPath> text{};
  const auto length = static_cast<int32_t>(path.size());
  // One more than the length, for the terminator.
  ASSERT_EQ(query.GetDatFilePath(1, 1, 0, text.data(), length + 1), 1);
  EXPECT_EQ(ToUtf8(text.data()), path);
  ASSERT_EQ(query.GetDatFilePath(1, 1, 0, text.data(), length), 1);
  // Without room for the terminator the call still returns 1, but it clears the text instead of
  // cutting the path short. The buffer held the whole path before.
  EXPECT_EQ(text[0], 0);
  EXPECT_EQ(query.GetDatFilePath(1, 1, 0, text.data(), -1), 0);

  // For this source a dat is named by the UNIX time of its clock, and the answer is the bare file
  // name. A buffer that is too small is refused with 0 here, not answered with an empty text.
  CZaQuery& stored = Open(kChannel, kSourceConstellation);
  const auto datId = static_cast<uint64_t>(ZaTimeToUNIXEpoch(dat.Dat().clock));
  ASSERT_EQ(stored.GetDatFilePath(datId, 1, 0, text.data(), 89), 1);
  EXPECT_EQ(ToUtf8(text.data()), ZaBuildFileName(dat.Dat()));
  EXPECT_EQ(stored.GetDatFilePath(datId, 1, 0, text.data(), 88), 0);
}

TEST_F(DataQueriesTest, TailComesFromAClosedFileOrFromMemory) {
  Index().AddDat(DatBuilder(SampleDat(Form::kShort, 2)).AddSection());
  for (const uint64_t datId : {1, 2}) {
    ASSERT_EQ(Tail(datId), 1);
    EXPECT_STREQ(name.data(), "front door");
    // The description fills the first 144 of the 150 bytes, and the rest must be cleared.
    EXPECT_TRUE(std::ranges::equal(std::span(info).first(144), test::SampleIdentity().target.info));
    EXPECT_EQ(info.back(), 0);
  }

  // With its header wiped the closed file still gives a tail, only without a name.
  test::PatchFile(path, 0, std::vector<uint8_t>(sizeof(DatHeader)));
  ASSERT_EQ(Tail(1), 1);
  EXPECT_EQ(name[0], 0) << "the summary may be that of the file's earlier life";
  // While the dat is open, the name comes from the recording's description in memory, so the wiped
  // header no longer matters.
  recording.openDat = 1;
  recording.description.cameraName = MakeCameraName("yard");
  ASSERT_EQ(Tail(1), 1);
  EXPECT_STREQ(name.data(), "yard");
  EXPECT_EQ(query.ReadDatTail(1, 1, 0, info.data(), -1, nullptr, 0, nullptr, 0), 0);
}

TEST_F(DataQueriesTest, TheHostCanForbidReads) {
  // The flags are changed between Stop and Start, and the query opened before goes on being used.
  // A forbidden read looks like missing data, not like a failure.
  main.Stop();
  parameters.ConstellationCtrlFlags = 16;
  main.Start(*this, folder.Path(), QueryDispatcher::Mode::kOnCallersThread);
  const Read read = At(1, 0, 0);
  EXPECT_EQ(std::tuple(read.result, read.payloadSize), std::tuple(1, 0u));
}

TEST_F(DataQueriesTest, AStopClosesTheDatOfAnIdleQuery) {
  ASSERT_EQ(At(1, 0, 0).result, 1);
  EXPECT_EQ(pools.filePool.Used(), 1u);
  main.Stop();
  EXPECT_EQ(pools.filePool.Used(), 0u);
  // Steps fail while the service is stopped, but the position is kept: after the start the same
  // query goes on with block 1.
  EXPECT_EQ(Next().result, 0);

  main.Start(*this, folder.Path(), QueryDispatcher::Mode::kQueued);
  EXPECT_EQ(Next().payload, PayloadsOf(dat)[1]);
  // Closing the query releases the file that the last step opened again, and its small arrays as
  // well.
  EXPECT_TRUE(queryPool.CloseQuery(&query));
  EXPECT_EQ(pools.filePool.Used(), 0u);
  EXPECT_EQ(pools.smallArrayPool->Used(), 0u);
}

}  // namespace
}  // namespace fv
