// The lists and the ten query operations, on what the library itself recorded. Every source must
// give the same answers.

#include <gmock/gmock.h>

#include "foundation/text.h"
#include "foundation/time.h"
#include "framevault/clients.h"
#include "support/footage.h"
#include "support/recorder.h"
#include "support/wait.h"

namespace fv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;
using ::testing::SizeIs;

// One way of serving the same recording. With threaded false the source is started without the
// library's worker thread and with no channels set up, so nothing can be recorded from it.
struct Source {
  const char* name;
  IndexSource index;
  bool threaded;
};

// googletest finds this by argument lookup, and PrintToStringParamName turns its output into the
// suffix of the test's name. The names must therefore be unique and made of letters, digits or
// underscores.
void PrintTo(const Source& source, std::ostream* out) { *out << source.name; }

// Half an hour before midnight, so that a bias of 60 minutes moves the recording of channel 1 from
// the 18th to the 19th.
constexpr _ZATIME kLateEvening{2024, 5, 18, 23, 30, 0, 0};
constexpr _ZATIME kLastQuarter{29000, 12, 31, 23, 45, 0, 0};
constexpr _ZATIME kLastMillisecond{29000, 12, 31, 23, 59, 59, 999};
constexpr _ZATIME Day(uint16_t day) { return {2024, 5, day, 0, 0, 0, 0}; }
constexpr _ZATIME At(uint16_t hour, uint16_t minute = 0, uint16_t second = 0) {
  return {2024, 5, 17, hour, minute, second, 0};
}

std::vector<_ZATIME> Starts(const std::vector<OverviewRecord>& sections) {
  std::vector<_ZATIME> starts;
  for (const OverviewRecord& section : sections) starts.push_back(section.startClock);
  return starts;
}

// On the 17th channel 0 has a dat of 3 sections at 10:00, one of 18 (more than a header lists) at
// 11:00 and one of 2 at 13:00. Channel 1 has one section late on the 18th, and channel 2 none. They
// are served after a restart of the host.
class QueriesTest : public ::testing::TestWithParam<Source> {
 protected:
  // Records with the recorder first, whatever the source, and then serves the result from the
  // source under test. The clips have 12, 90 and 7 I-blocks of one second, and a section holds up
  // to five: 5+5+2 gives 3 sections, 90/5 gives 18 and 5+2 gives 2. In m_sections the dat of 10:00
  // is thus 0 to 2, that of 11:00 is 3 to 20 and that of 13:00 is 21 and 22. The tests index by
  // these places, so changing a clip shifts their expected values.
  void SetUp() override {
    m_recorder.AddChannel(Channel(1));
    m_recorder.AddChannel(Channel(2));
    ASSERT_TRUE(StartRecorder());
    for (const auto& [hour, iblocks] : {std::pair(10, 12), {11, 90}, {13, 7}}) {
      const Footage clip = RecordClip(Library(), Channel(0), iblocks, {.start = At(hour)});
      m_recorded.insert(m_recorded.end(), clip.begin(), clip.end());
    }
    RecordClip(Library(), Channel(1), 2, {.start = kLateEvening});
    // One notice for each of the four clips. Without the wait, the restart could come before the
    // last dat is finished.
    ASSERT_TRUE(WaitUntil([&] { return m_recorder.FileNotices().size() == 4; }));

    m_recorder.Reload();
    ASSERT_TRUE(StartSource());
    m_player.emplace(Library(), Channel(0), m_source);
    m_sections = m_player->Sections();
    ASSERT_THAT(m_sections, SizeIs(23));
  }

  // Also called by StartSource after the reload, so the clients are set again before the second
  // start. They have to be in place before Start; if setting them fails, the short circuit leaves
  // the recorder stopped.
  bool StartRecorder() {
    if (m_source != kSourceConstellation) return m_recorder.Start();
    m_recorder.host.Set("RecycleCtrlFlags", 2);
    m_storeBase.Subfolder("vd");
    return FV_SetConstellationClients(&Library(), m_database.get(), m_store.get(),
                                      ToUtf16(m_storeBase.Path()).c_str()) == 1 &&
           m_recorder.Start();
  }

