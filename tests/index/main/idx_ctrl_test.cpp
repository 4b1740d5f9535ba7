/*
 * Runs the index controller together with storage, the recycler and the query pool on a fake
 * clock, and checks what queries read back. Most tests write dats to disk and post their sections
 * through Record, then restart the service so that the index is rebuilt from its idx files and
 * storage learns of the dats. Limits, channels and parameters belong to the fixture and are set
 * before StartService, which hands them on. Queries come from a pool wired to the controller, and
 * the tests close those they open. The later tests play, recycle and stop from several threads at
 * once.
 */
#include "index/main/idx_ctrl.h"

#include <gmock/gmock.h>

#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <tuple>

#include "index/query/query_pool.h"
#include "index/query/recording_state.h"
#include "support/index_fixture.h"
#include "support/wait.h"

namespace fv::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::Optional;
using testing::SizeIs;

// Reports no open dat for any channel, so what a query finds here has come from the index and the
// files.
struct NothingIsOpen final : IRecordingState {
  std::optional<uint64_t> OpenDatSeq(const ChannelKey&) override { return {}; }
  std::optional<DatDescription> DescribeOpenDat(const ChannelKey&, uint64_t) override { return {}; }
  std::optional<uint64_t> PreviousDatSeq(const ChannelKey&, uint64_t) override { return {}; }
  std::optional<_ZATIME> Horizon(const ChannelKey&) override { return {}; }
};

class IdxCtrlTest : public testing::Test, public IndexFixture {
 protected:
  // m_ctrl is already constructed when this body runs, so the peers get a valid pointer before
  // anything starts.
  IdxCtrlTest() { peers.index = &m_ctrl; }
  // The index stops before the recycler, and the tables are counted last: whatever was posted or
  // borrowed must be back by then. The members still exist while this body runs.
  ~IdxCtrlTest() override {
    m_ctrl.Stop();
    recycle.Stop();
    EXPECT_EQ(LentTables(), 0u);
  }

  // Sets storage and index up from what is on disk, and starts them.
  void StartService(bool threaded = true) {
    // A controller that still runs refuses a second start, so this comes first; on the very first
    // call it has nothing to stop.
    m_ctrl.Stop();
    RestartSectionNumbers();
    ASSERT_TRUE(Start());
    // The result must hold a list and the list must be empty: the start succeeded and found no
    // broken idx file. A failed assertion leaves only this helper, not the test that called it.
    ASSERT_THAT(m_ctrl.Start({threaded, locations, holders.get()}), Optional(IsEmpty()));
    ASSERT_TRUE(m_ctrl.EnableQueries());
  }

  // Storage learns of the dat at the next StartService.
  DatBuilder Record(const DatSpec& recipe) {
    // Posts need a started index with queries enabled, so StartService has to come before. The
    // returned dat still carries the sequence number and items that tests compare with.
    DatBuilder dat = MakeDat(recipe);
    dat.Write(Root(recipe.location));
    for (size_t i = 0; i < dat.Items().size(); ++i) {
      EXPECT_EQ(m_ctrl.PostSection(MakeSection(dat, i)), HandOver::kAccepted);
    }
    return dat;
  }

  // Empty when the seek fails, which is so for a channel without dats and also once the index has
  // stopped.
  std::optional<uint64_t> NewestDat(CZaQuery& query) {
    uint64_t datId = 0;
    uint32_t section = 0;
    uint32_t iblock = 0;
    if (!query.SeekNewest(&datId, &section, &iblock)) return std::nullopt;
    return datId;
  }
  // The caller hands the query back through m_queries.CloseQuery.
  CZaQuery& OpenQuery() { return *m_queries.OpenQuery(kChannel, kSourceMain); }

