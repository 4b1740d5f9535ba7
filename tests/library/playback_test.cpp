// The lists and the queries, on what the library itself recorded.

#include <gmock/gmock.h>

#include "foundation/text.h"
#include "support/footage.h"
#include "support/recorder.h"

namespace fv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::Optional;

// Half an hour before midnight, so that a bias of 60 minutes moves this recording to the 19th.
constexpr _ZATIME kLateEvening{2024, 5, 18, 23, 30, 0, 0};
constexpr _ZATIME Day(uint16_t day) { return {2024, 5, day, 0, 0, 0, 0}; }

// Channel 0 has three sections on the 17th, channel 1 one late on the 18th, and channel 2 none.
class PlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Channels are handed over at the set-up, so they are added before the start.
    m_recorder.AddChannel(Channel(1));
    m_recorder.AddChannel(Channel(2));
    ASSERT_TRUE(m_recorder.Start());
    // Sections begin 5000 ms apart and frames 200 ms apart, so this clip fills two sections of 25
    // frames and leaves a third with 10.
    m_clip = RecordClip(Library(), Channel(0), 12);
    RecordClip(Library(), Channel(1), 2, {.start = kLateEvening});
    // The stop closes the files that are still open, and the next start finds them on disk. The
    // tests can then read at once, without waiting for frames as they would during a recording.
    Library().StopService();
    ASSERT_TRUE(m_recorder.Start());
  }

  IFramevault& Library() { return m_recorder.Library(); }

  // Gives nullopt when the library refuses the call, which keeps a refusal apart from an empty
  // list of days. A null channel asks for all channels, and a null first day sets no lower bound.
  std::optional<std::vector<_ZATIME>> Days(const ChannelKey* channel, const _ZATIME* from,
                                           int bias) {
    std::vector<_ZATIME> days(8);
    uint32_t copied = 0;
    // Serves both as the flag that a channel list is given and as its length, so the two agree: 1
    // and 1 with a channel, 0 and 0 without.
    const int channels = channel != nullptr;
    if (Library().GetRecordDays(kSourceMain, channels, channel, channels, from != nullptr, from,
                                bias, days.data(), 8, nullptr, &copied) == 0) {
      return std::nullopt;
    }
    days.resize(copied);
    return days;
  }

  Recorder m_recorder{2};
  Footage m_clip;
};

TEST_F(PlaybackTest, ListsChannelsAndServers) {
  ChannelListRow row;
  // The nines are values that no correct answer gives. They must survive the four refused calls,
  // since a refusal writes nothing.
  uint32_t total = 9;
  uint32_t copied = 9;
  EXPECT_EQ(Library().GetChannelList(kSourceMain, &row, 0, &total, &copied), 0);
  EXPECT_EQ(Library().GetChannelList(kSourceMain, nullptr, 3, &total, &copied), 0);
  EXPECT_EQ(Library().GetChannelList(kSourceAutarky, &row, 1, &total, &copied), 0);
  EXPECT_EQ(Library().GetChannelList(3, &row, 1, &total, &copied), 0);
  EXPECT_EQ(std::pair(total, copied), std::pair(9U, 9U));

  EXPECT_EQ(Library().GetChannelList(kSourceMain, &row, 1, &total, &copied), 1);
  // Channel 2 has no footage and is not counted. A buffer that is too small is no error: one row
  // is copied and the total still says 2.
  EXPECT_EQ(std::pair(total, copied), std::pair(2U, 1U));
  // The size is that of a whole file although the clip is short, so space is counted by file and
  // not by the frames in it.
  EXPECT_EQ(std::tuple(row.channel, row.oldestTime, row.bytes),
            std::tuple(Channel(0), kFootageStart, uint64_t{GetFramevaultFileSize()}));

  uint64_t serverId = 0;
  EXPECT_EQ(Library().GetServerIdList(kSourceMain, &serverId, 1, &total, nullptr), 1);
  EXPECT_EQ(std::pair(serverId, total), std::pair(kLocalServerId, 1U));
  EXPECT_EQ(Library().GetServerIdList(kSourceConstellation, nullptr, 0, &total, nullptr), 1);
  EXPECT_EQ(total, 0U);
}