  // The autarky source reads the recorder's locations in place of the recording service, which
  // then is not started at all. The other two sources go through StartRecorder again.
  bool StartSource() {
    m_recorder.useWorkerThread = GetParam().threaded;
    if (!GetParam().threaded) m_recorder.channels.clear();
    return m_source == kSourceAutarky ? m_recorder.StartAutarky(m_recorder.locations)
                                      : StartRecorder();
  }

  IFramevault& Library() { return m_recorder.Library(); }
  CZaQuery* Query() { return m_player->Query(); }

  // Gives nullopt when the call is refused, which the tests tell apart from an empty list. A null
  // channel asks for all channels, and a null `from` for all days. At most 8 days come back.
  std::optional<std::vector<_ZATIME>> Days(const ChannelKey* channel, const _ZATIME* from,
                                           int bias) {
    std::vector<_ZATIME> days(8);
    uint32_t copied = 0;
    // Serves both as the flag that channels are given and as their number, since there is at most
    // one.
    const int channels = channel != nullptr;
    if (Library().GetRecordDays(m_source, channels, channel, channels, from != nullptr, from, bias,
                                days.data(), 8, nullptr, &copied) == 0) {
      return std::nullopt;
    }
    days.resize(copied);
    return days;
  }

  // Lists up to three sections around `from`. Reverse picks those before it, yet the rows still
  // come in ascending time; exclusive leaves `from` itself out. Finding nothing is a success with
  // a count of 0, hence the check for 1 in each case.
  std::vector<_ZATIME> List(const OverviewRecord& from, bool reverse, bool exclusive) {
    std::vector<OverviewRecord> rows(3);
    uint32_t count = 0;
    EXPECT_EQ(Library().ListItems(Query(), from.datId, from.sectionIndex, reverse, exclusive, 0,
                                  rows.data(), 3, &count),
              1);
    rows.resize(count);
    return Starts(rows);
  }

  // The order of the members matters. m_source comes first because m_recorder is built from it.
  // The folder, database and store precede m_recorder and so outlive the library, which was handed
  // plain pointers to the last two. m_player comes after m_recorder, so its query is closed while
  // the library still exists.
  const IndexSource m_source = GetParam().index;
  const TempFolder m_storeBase;
  const std::unique_ptr<IDocumentDatabase> m_database = framevault::OpenSqliteDatabase(":memory:");
  const std::unique_ptr<IFileStore> m_store = framevault::MakeFolderStore();
  Recorder m_recorder{m_source == kSourceConstellation ? 1 : 2};
  Footage m_recorded;                      // of channel 0, as are
  std::optional<Player> m_player;          // the query
  std::vector<OverviewRecord> m_sections;  // and all that it lists
};

INSTANTIATE_TEST_SUITE_P(, QueriesTest,
                         ::testing::Values(Source{"Main", kSourceMain, true},
                                           Source{"MainWithoutThread", kSourceMain, false},
                                           Source{"Autarky", kSourceAutarky, true},
                                           Source{"AutarkyWithoutThread", kSourceAutarky, false},
                                           Source{"Constellation", kSourceConstellation, true}),
                         ::testing::PrintToStringParamName());