  // Lets the fake clock run until the thread's upkeep has had the effect.
  template <class Condition>
  bool PassTimeUntil(Condition condition) {
    // The clock moves before each look, so the condition runs many times and must bear being
    // repeated.
    return WaitUntil([&] {
      platform.Advance(10'000);
      return condition();
    });
  }

  // The pool is built from m_ctrl.Queries() and m_recording, so it has to stay declared after
  // both; it is then also destroyed before them.
  CIdxCtrl m_ctrl{Services()};
  NothingIsOpen m_recording;
  CZaQueryPool m_queries{{hub, pools, ItemStorage::For(hub, parameters, pools), m_recording,
                          m_ctrl.Queries(), m_ctrl.Queries(), m_ctrl.Queries()}};
};

// The payload of every I-block of the dat, in order.
void CollectPayloads(const DatBuilder& dat, std::vector<std::string>& payloads) {
  for (const FILE_TAIL_ITEM& item : dat.Items()) {
    // An I-block is a header of eight words and a body. Word 3 is the distance from the end of the
    // header to the next one, word 5 the length of the payload. With a header at 1000, word 3 of
    // 200 and word 5 of 150, the payload is 1032 to 1181 and the next header is at 1232.
    size_t position = item.iblock_pos;
    for (int32_t i = 0; i < item.iblock_count; ++i) {
      const auto words = ReadRecord<std::array<uint32_t, 8>>(dat.Body(), position).value();
      const uint8_t* data = &dat.Body()[position + sizeof(words)];
      payloads.emplace_back(data, data + words[5]);
      position += sizeof(words) + words[3];
    }
  }
}

// Reads the I-block at `from` and then steps until there are no more.
std::vector<std::string> Play(CZaQuery& query, SectionKey from, int32_t iblock,
                              Direction direction) {
  const auto step =
      direction == Direction::kForward ? &CZaQuery::ReadNextFrame : &CZaQuery::ReadPrevFrame;
  std::vector<std::string> payloads;
  std::array<char, 4096> buffer;
  // The steps take these by pointer and move them on, so each call continues from where the one
  // before it ended.
  uint64_t datId = from.datId;
  uint32_t section = from.sectionIdx;
  _ZATIME time;
  uint32_t tag = 0, codec = 0, read = 0, size = 0;
  int ok = query.ReadFrameAt(1, datId, section, iblock, &time, &tag, &codec, buffer.data(),
                             buffer.size(), &read, &size);
  // A failed call or one that reads no bytes ends the playback. If the first read already fails,
  // the result is empty.
  while (ok && read > 0) {
    payloads.emplace_back(buffer.data(), read);
    ok = (query.*step)(1, &datId, &section, &iblock, &time, &tag, &codec, buffer.data(),
                       buffer.size(), &read, &size);
  }
  return payloads;
}

// Both channels draw from one sequence of dat numbers, so the played channel owns every other dat
// and the walk has to pass over those of device 2. The dats also alternate between two locations
// and spread over three days.
TEST_F(IdxCtrlTest, PlaysEveryPayloadOnceInBothDirectionsAfterARestart) {
  StartService();
  std::vector<std::string> expected;
  uint64_t newest = 0;
  for (uint16_t i = 0; i < 24; ++i) {
    const _ZATIME start = March(1 + i / 8, i % 8);
    const DatBuilder dat = Record({.start = start, .sections = 3, .location = i % 2});
    Record({.start = start, .sections = 1, .location = i % 2, .deviceId = 2});
    CollectPayloads(dat, expected);
    newest = dat.Dat().seq;
  }

  for (const bool threaded : {true, false}) {
    // One round runs with the index thread and a cache hostel of size 1, the other with neither.
    // The parameter is set ahead of StartService so that the new start sees it.
    parameters.CacheHostelSize = threaded ? 1 : 0;
    StartService(threaded);
    CZaQuery& query = OpenQuery();
    EXPECT_EQ(Play(query, {0, 0}, 0, Direction::kForward), expected);
    // Sections and I-blocks count from 0: {newest, 2} with I-block 1 is the last of the last dat,
    // so going backward from there must give the whole list reversed.
    EXPECT_EQ(Play(query, {newest, 2}, 1, Direction::kBackward),
              std::vector(expected.rbegin(), expected.rend()));
    // The index stops first to show that a query can still be closed afterwards.
    m_ctrl.Stop();
    EXPECT_TRUE(m_queries.CloseQuery(&query));
  }
  EXPECT_THAT(told.Repairs(), IsEmpty());
}

// There is no wait between post and seek: although the index works on its own thread, the answer
// must already include the section just accepted. The dats are not written to disk, as the seek
// needs only the index.
TEST_F(IdxCtrlTest, AQuerySeesEverySectionPostedBeforeIt) {
  StartService();
  CZaQuery& query = OpenQuery();
  for (uint32_t ms = 0; ms < 300; ++ms) {
    const DatBuilder dat = MakeDat({.start = March(1) + ms, .sections = 1});
    ASSERT_EQ(m_ctrl.PostSection(MakeSection(dat, 0)), HandOver::kAccepted);
    ASSERT_EQ(NewestDat(query), dat.Dat().seq);
  }
  m_queries.CloseQuery(&query);
}

// Players read on their own threads while the index drops the dats they read from.
TEST_F(IdxCtrlTest, ADatThatAQueryReadsIsRecycledOnlyOnceItLetsGo) {
  // The six dats start at 10 and 11 o'clock on days 1 to 3 and are numbered 0 to 5. At 5 o'clock
  // on day 4 a limit of 24 hours reaches back to 5 o'clock on day 3, so 0 to 3 expire and 4 and 5
  // stay.
  const std::vector<ChannelDats> kFromDat4 = {{kChannel, {4, 5}}};
  channels.front().timeSpanLimitHours = 24;
  StartService();
  std::map<std::tuple<uint64_t, uint32_t, int32_t>, std::string> expected;
  for (uint16_t i = 0; i < 6; ++i) {
    const DatBuilder dat = Record({.start = March(1 + i / 2, 10 + i % 2)});
    std::vector<std::string> payloads;
    CollectPayloads(dat, payloads);
    // CollectPayloads goes by section and then by I-block, the same order as the loops below, so
    // one iterator pairs each payload with its place.
    auto payload = payloads.begin();
    for (uint32_t section = 0; section < dat.Items().size(); ++section) {
      for (int32_t iblock = 0; iblock < dat.Items()[section].iblock_count; ++iblock) {
        expected[{dat.Dat().seq, section, iblock}] = *payload++;
      }
    }
  }
  // Storage has to know the dats before it can recycle them.
  StartService();
  CZaQuery& holder = OpenQuery();
  const auto read = [&](CZaQuery& query, const auto& place) {
    const auto& [datId, section, iblock] = place;
    std::array<char, 4096> buffer;
    _ZATIME time;
    uint32_t bytesRead = 0;
    EXPECT_TRUE(query.ReadFrameAt(1, datId, section, iblock, &time, nullptr, nullptr, buffer.data(),
                                  buffer.size(), &bytesRead, nullptr));
    // Reading from a dat that the index has dropped still succeeds but yields no bytes, hence an
    // empty string.
    return std::string(buffer.data(), bytesRead);
  };
  // This read leaves dat 0 in use by the holder until that query is closed.
  ASSERT_EQ(read(holder, expected.begin()->first), expected.begin()->second);

  std::atomic<int> reads = 0;
  // Declared after the counter and the map that the threads use, so that an early return joins
  // them before those are destroyed.
  std::vector<std::jthread> players;
  for (int i = 0; i < 3; ++i) {
    players.emplace_back([&](const std::stop_token& done) {
      CZaQuery& query = OpenQuery();
      for (auto place = expected.begin(); !done.stop_requested(); ++reads) {
        // The players share the map without a lock, which works because nobody changes it while
        // they run.
        if (++place == expected.end()) place = expected.begin();
        const std::string payload = read(query, place->first);
        // Empty is allowed because the dat may expire at any moment; bytes of another I-block are
        // not.
        EXPECT_THAT(payload, testing::AnyOf("", place->second));
      }
      m_queries.CloseQuery(&query);
    });
  }
  EXPECT_TRUE(WaitUntil([&] { return reads > 100; }));
  host.SetTime(March(4, 5));
  EXPECT_TRUE(PassTimeUntil([&] { return m_ctrl.ListChannels() == kFromDat4; }));
  const int readsBeforeExpiry = reads;
  // Another hundred reads show that the players go on after the dats have left the index.
  EXPECT_TRUE(WaitUntil([&] { return reads > readsBeforeExpiry + 100; }));
  // Clearing requests the stop and joins each thread, so their queries are closed and only the
  // holder can still keep a dat.
  players.clear();

  EXPECT_THAT(SeqsOnDisk(".d"), testing::Contains(0u)) << "held by the first query";
  // The file is still on disk, but the index no longer lists the dat, so the holder gets nothing
  // new from it.
  EXPECT_EQ(read(holder, expected.begin()->first), "");
  m_queries.CloseQuery(&holder);
  EXPECT_TRUE(PassTimeUntil([&] { return SeqsOnDisk(".d") == std::vector<uint64_t>{4, 5}; }));
}

// Each thread's I-block is in a dat of its own, which the other's request would close.
TEST_F(IdxCtrlTest, ThreadsThatShareAQueryEachReadTheirOwnIBlock) {
  StartService();
  std::vector<std::pair<uint64_t, std::string>> wanted;
  for (const uint16_t hour : {10, 11}) {
    const DatBuilder dat = Record({.start = March(1, hour), .sections = 1});
    std::vector<std::string> payloads;
    CollectPayloads(dat, payloads);
    wanted.emplace_back(dat.Dat().seq, payloads.at(0));
  }
  StartService();
  CZaQuery& query = OpenQuery();
  std::atomic<int> reads = 0;
  std::vector<std::jthread> readers;
  for (const auto& [datId, expected] : wanted) {
    // The captured names refer to elements of `wanted`, which must not change until the readers
    // are joined.
    readers.emplace_back([&](const std::stop_token& done) {
      for (; !done.stop_requested(); ++reads) {
        std::array<char, 4096> buffer;
        _ZATIME time;
        uint32_t bytesRead = 0;
        ASSERT_TRUE(query.ReadFrameAt(1, datId, 0, 0, &time, nullptr, nullptr, buffer.data(),
                                      buffer.size(), &bytesRead, nullptr));
        ASSERT_EQ(std::string(buffer.data(), bytesRead), expected);
      }
    });
  }
  EXPECT_TRUE(WaitUntil([&] { return reads > 2000; }));
  readers.clear();
  m_queries.CloseQuery(&query);
}

// A dat whose first I-block header disagrees with its idx item. Reading that I-block on the
// caller's thread holds there while `meanwhile` runs, after the controller has let go of its lock.
class ContradictedDatTest : public IdxCtrlTest {
 protected:
  void SetUp() override {
    StartService();
    const DatBuilder dat = Record({.sections = 1});
    m_dat = dat.Dat();
    const std::string path = dat.Write(Root());
    // The tag is the third word of the I-block header, eight bytes in. Flipping its lowest bit
    // makes it differ from the idx item whatever its value was.
    const uint64_t tagWord = dat.Items().at(0).iblock_pos + 2 * sizeof(uint32_t);
    const auto tag = ReadRecord<uint32_t>(dat.Body(), tagWord).value();
    PatchFile(path, tagWord, AsBytes(tag ^ 1u));
    m_datName = path.substr(path.find_last_of("/\\") + 1);
    // This start also requires that no idx file is called broken: the damage is in the dat and
    // comes to light only when the I-block is read.
    StartService();
  }