// The bias is in minutes and is added before a time is assigned to a day. With -720, channel 1
// moves from 23:30 to 11:30 and stays on the 18th, while channel 0 falls back to the 16th.
TEST_F(PlaybackTest, RecordDaysFollowTheBiasAndTheFirstDay) {
  const ChannelKey channel = Channel(1);
  const _ZATIME elevenAtNight{2024, 5, 17, 23, 0, 59, 999};
  EXPECT_THAT(Days(nullptr, nullptr, 0), Optional(ElementsAre(Day(17), Day(18))));
  EXPECT_THAT(Days(&channel, nullptr, 0), Optional(ElementsAre(Day(18))));
  EXPECT_THAT(Days(nullptr, nullptr, -720), Optional(ElementsAre(Day(16), Day(18))));
  // With 60 minutes added the first day becomes 00:00:59.999 on the 18th, which counts as a day's
  // start because seconds are ignored. Channel 0 stays on the 17th and drops out; channel 1 lands
  // on the 19th. Without the bias 23:00 starts no day, and the call below is refused.
  EXPECT_THAT(Days(nullptr, &elevenAtNight, 60), Optional(ElementsAre(Day(19))));
  EXPECT_EQ(Days(nullptr, &elevenAtNight, 0), std::nullopt);
  // 7 is no whole quarter of an hour. The other two are, but lie out of range, -735 by a single
  // step, as -720 is accepted above.
  for (const int bias : {7, 795, -735}) EXPECT_EQ(Days(nullptr, nullptr, bias), std::nullopt);
  // The flag says that no channels are given while a list of one is passed, and the contradiction
  // is refused.
  EXPECT_EQ(Library().GetRecordDays(kSourceMain, 0, &channel, 1, 0, nullptr, 0, nullptr, 0, nullptr,
                                    nullptr),
            0);
}

TEST_F(PlaybackTest, HasRecordAnswersPerChannelOrForAll) {
  const ChannelKey channels[] = {Channel(2), Channel(1), Channel(0)};
  const _ZATIME begin = Day(18);
  const _ZATIME end = Day(19);
  int32_t answers[] = {9, 9, 9};
  // Three refusals in turn: an empty span, two answers for three channels, and three answers where
  // a question about all channels has just one. The nines show afterwards that only the accepted
  // call wrote, and only to the first element.
  EXPECT_EQ(Library().HasRecord(kSourceMain, 1, channels, 3, &begin, &begin, answers, 3), 0);
  EXPECT_EQ(Library().HasRecord(kSourceMain, 1, channels, 3, &begin, &end, answers, 2), 0);
  EXPECT_EQ(Library().HasRecord(kSourceMain, 0, nullptr, 0, &begin, &end, answers, 3), 0);
  EXPECT_EQ(Library().HasRecord(kSourceMain, 0, nullptr, 0, &begin, &end, answers, 1), 1);
  EXPECT_THAT(answers, ElementsAre(1, 9, 9));
  EXPECT_EQ(Library().HasRecord(kSourceMain, 1, channels, 3, &begin, &end, answers, 3), 1);
  // Answers come in the order of the question: channel 2 has nothing, channel 1 has the 18th, and
  // channel 0 has footage only on the 17th.
  EXPECT_THAT(answers, ElementsAre(0, 1, 0));
}

TEST_F(PlaybackTest, EveryFrameComesBackWithAndWithoutTheIndexThread) {
  EXPECT_EQ(Player(Library(), Channel(0)).PlayForward(), m_clip);
  EXPECT_EQ(Player(Library(), Channel(2)).PlayForward(), Footage{});

  m_recorder.Reload();
  // The set-up refuses recording without the worker thread, so the channels have to go along with
  // it. That is also why the camera at the end gets no input, while reading still works.
  m_recorder.channels.clear();
  m_recorder.useWorkerThread = false;
  ASSERT_TRUE(m_recorder.Start());
  EXPECT_EQ(Player(Library(), Channel(0)).PlayBackward(), m_clip);
  EXPECT_EQ(Camera(Library(), Channel(0)).Input(), nullptr);
}