TEST_P(QueriesTest, ListsChannelsAndServers) {
  // A source whose service this fixture has not started. It must be refused just like the unknown
  // source 3.
  const IndexSource stopped = m_source == kSourceAutarky ? kSourceMain : kSourceAutarky;
  ChannelListRow row;
  // The nines are marks: after the four refused calls they must still be there, which shows that a
  // refusal writes neither count.
  uint32_t total = 9;
  uint32_t copied = 9;
  EXPECT_EQ(Library().GetChannelList(m_source, &row, 0, &total, &copied), 0);
  EXPECT_EQ(Library().GetChannelList(m_source, nullptr, 3, &total, &copied), 0);
  EXPECT_EQ(Library().GetChannelList(stopped, &row, 1, &total, &copied), 0);
  EXPECT_EQ(Library().GetChannelList(3, &row, 1, &total, &copied), 0);
  EXPECT_EQ(std::pair(total, copied), std::pair(9U, 9U));

  EXPECT_EQ(Library().GetChannelList(m_source, &row, 1, &total, &copied), 1);
  // Channel 2 has no recording and is not listed, so the total is 2. One row of room gives one
  // copied row, while the total still counts both.
  EXPECT_EQ(std::pair(total, copied), std::pair(2U, 1U));
  // The newest time is where the newest dat starts, 13:00:00, and not its last section at 13:00:05
  // or the end of the recording.
  EXPECT_EQ(std::tuple(row.channel, row.oldestTime, row.newestTime),
            std::tuple(Channel(0), At(10), At(13)));
  EXPECT_EQ(std::pair(row.oldestDatId, row.newestDatId),
            std::pair(m_sections.front().datId, m_sections.back().datId));
  // A dat counts with the full file size however little it holds: the one of 13:00 has 7 I-blocks
  // and weighs as much as the one with 90. The constellation source reports the size of one file
  // for the same three dats.
  EXPECT_EQ(row.bytes,
            (m_source == kSourceConstellation ? 1 : 3) * uint64_t{GetFramevaultFileSize()});

  uint64_t serverId = 0;
  EXPECT_EQ(Library().GetServerIdList(m_source, &serverId, 1, &total, nullptr), 1);
  EXPECT_EQ(std::pair(serverId, total), std::pair(kLocalServerId, 1U));
  // No constellation clients are set in this case, and the list of servers still succeeds, with
  // nothing in it.
  if (m_source == kSourceMain) {
    EXPECT_EQ(Library().GetServerIdList(kSourceConstellation, nullptr, 0, &total, nullptr), 1);
    EXPECT_EQ(total, 0U);
  }
}

TEST_P(QueriesTest, RecordDaysFollowTheBiasAndTheFirstDay) {
  const ChannelKey channel = Channel(1);
  const _ZATIME elevenAtNight{2024, 5, 17, 23, 0, 0, 0};
  const _ZATIME inThatMinute{2024, 5, 17, 23, 0, 59, 999};
  EXPECT_THAT(Days(nullptr, nullptr, 0), Optional(ElementsAre(Day(17), Day(18))));
  EXPECT_THAT(Days(&channel, nullptr, 0), Optional(ElementsAre(Day(18))));
  // Twelve hours back, 10:00 on the 17th becomes 22:00 on the 16th, 13:00 becomes 01:00 on the
  // 17th, and 23:30 on the 18th becomes 11:30 of the same day.
  EXPECT_THAT(Days(nullptr, nullptr, -720), Optional(ElementsAre(Day(16), Day(17), Day(18))));
  // With a bias of 60, 23:00 on the 17th is midnight at the start of the 18th, a valid first day.
  // The one recording from there on is at 23:30 on the 18th, which is 00:30 on the 19th.
  EXPECT_THAT(Days(nullptr, &elevenAtNight, 60), Optional(ElementsAre(Day(19))));
  // Without the bias the same instant is not a midnight, and the call is refused instead of being
  // rounded to a day.
  EXPECT_EQ(Days(nullptr, &elevenAtNight, 0), std::nullopt);
  // Only source 2 looks at the seconds.
  if (m_source == kSourceConstellation) {
    EXPECT_EQ(Days(nullptr, &inThatMinute, 60), std::nullopt);
  } else {
    EXPECT_THAT(Days(nullptr, &inThatMinute, 60), Optional(ElementsAre(Day(19))));
  }
  // 7 is no whole quarter of an hour. The other two are, 53 and 49 quarters, and are refused for
  // being too far from zero, whereas -720 above is accepted.
  for (const int bias : {7, 795, -735}) EXPECT_EQ(Days(nullptr, nullptr, bias), std::nullopt);
  EXPECT_EQ(Library().GetRecordDays(m_source, 0, &channel, 1, 0, nullptr, 0, nullptr, 0, nullptr,
                                    nullptr),
            0);
}