  // Whether the I-block was served.
  bool ReadWhile(const std::function<void()>& meanwhile) {
    CZaQuery& query = OpenQuery();
    const std::thread::id caller = std::this_thread::get_id();
    std::once_flag held;
    // Index and storage threads read files too, so the hook ignores other threads and other files.
    // Of the reads that match, just the first runs `meanwhile`.
    platform.Observe([&](FileCall call, const std::string& path) {
      if (call != FileCall::kRead || std::this_thread::get_id() != caller ||
          !path.ends_with(m_datName)) {
        return;
      }
      std::call_once(held, meanwhile);
    });
    std::array<char, 4096> buffer;
    _ZATIME time;
    uint32_t bytesRead = 0;
    const bool served = query.ReadFrameAt(1, m_dat.seq, 0, 0, &time, nullptr, nullptr,
                                          buffer.data(), buffer.size(), &bytesRead, nullptr);
    // The hook refers to locals of this function and has to be gone before they are.
    platform.Observe(nullptr);
    m_queries.CloseQuery(&query);
    return served;
  }

  // The index's own reports of contradicted items.
  size_t Contradictions() {
    // The log is not cleared between reads, so the count adds up over a test. For dat 0 a matching
    // line ends in " 0 0".
    std::istringstream log(reports.LogText());
    const std::string tail = " " + std::to_string(m_dat.seq) + " 0";
    size_t count = 0;
    for (std::string line; std::getline(log, line);) {
      count += line.find(" @ 28.") != std::string::npos && line.ends_with(tail);
    }
    return count;
  }

