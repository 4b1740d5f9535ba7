// Creating and destroying the library, and what needs no service.

#include <gmock/gmock.h>

#include <filesystem>

#include "foundation/text.h"
#include "support/footage.h"
#include "support/recorder.h"
#include "support/wait.h"

namespace fv::test {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::MatchesRegex;

// Linux lists one directory entry here for each thread of the process.
size_t ThreadCount() {
  const std::filesystem::directory_iterator threads("/proc/self/task");
  return static_cast<size_t>(std::distance(begin(threads), end(threads)));
}

// Makes the library report, whatever its state.
void ProvokeReport(IFramevault& library) {
  // Everything is null or zero, so the call fails its parameter check and reports an error without
  // changing the setup.
  library.SetupService(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0, 0, nullptr);
}

TEST(LifetimeTest, LogZeroBeginsAndEndsWithTheVersion) {
  const TempFolder folder;
  IFramevault* library = CreateFramevault(0, ToUtf16(folder / "0.log").c_str(), nullptr, 0);
  ASSERT_NE(library, nullptr);
  int32_t version[4] = {};
  EXPECT_EQ(library->GetVersion(&version[0], &version[1], &version[2], &version[3]), 4);
  EXPECT_THAT(version, ElementsAre(3, 0, 0, 11));
  // A line below the level counts as written, though it never reaches the file: the three lines
  // expected further down do not include it.
  EXPECT_EQ(library->WriteLog(0, 1, u"below the level"), 1);
  library->CompactMemory(0);
  ASSERT_EQ(DestroyFramevault(library), 1);

  EXPECT_THAT(ReadFileLines(folder / "0.log"),
              ElementsAre(MatchesRegex(R"(\[[0-9/]+ [0-9:.]+\]\[[0-9]+\] )"),
                          EndsWith("] Start Framevault(3,0,0,11)"),
                          EndsWith("] Destroy Framevault(3,0,0,11)")));
}

TEST(LifetimeTest, ALogThatCannotBeOpenedDoesNotFailTheCreation) {
  IFramevault* library = CreateFramevault(0, u"first.log", u"second.log", /*logSizeLimit=*/0);
  ASSERT_NE(library, nullptr);
  // The library works without its log, but a write to it answers 0.
  EXPECT_EQ(library->WriteLog(0, 3, u"nowhere"), 0);
  EXPECT_EQ(DestroyFramevault(library), 1);
  EXPECT_EQ(DestroyFramevault(nullptr), 0);
}

TEST(LifetimeTest, DestructionWaitsForTheStopAndLeavesNoThreadAndNoClaim) {
  const TempFolder folder;
  std::thread([] {}).join();  // a sanitizer starts a thread of its own with the first of ours
  size_t threadsWithLibrary = 0;
  {
    // Measures how many threads exist while a library is set up but idle. The loop below uses this
    // as its limit.
    Recorder idle;
    threadsWithLibrary = ThreadCount();
  }
  // Each round uses the same folder, so it can start only if the round before gave up its claim.
  // The last round checks this after a library that really ran.
  for (const bool started : {false, true, false}) {
    Recorder recorder(1, folder.Path());
    // A thread that has ended may stay listed for a moment, hence the wait.
    ASSERT_TRUE(WaitUntil([&] { return ThreadCount() <= threadsWithLibrary; }));
    ASSERT_TRUE(started ? recorder.Start() : recorder.Setup());
    if (!started) continue;
    // Destroying a running library is refused and must leave it working, which the clip recorded
    // next shows.
    EXPECT_EQ(DestroyFramevault(&recorder.Library()), 0);
    RecordClip(recorder.Library(), Channel(0), 1);
  }
}

TEST(LifetimeTest, ACallbackMayAskForTheLastErrorWhileItIsReplacedOrTheLibraryIsDestroyed) {
  struct Listener {
    IFramevault* library;
    std::vector<uint32_t> errors;
  } listener{CreateFramevault(0, nullptr, nullptr, 0)};
  const auto onReport = [](uint32_t, uint32_t, void* context, void*) {
    auto& self = *static_cast<Listener*>(context);
    // Asks for the error from inside the callback, so the library must not hold a lock over the
    // call that GetLastError() needs as well.
    self.library->GetLastError(nullptr, &self.errors.emplace_back(), nullptr, 0, nullptr);
  };
  constexpr size_t kRounds = 10;
  for (size_t round = 0; round < kRounds; ++round) {
    ASSERT_EQ(listener.library->SetNotifyCallback(onReport, &listener, nullptr), 1);
    ProvokeReport(*listener.library);
  }
  // Has to deliver the reports still pending, since the errors are counted right after it: one for
  // each of the ten rounds.
  ASSERT_EQ(DestroyFramevault(listener.library), 1);
  EXPECT_EQ(listener.errors, std::vector<uint32_t>(kRounds, errors::kInvalidParameter.index));
}

TEST(LifetimeTest, TheLastErrorIsCopiedWholeOrNotAtAll) {
  Recorder recorder;
  ProvokeReport(recorder.Library());
  const std::u16string expected = u"invalid parameter: \"location_info\"";
  // The length includes the terminating zero: 34 characters need a buffer of 35. With 34 the call
  // fails, reports 35 and leaves the text as it was.
  const auto size = static_cast<int32_t>(expected.size() + 1);
  ZaChar text[64] = u"untouched";
  int32_t length = 0;
  EXPECT_EQ(recorder->GetLastError(nullptr, nullptr, text, size - 1, &length), 0);
  EXPECT_EQ(length, size);
  EXPECT_EQ(std::u16string(text), u"untouched");
  EXPECT_EQ(recorder->GetLastError(nullptr, nullptr, text, size, nullptr), 1);
  EXPECT_EQ(text, expected);
}

TEST(ParameterTableTest, ListsTheRowsThatFit) {
  FV_ParamInfo rows[45] = {};
  int32_t total = 0;
  int32_t copied = 0;
  // Returns 0 because not all rows fit, but the first ten are copied and the total is given.
  EXPECT_EQ(EnumFramevaultParameter(rows, 10, &total, &copied), 0);
  EXPECT_EQ(total, 45);
  EXPECT_EQ(copied, 10);
  EXPECT_STREQ(rows[10].name, "");

  EXPECT_EQ(EnumFramevaultParameter(rows, 45, nullptr, nullptr), 1);
  EXPECT_STREQ(rows[16].name, "ReminderWorkerPriority");
  EXPECT_EQ(rows[16].defaultValue, -2);
  // Rows 0 to 5 are group 0, rows 6 to 31 group 1 and rows 32 to 44 group 2.
  for (uint32_t row = 0; row < 45; ++row) {
    EXPECT_EQ(rows[row].group, row < 6 ? 0U : row < 32 ? 1U : 2U) << row;
  }
}

TEST(ParameterTableTest, ADefaultIsFoundByTheExactNameOfASetting) {
  int32_t value = -1;
  for (const char* name :
       {"maxchannelcount", "MaxChannelCoun", "MaxChannelCounts", "PrevSeqHigh"}) {
    EXPECT_EQ(GetFramevaultParameterDefault(name, &value), 0) << name;
  }
  EXPECT_EQ(GetFramevaultParameterDefault(nullptr, &value), 0);
  // None of the failed lookups may write to the value.
  EXPECT_EQ(value, -1);
  EXPECT_EQ(GetFramevaultParameterDefault("MaxChannelCount", &value), 1);
  EXPECT_EQ(value, 64);
  // 48 MiB, that is 48 * 1024 * 1024 bytes.
  EXPECT_EQ(GetFramevaultFileSize(), 50331648U);
}

TEST(HostLogTest, WritesFormattedTextAtOrAboveItsLevel) {
  const TempFolder folder;
  Recorder recorder;
  const std::u16string path = ToUtf16(folder / "host.log");
  EXPECT_EQ(recorder->OpenLog(4, path.c_str(), nullptr, 0, 1024, 8), 0);
  ASSERT_EQ(recorder->OpenLog(2, path.c_str(), nullptr, 0, 1024, 8), 1);
  recorder->SetLogLevel(2, 1);
  // This level and the log number after it are out of range and must change nothing: the line of
  // level 1 below is still written.
  recorder->SetLogLevel(2, 5);
  recorder->SetLogLevel(-1, 0);
  recorder->SetLogEventTime(2, 0);
  recorder->SetLogWriteTime(2, 1);
  recorder->SetLogThreadId(2, 0);

  // Each of the 600 characters takes two bytes in UTF-8, so the line must arrive whole at over
  // 1200 bytes.
  const std::u16string longText(600, u'é');
  EXPECT_EQ(recorder->WriteLog(2, 0, u"dropped"), 1);
  EXPECT_EQ(recorder->WriteLog(2, 1, u"%d%% %s", 50, longText.c_str()), 1);
  EXPECT_EQ(recorder->WriteLog(2, 4, u"no such level"), 0);
  EXPECT_EQ(recorder->WriteLog(4, 3, u"no such log"), 0);
  EXPECT_EQ(recorder->CloseLog(2), 1);
  EXPECT_THAT(ReadFileLines(folder / "host.log"),
              ElementsAre(EndsWith("] 50% " + ToUtf8(longText))));
}

TEST(HostServerTest, BlocksArePaddedOnTheWayInAndOut) {
  Recorder recorder;
  const std::vector<uint8_t> ones(145, 1);
  // The limits are 144 bytes of info and 64 of identity. One byte more in either is refused, and
  // so is an empty info block.
  EXPECT_EQ(recorder->UpdateHostServerInfo(20, ones.data(), 145, ones.data(), 1), 0);
  EXPECT_EQ(recorder->UpdateHostServerInfo(20, ones.data(), 1, ones.data(), 65), 0);
  EXPECT_EQ(recorder->UpdateHostServerInfo(20, ones.data(), 0, ones.data(), 1), 0);
  ASSERT_EQ(recorder->UpdateHostServerInfo(20, ones.data(), 144, ones.data(), 3), 1);
  // Replaces the info block and keeps the identity, as the counts of 10 and 3 show later.
  ASSERT_EQ(recorder->SetHostServerDetail(20, ones.data(), 10), 1);

  std::vector<uint8_t> info(200, 9);
  std::vector<uint8_t> identity(64, 9);
  EXPECT_EQ(recorder->GetHostServerInfo(20, info.data(), 100, identity.data(), 64), 0);
  // A buffer too small for the block is left as it was.
  EXPECT_THAT(info, Each(9));
  EXPECT_EQ(recorder->GetHostServerInfo(20, info.data(), 200, identity.data(), 64), 1);
  EXPECT_EQ(std::ranges::count(info, 1), 10);
  // The rest of the buffer is zeroed, also beyond the 144 bytes of the block: 200 - 10 = 190.
  EXPECT_EQ(std::ranges::count(info, 0), 190);
  EXPECT_EQ(std::ranges::count(identity, 1), 3);
  EXPECT_EQ(recorder->GetHostServerInfo(21, info.data(), 200, identity.data(), 64), 0);
  // An unknown server fails too, but clears the buffer, unlike one that is too small.
  EXPECT_THAT(info, Each(0));

  uint64_t id = 0;
  ASSERT_EQ(recorder->SetLocalHostServerDetail(ones.data(), 2), 1);
  EXPECT_EQ(recorder->GetLocalHostServerInfo(&id, info.data(), 200, identity.data(), 64), 1);
  EXPECT_EQ(id, kLocalServerId);
  EXPECT_EQ(std::ranges::count(info, 1), 2);

  int32_t total = 0;
  int32_t copied = 0;
  // Room for one id of two is still a success here; the total tells the caller that there are
  // more.
  EXPECT_EQ(recorder->ListHostServerIds(&(id = 0), 1, &total, &copied), 1);
  EXPECT_EQ(std::tuple(id, total, copied), std::tuple(kLocalServerId, 2, 1));
}

}  // namespace
}  // namespace fv::test