TEST_P(QueriesTest, HasRecordAnswersPerChannelOrForAll) {
  const ChannelKey channels[] = {Channel(2), Channel(1), Channel(0)};
  const _ZATIME begin = Day(18);
  const _ZATIME end = Day(19);
  int32_t answers[] = {9, 9, 9};
  // Three refusals: an empty range, two places for the answers of three channels, and three places
  // for the single answer that a question about all channels has.
  EXPECT_EQ(Library().HasRecord(m_source, 1, channels, 3, &begin, &begin, answers, 3), 0);
  EXPECT_EQ(Library().HasRecord(m_source, 1, channels, 3, &begin, &end, answers, 2), 0);
  EXPECT_EQ(Library().HasRecord(m_source, 0, nullptr, 0, &begin, &end, answers, 3), 0);
  EXPECT_EQ(Library().HasRecord(m_source, 0, nullptr, 0, &begin, &end, answers, 1), 1);
  // The nines left in the second and third place show that the refused calls wrote nothing and
  // that this one wrote a single answer.
  EXPECT_THAT(answers, ElementsAre(1, 9, 9));
  EXPECT_EQ(Library().HasRecord(m_source, 1, channels, 3, &begin, &end, answers, 3), 1);
  // Answers come in the order in which the channels were asked, here 2, 1, 0. Channel 0 has
  // recordings, but none on the 18th.
  EXPECT_THAT(answers, ElementsAre(0, 1, 0));

  const auto hasRecord = [&](const _ZATIME& from, const _ZATIME& to) {
    EXPECT_EQ(Library().HasRecord(m_source, 0, nullptr, 0, &from, &to, answers, 1), 1);
    return answers[0] == 1;
  };
  // The dat of 11:00 ends before 11:01:30, so nothing was recorded in the minute asked for. The
  // answer is yes because 11:00 to 11:15 has a recording.
  EXPECT_TRUE(hasRecord(At(11, 7), At(11, 8))) << "the quarter hour counts whole";
  EXPECT_FALSE(hasRecord(At(12, 7), At(12, 8)));
  EXPECT_FALSE(hasRecord(Day(1), Day(16)));
  EXPECT_FALSE(hasRecord(Day(20), Day(30)));
  EXPECT_TRUE(hasRecord(Day(1), kLastMillisecond));
}