  ZaFileInfo m_dat;
  std::string m_datName;
};

TEST_F(ContradictedDatTest, IsBlamedOnTheIdxFileThatTheIndexHoldsWhenTheReadEnds) {
  EXPECT_FALSE(ReadWhile([] {}));
  EXPECT_EQ(Contradictions(), 1u);

  // Gone with its channel while it was read: nothing is left to blame.
  EXPECT_FALSE(ReadWhile([&] {
    // The reader holds its query's locks: the index is asked from a thread that holds none.
    std::jthread([&] {
      ASSERT_EQ(m_ctrl.PostDatRemoval({.dat = m_dat}), DatRemovalSink::Result::kPosted);
      // The removal is only posted, so the read may not resume until the channel has really left
      // the index.
      EXPECT_TRUE(WaitUntil([&] { return m_ctrl.ListChannels().empty(); }));
    }).join();
  }));
  EXPECT_EQ(Contradictions(), 1u);
}

// The stop waits for the read, which still finds the index to report to.
TEST_F(ContradictedDatTest, AStopWaitsForAReadOnTheCallersThread) {
  std::jthread stopper;
  std::atomic<bool> stopped = false;
  EXPECT_FALSE(ReadWhile([&] {
    // The stop is started here but not joined: it waits for the very read that is running this
    // callback, and a join would hang both.
    stopper = std::jthread([&] {
      m_ctrl.Stop();
      stopped = true;
    });
  }));
  stopper.join();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(Contradictions(), 1u);
}

TEST_F(IdxCtrlTest, AnswersForChannelsAndCountsItsTraffic) {
  pools.statisticsEnabled = true;
  StartService(/*threaded=*/false);
  Record({.start = March(1, 10, 20), .sections = 1, .deviceId = 2});
  Record({.start = March(2), .sections = 1});

  // Device 2 was recorded first and has dat 0, so the default channel has dat 1.
  EXPECT_THAT(m_ctrl.ListChannels(),
              ElementsAre(ChannelDats{kChannel, {1, 1}}, ChannelDats{kOtherChannel, {0, 0}}));
  const ChannelKey asked[] = {kChannel, kOtherChannel, {9, 9, 9}};
  // The dat of 10:20 lies in the quarter hour from 10:15. HasRecord counts a quarter that the end
  // of the range merely touches, and a channel it does not know is answered with 0.
  EXPECT_THAT(m_ctrl.HasRecord(asked, March(1, 10), March(1, 10, 15)), ElementsAre(0, 1, 0));
  // Without a list of channels there is one answer for all of them together.
  EXPECT_THAT(m_ctrl.HasRecord({}, March(1, 10, 29), March(1, 11)), ElementsAre(true));
  EXPECT_THAT(m_ctrl.HasRecord({}, March(1, 10), March(1, 10, 14)), ElementsAre(false));
  // Each dat costs 3600 bytes ahead of the first record and one record of 224, which makes 7648.
  // Taking the counters also resets them.
  EXPECT_EQ(m_ctrl.TakeIoCounters().idxWritten, 2 * (3600 + 224));
  EXPECT_EQ(m_ctrl.TakeIoCounters().idxWritten, 0u);
}

TEST_F(IdxCtrlTest, RefusesPostsUnlessItsThreadRunsAndASecondStartWhileItDoes) {
  const DatBuilder dat = MakeDat({});
  EXPECT_FALSE(m_ctrl.EnableQueries());
  ASSERT_TRUE(m_ctrl.Start({.locations = locations}));
  // Start alone is not enough: sections are refused until queries are enabled.
  EXPECT_EQ(m_ctrl.PostSection(MakeSection(dat, 0)), HandOver::kNotRunning);

  ASSERT_TRUE(m_ctrl.EnableQueries());
  EXPECT_FALSE(m_ctrl.EnableQueries());
  EXPECT_FALSE(m_ctrl.Start({.locations = locations}));
  EXPECT_THAT(hub.GetLastError().text, testing::HasSubstr("idx_ctrl is already started"));
  // The refused second start must leave the running index with its locations.
  EXPECT_EQ(m_ctrl.GetLocationCount(), 2);

  m_ctrl.Stop();
  EXPECT_EQ(m_ctrl.PostDatRemoval({.dat = dat.Dat()}), DatRemovalSink::Result::kRefused);
  EXPECT_EQ(m_ctrl.GetLocationCount(), 0);
}

TEST_F(IdxCtrlTest, AStopIndexesAllThatItAcceptedAndAnswersEveryQuery) {
  // Two tables for each of 64 sections.
  constexpr size_t kTablesOfSectionsInFlight = 2 * 64;
  StartService();
  std::atomic<uint64_t> accepted = 0;
  std::thread writer([&] {
    for (uint32_t ms = 0;; ++ms) {
      // Like a recorder's, this writer has only so many sections out at a time: it outruns the
      // index thread, and on a loaded machine would otherwise spend the tables' whole budget.
      if (!WaitUntil([&] { return LentTables() < kTablesOfSectionsInFlight; })) {
        ADD_FAILURE() << "the index took no section";
        return;
      }
      const DatBuilder dat = MakeDat({.start = March(1) + ms, .sections = 1});
      // The refusal of a post is this loop's normal end, brought about by the stop below.
      if (m_ctrl.PostSection(MakeSection(dat, 0)) != HandOver::kAccepted) return;
      ++accepted;
    }
  });
  std::atomic<bool> stopped = false;
  std::thread reader([&] {
    CZaQuery& query = OpenQuery();
    while (!stopped) NewestDat(query);
    // After the stop a query must come back empty instead of waiting for an answer.
    EXPECT_EQ(NewestDat(query), std::nullopt);
    m_queries.CloseQuery(&query);
  });
  EXPECT_TRUE(WaitUntil([&] { return accepted > 100; }));
  m_ctrl.Stop();
  stopped = true;
  writer.join();
  reader.join();

  ASSERT_THAT(m_ctrl.Start({false, locations, ListFiles().get()}), Optional(IsEmpty()));
  // Numbers start at 0 and each accepted dat has one section, so 101 accepted posts must give dats
  // 0 to 100. Less would mean that the stop lost a section it had taken.
  EXPECT_THAT(m_ctrl.ListChannels(), ElementsAre(ChannelDats{kChannel, {0, accepted - 1}}));
}

TEST_F(IdxCtrlTest, TheThreadFlushesAndDumpsInTimeAlsoWhileSuppressed) {
  parameters.CacheHostelDumpPeriod = 1;
  parameters.IdxCtrlQueryMsgSize = 0;
  StartService();
  m_ctrl.SetRecordingBusy(true);
  Record({});
  CZaQuery& query = OpenQuery();
  EXPECT_TRUE(WaitUntil([&] { return !m_ctrl.ListChannels().empty(); }));
  EXPECT_EQ(NewestDat(query), 0u);

  const std::string idx = PathOf(IdxFilesOnDisk().at(0));
  // The file begins with its dirty flag, so a first byte of 0 shows that the flush reached the
  // disk. The string is built by length because a literal would end at the zero.
  EXPECT_TRUE(PassTimeUntil([&] { return ReadFile(idx, 0, 1) == std::string(1, '\0'); }));
  EXPECT_TRUE(PassTimeUntil(
      [&] { return reports.LogText().find("cache hostel: (") != std::string::npos; }));
  m_queries.CloseQuery(&query);
}

TEST_F(IdxCtrlTest, ExpiryOutlivesAFailingClockAndTheIndexFollowsIt) {
  channels.front().timeSpanLimitHours = 24;
  parameters.IdxCtrlModifyMsgSize = 1;
  StartService();
  // Two dats a day on days 1 to 4, numbered 0 to 7.
  for (uint16_t i = 0; i < 8; ++i) Record({.start = March(1 + i / 2, 10 + i % 2)});
  host.SetTime(std::nullopt);
  StartService();
  CZaQuery& query = OpenQuery();
  platform.Advance(4000);
  EXPECT_EQ(NewestDat(query), 7u);
  EXPECT_EQ(NewestDat(query), 7u) << "from the pass after the one in which the clock failed";
  // Without a time nothing can be judged too old, so all eight dats stay.
  EXPECT_THAT(SeqsOnDisk(".d"), SizeIs(8));

  host.SetTime(March(4, 12));
  // At noon on day 4 the limit is noon on day 3. Dat 5 of 11 o'clock that day falls behind it, and
  // 6 is the first to stay.
  EXPECT_TRUE(PassTimeUntil([&] { return m_ctrl.ListChannels().at(0).dats.first == 6; }));
  m_queries.CloseQuery(&query);
  m_ctrl.Stop();
  EXPECT_THAT(SeqsOnDisk(".d"), ElementsAre(6, 7));
  // Dats 6 and 7 share a day and so one idx file; those of the emptied days are gone.
  EXPECT_THAT(IdxFilesOnDisk(), SizeIs(1));
}

}  // namespace
}  // namespace fv::test