// Follows one section through the interface: the ids that BrowseItems returns are the keys for its
// tables, its file path, its raw bytes and the tail of its file.
TEST_F(PlaybackTest, ASectionFoundByTimeLeadsToItsTablesAndItsFile) {
  Player player(Library(), Channel(0));
  // One millisecond past the start leaves out the first section, although it is still running
  // then: sections are picked by when they start. Those at 5000 and 10000 ms remain, and found
  // counts both while the buffer takes one.
  const _ZATIME begin = kFootageStart + 1;
  const _ZATIME end = kFootageStart + 60'000;
  OverviewRecord section;
  uint32_t found = 0;
  ASSERT_EQ(Library().BrowseItems(player.Query(), &begin, &end, 0, nullptr, nullptr, &section, 1,
                                  &found, nullptr),
            1);
  EXPECT_EQ(std::pair(section.startClock, found), std::pair(kFootageStart + 5000, 2U));

  SectionInfoRow row;
  // A full section has 25 frames of 200 ms, which is 5000 ms, and an I-block every 1000 ms. The
  // last of the five thus starts at 4000.
  IBlockTableRow iblocks[5];
  FrameTableRow frames[25];
  uint32_t rows = 0;
  ASSERT_EQ(
      Library().ReadItemTables(player.Query(), section.datId, section.sectionIndex, 1, &row, &rows,
                               iblocks, 5, nullptr, nullptr, frames, 25, nullptr, nullptr),
      1);
  EXPECT_EQ(std::tuple(row.codec, iblocks[4].offsetMs, frames[24].deltaMs),
            std::tuple(FV_CodecTag("H264"), 4000U, 200U));

  ZaChar path[kZaMaxPath];
  ASSERT_EQ(Library().GetDatFilePath(player.Query(), section.datId, section.datSeq,
                                     section.locationIndex, path, kZaMaxPath),
            1);
  std::string bytes(1000, 0);
  uint32_t read = 0;
  uint32_t toEnd = 0;
  ASSERT_EQ(Library().ReadData(player.Query(), section.datId, section.datSeq, section.locationIndex,
                               500, 1000, bytes.data(), &read, &toEnd),
            1);
  // The same range is read straight from the file, which checks the path and the offset of
  // ReadData against each other.
  EXPECT_EQ(bytes, ReadFile(ToUtf8(path), 500, 1000));

  ServerBlocks server;
  uint8_t camera[144];
  ASSERT_EQ(
      Library().ReadDatTail(player.Query(), section.datId, section.datSeq, section.locationIndex,
                            server.info.data(), 144, server.identity.data(), 64, camera, 144),
      1);
  EXPECT_EQ(server, MakeServerBlocks(kLocalServerId));
  EXPECT_STREQ(reinterpret_cast<const char*>(camera), "camera");

  // A file can be locked by a path that the library gave out itself. An unknown path is refused,
  // and so is the known one once the service has stopped.
  EXPECT_EQ(Library().LockDatFile(path), 1);
  EXPECT_EQ(Library().UnlockDatFile(path), 1);
  EXPECT_EQ(Library().UnlockDatFile(u"/elsewhere/file.d"), 0);
  Library().StopService();
  EXPECT_EQ(Library().LockDatFile(path), 0);
}

TEST_F(PlaybackTest, AQueryFailsAfterTheStopAndCanStillBeClosed) {
  const ChannelKey channel = Channel(0);
  EXPECT_EQ(Library().OpenQuery(&channel, kSourceAutarky), nullptr);
  EXPECT_EQ(Library().OpenQuery(&channel, 3), nullptr);
  EXPECT_EQ(Library().OpenQuery(nullptr, kSourceMain), nullptr);
  CZaQuery* query = Library().OpenQuery(&channel, kSourceMain);
  std::vector<uint8_t> buffer(1 << 16);
  _ZATIME time;
  // Reads the same first frame each time, so that the stop is the only difference between the two
  // calls.
  const auto readFirst = [&] {
    return Library().ReadFrameAt(query, 1, 0, 0, 0, &time, nullptr, nullptr, buffer.data(),
                                 std::ssize(buffer), nullptr, nullptr);
  };
  EXPECT_EQ(readFirst(), 1);
  EXPECT_EQ(time, kFootageStart);

  Library().StopService();
  EXPECT_EQ(readFirst(), 0);
  EXPECT_EQ(Library().OpenQuery(&channel, kSourceMain), nullptr);
  // A query outlives the stop as a handle that can be closed once. The second close and the null
  // one both give 0.
  EXPECT_EQ(Library().CloseQuery(query), 1);
  EXPECT_EQ(Library().CloseQuery(query), 0);
  EXPECT_EQ(Library().CloseQuery(nullptr), 0);
}

}  // namespace
}  // namespace fv::test