TEST_P(QueriesTest, BrowsingGivesTheSectionsFromBeginToTheEndOfAQuarterHour) {
  const auto browse = [&](const _ZATIME& begin, const _ZATIME& end) {
    return Starts(m_player->Browse(begin, end));
  };
  EXPECT_EQ(browse(Day(1), Day(30)), Starts(m_sections));
  // The begin counts to the millisecond and drops the section of 10:00:00. The end is widened from
  // 10:00:01 to 10:15, which lets in the sections of 10:00:05 and 10:00:10.
  EXPECT_THAT(browse(At(10) + 1, At(10, 0, 1)), ElementsAre(At(10, 0, 5), At(10, 0, 10)));
  // A section that starts exactly at the begin is included. The end of 13:00 stands for the
  // quarter hour up to 13:15 and so brings both sections of that dat.
  EXPECT_THAT(browse(At(11, 1, 25), At(13)), ElementsAre(At(11, 1, 25), At(13), At(13, 0, 5)));
  EXPECT_THAT(browse(At(12), At(12, 30)), IsEmpty());
  // The section of 13:00:05 is still running at 13:00:06, but sections are chosen by their start,
  // so it is left out.
  EXPECT_THAT(browse(At(13, 0, 6), Day(30)), IsEmpty());
  // The calendar ends within the last quarter hour of its last year, and so does such a range.
  for (const _ZATIME& end :
       {_ZATIME{29000, 12, 31, 23, 44, 59, 999}, kLastQuarter, kLastMillisecond}) {
    EXPECT_EQ(browse(Day(1), end), Starts(m_sections)) << ToString(end);
  }

  const _ZATIME begin = At(10, 30);
  const _ZATIME end = Day(18);
  uint64_t first = 0;
  uint64_t last = 0;
  OverviewRecord row;
  uint32_t found = 0;
  uint32_t written = 0;
  ASSERT_EQ(
      Library().BrowseItems(Query(), &begin, &end, 0, &first, &last, &row, 1, &found, &written), 1);
  // The dat ids and the number found describe the whole result, 18 + 2 sections, although there is
  // room for one row. A caller can thus size its buffer from a first call.
  EXPECT_EQ(std::tuple(first, last, found, written),
            std::tuple(m_sections[3].datId, m_sections.back().datId, 20U, 1U));
  // The duration runs from the first frame to the last: 25 frames 200 ms apart make 24 steps, or
  // 4800 ms, and not 5000.
  EXPECT_EQ(std::tuple(row.sectionIndex, row.iblockCount, row.frameCount, row.durationMs),
            std::tuple(0U, 5U, 25U, 4800U));
  const auto startMs = static_cast<uint64_t>(ZaTimeToUNIXEpoch(At(11)));
  // What a dat id is depends on the source: the main index uses the dat's sequence number, the
  // others the dat's start in milliseconds. An id is therefore valid for queries of its own
  // source.
  EXPECT_EQ(row.datId, m_source == kSourceMain ? row.datSeq : startMs);
}

TEST_P(QueriesTest, ListingCrossesDatsAndStopsAtTheEnds) {
  const OverviewRecord& eleven = m_sections[3];
  EXPECT_THAT(List(m_sections[2], false, false), ElementsAre(At(10, 0, 10), At(11), At(11, 0, 5)));
  EXPECT_THAT(List(eleven, true, false), ElementsAre(At(10, 0, 5), At(10, 0, 10), At(11)));
  EXPECT_THAT(List(eleven, true, true), ElementsAre(At(10), At(10, 0, 5), At(10, 0, 10)));
  // Section 20 is the last of the dat of 11:00. Two sections follow it, so the list ends early
  // with room to spare.
  EXPECT_THAT(List(m_sections[20], false, true), ElementsAre(At(13), At(13, 0, 5)));
  EXPECT_THAT(List(m_sections.front(), true, true), IsEmpty());
  // The dat has sections 0 to 17, so 18 is one past its end. The call succeeds with no rows and
  // does not run on into the dat of 13:00.
  EXPECT_THAT(List({.datId = eleven.datId, .sectionIndex = 18}, false, false), IsEmpty());
}

TEST_P(QueriesTest, TablesDescribeEveryIBlockAndFrame) {
  const OverviewRecord& from = m_sections[2];  // two I-blocks; the next dat's first has five
  SectionInfoRow rows[3];
  IBlockTableRow iblocks[8];
  FrameTableRow frames[64];
  uint32_t rowCount = 0;
  uint32_t counts[4] = {};
  ASSERT_EQ(
      Library().ReadItemTables(Query(), from.datId, from.sectionIndex, 3, rows, &rowCount, iblocks,
                               8, &counts[0], &counts[1], frames, 64, &counts[2], &counts[3]),
      1);
  // The sections asked for have 2, 5 and 5 I-blocks. After the second, 7 of the 8 places are used,
  // and a section is given whole or not at all.
  EXPECT_EQ(rowCount, 2U) << "the third section's I-blocks do not fit";
  // In pairs, needed and written: 12 and 7 I-blocks, 60 and 35 frames. The needed numbers include
  // the section left out. All 60 frames would have fitted into 64 places, so the I-block table
  // alone sets the limit.
  EXPECT_THAT(counts, ElementsAre(12, 7, 60, 35));
  EXPECT_EQ(std::tuple(rows[1].codec, rows[1].startClock, rows[1].datSeq),
            std::tuple(FV_CodecTag("H264"), At(11), m_sections[3].datSeq));
  // Offsets count from the start of their own section. Place 1 is the second I-block of the first
  // section, and place 6 is the fifth of the next one, since the first section fills places 0 and
  // 1.
  EXPECT_EQ(std::pair(iblocks[1].offsetMs, iblocks[6].offsetMs), std::pair(1000U, 4000U));
  // The first section fills frames 0 to 9. Frame 30 is then frame 20 of the second section and, at
  // five frames an I-block, opens its fifth; frame 34 is the last one written.
  EXPECT_EQ(std::tuple(frames[30].isKeyFrame, frames[34].isKeyFrame, frames[34].deltaMs),
            std::tuple(1U, 0U, 200U));
  // A section's first frame steps from the last one before it, unless the channel was opened anew.
  EXPECT_EQ(std::pair(frames[0].deltaMs, frames[10].deltaMs), std::pair(200U, 0U));
}

// As a host finds where to play from: the first section from the instant on and the one before it,
// or the newest section when none starts later; then the last I-block of its table that has begun.
TEST_P(QueriesTest, AnInstantLeadsToTheIBlockAtOrBeforeIt) {
  // Takes three steps: choose the section, choose the I-block in its table, then read it. For
  // 10:00:07.5 the browse gives the section of 10:00:10, which is too late, so the one before it
  // is taken, 10:00:05. Its offset 2000 has begun and 3000 has not, which leads to 10:00:07.
  const auto iblockAtOrBefore = [&](const _ZATIME& instant) -> std::optional<_ZATIME> {
    const _ZATIME later = Day(30);
    OverviewRecord section;
    uint32_t written = 0;
    EXPECT_EQ(Library().BrowseItems(Query(), &instant, &later, 0, nullptr, nullptr, &section, 1,
                                    nullptr, &written),
              1);
    if (written == 0) {
      uint64_t datId = 0;
      uint32_t newest = 0;
      EXPECT_EQ(Library().GetDatExtent(Query(), &datId, &newest, nullptr), 1);
      // The later calls need just these two fields to find the section; its start comes from the
      // table row.
      section = {.datId = datId, .sectionIndex = newest};
    } else if (instant < section.startClock) {
      uint32_t count = 0;
      EXPECT_EQ(Library().ListItems(Query(), section.datId, section.sectionIndex, 1, 1, 0, &section,
                                    1, &count),
                1);
      // Nothing lies before the first section, so the instant precedes the recording.
      if (count == 0) return std::nullopt;
    }
    SectionInfoRow row;
    uint32_t rowCount = 0;
    IBlockTableRow table[8];
    uint32_t iblocks = 0;
    EXPECT_EQ(
        Library().ReadItemTables(Query(), section.datId, section.sectionIndex, 1, &row, &rowCount,
                                 table, 8, nullptr, &iblocks, nullptr, 0, nullptr, nullptr),
        1);
    int32_t index = 0;
    // Stops at the last I-block even if the instant is far beyond it. That is how noon, in the gap
    // between two dats, leads to 11:01:25 plus 4000 ms, or 11:01:29.
    while (index + 1 < static_cast<int32_t>(iblocks) &&
           row.startClock + table[index + 1].offsetMs <= instant) {
      ++index;
    }
    std::vector<uint8_t> buffer(1 << 16);
    _ZATIME start;
    uint32_t tag = 0;
    uint32_t read = 0;
    EXPECT_EQ(
        Library().ReadFrameAt(Query(), 0, section.datId, section.sectionIndex, index, &start, &tag,
                              nullptr, buffer.data(), std::ssize(buffer), &read, nullptr),
        1);
    EXPECT_GT(read, 0U);
    // The time returned and the tag are added to get the I-block's own instant.
    return start + tag;
  };
  EXPECT_EQ(iblockAtOrBefore(At(10, 0, 7) + 500), At(10, 0, 7)) << "within a section";
  EXPECT_EQ(iblockAtOrBefore(At(10, 0, 10)), At(10, 0, 10)) << "where a section starts";
  EXPECT_EQ(iblockAtOrBefore(At(12)), At(11, 1, 29)) << "between dats";
  EXPECT_EQ(iblockAtOrBefore(At(13, 0, 5) + 500), At(13, 0, 5)) << "in the newest section";
  EXPECT_EQ(iblockAtOrBefore(At(14)), At(13, 0, 6)) << "after the recording";
  EXPECT_EQ(iblockAtOrBefore(At(9)), std::nullopt) << "before the recording";
}

TEST_P(QueriesTest, EveryFrameComesBackInBothDirections) {
  EXPECT_EQ(m_player->PlayForward(), m_recorded);
  // Uses a fresh query, since the forward pass has moved the other one. The frames are compared in
  // recording order in both cases.
  EXPECT_EQ(Player(Library(), Channel(0), m_source).PlayBackward(), m_recorded);
  EXPECT_THAT(Player(Library(), Channel(2), m_source).PlayForward(), IsEmpty());
  // A camera can be opened only where the recording service runs with its channels: the autarky
  // source just reads, and StartSource removes the channels when there is no thread.
  const bool records = m_source != kSourceAutarky && GetParam().threaded;
  EXPECT_EQ(Camera(Library(), Channel(0)).Input() != nullptr, records);
}

TEST_P(QueriesTest, AStepFromTheNewestIBlockWaitsForALargeEnoughBuffer) {
  uint64_t datId = 0;
  uint32_t section = 0;
  uint32_t newest = 0;
  ASSERT_EQ(Library().GetDatExtent(Query(), &datId, &section, &newest), 1);
  // The dat of 13:00 has two sections, and the second holds two I-blocks, so both indexes are 1.
  EXPECT_EQ(std::tuple(datId, section, newest), std::tuple(m_sections.back().datId, 1U, 1U));

  std::vector<uint8_t> buffer(1 << 16);
  _ZATIME time;
  uint32_t tag = 0;
  uint32_t read = 0;
  uint32_t size = 0;
  // Each step must return 1, even with nothing to read or too small a buffer. The caller tells the
  // cases apart by `read` and `size`.
  const auto step = [&](auto operation, int32_t capacity) {
    EXPECT_EQ((Library().*operation)(Query(), 1, nullptr, nullptr, nullptr, &time, &tag, nullptr,
                                     buffer.data(), capacity, &read, &size),
              1);
  };
  step(&IFramevault::ReadNextFrame, 1 << 16);
  // There is nothing after the newest I-block, which shows as a size of 0 and not as a failure.
  EXPECT_EQ(size, 0U);
  // Sixteen bytes are too few: nothing is read, `size` tells what is needed, and the position
  // stays. The retry with exactly that capacity gets the same I-block, 13:00:05, instead of
  // skipping to the one before.
  step(&IFramevault::ReadPrevFrame, 16);
  EXPECT_EQ(read, 0U);
  step(&IFramevault::ReadPrevFrame, static_cast<int32_t>(size));
  EXPECT_EQ(std::tuple(time + tag, read), std::tuple(At(13, 0, 5), size));
  // Crosses from the second section of the dat into the last I-block of the first.
  step(&IFramevault::ReadPrevFrame, 1 << 16);
  EXPECT_EQ(time + tag, At(13, 0, 4));
}

TEST_P(QueriesTest, ASectionLeadsToItsFile) {
  const OverviewRecord& dat = m_sections[5];
  ZaChar hostPath[kZaMaxPath];
  ASSERT_EQ(Library().GetDatFilePath(Query(), dat.datId, dat.datSeq, dat.locationIndex, hostPath,
                                     kZaMaxPath),
            1);
  std::string path = ToUtf8(hostPath);
  if (m_source == kSourceConstellation) {
    const TempFolder& folder = m_storeBase;
    // The fetch may not succeed at once, so it is repeated until it does. The path given for this
    // source is relative to the folder that the file is fetched into.
    ASSERT_TRUE(WaitUntil([&] {
      return Library().FetchConstellationDat(hostPath, ToUtf16(folder.Path()).c_str()) == 1;
    }));
    path = folder / path;
  }

  std::string bytes(1000, 0);
  uint32_t read = 0;
  uint32_t toEnd = 0;
  const auto readAt = [&](uint32_t offset) {
    return Library().ReadData(Query(), dat.datId, dat.datSeq, dat.locationIndex, offset, 1000,
                              bytes.data(), &read, &toEnd);
  };
  ASSERT_EQ(readAt(500), 1);
  EXPECT_EQ(bytes, ReadFile(path, 500, 1000));
  // `toEnd` counts what remains behind the bytes read: the file size less the offset of 500 and
  // the 1000 read.
  EXPECT_EQ(std::pair(read, toEnd), std::pair(1000U, GetFramevaultFileSize() - 1500U));
  // One byte more than the file has left. The read is refused as a whole and not shortened.
  EXPECT_EQ(readAt(GetFramevaultFileSize() - 999), 0);

  ServerBlocks server;
  uint8_t camera[144];
  ASSERT_EQ(Library().ReadDatTail(Query(), dat.datId, dat.datSeq, dat.locationIndex,
                                  server.info.data(), 144, server.identity.data(), 64, camera, 144),
            1);
  EXPECT_EQ(server, MakeServerBlocks(kLocalServerId));
  EXPECT_STREQ(reinterpret_cast<const char*>(camera), "camera");

  // Only the recording service recycles, so only its files can be locked.
  EXPECT_EQ(Library().LockDatFile(hostPath), m_source == kSourceMain);
  // Undoes the lock above. The next call finds no lock of the host's left, and must fail even
  // though the fixture's query is still open.
  EXPECT_EQ(Library().UnlockDatFile(hostPath), m_source == kSourceMain);
  EXPECT_EQ(Library().UnlockDatFile(hostPath), 0) << "released the query's hold";
  EXPECT_EQ(Library().UnlockDatFile(u"/elsewhere/file.d"), 0);
  // After the stop even the main source refuses a lock that it granted before.
  Library().StopService();
  EXPECT_EQ(Library().LockDatFile(hostPath), 0);
}

TEST_P(QueriesTest, AQueryFailsAfterTheStopAndCanStillBeClosed) {
  const ChannelKey channel = Channel(0);
  EXPECT_EQ(Library().OpenQuery(&channel, 3), nullptr);
  EXPECT_EQ(Library().OpenQuery(nullptr, m_source), nullptr);
  CZaQuery* query = Library().OpenQuery(&channel, m_source);
  std::vector<uint8_t> buffer(1 << 16);
  _ZATIME time;
  const auto readFirst = [&] {
    return Library().ReadFrameAt(query, 1, m_sections[0].datId, 0, 0, &time, nullptr, nullptr,
                                 buffer.data(), std::ssize(buffer), nullptr, nullptr);
  };
  EXPECT_EQ(readFirst(), 1);
  EXPECT_EQ(time, At(10));

  Library().StopAutarkyService();
  // Stopping the autarky service ends its own queries and leaves those of the other sources
  // readable.
  EXPECT_EQ(readFirst(), m_source != kSourceAutarky);
  Library().StopService();
  // Now the remaining sources fail as well, and no new query can be opened on any of them.
  EXPECT_EQ(readFirst(), 0);
  EXPECT_EQ(Library().OpenQuery(&channel, m_source), nullptr);
  // Closing works after both stops, but once: the same pointer again, or null, gives 0. Tests that
  // stop the service rely on this too, as the fixture's own query is still open then.
  EXPECT_EQ(Library().CloseQuery(query), 1);
  EXPECT_EQ(Library().CloseQuery(query), 0);
  EXPECT_EQ(Library().CloseQuery(nullptr), 0);
}

}  // namespace
}  // namespace fv::test
