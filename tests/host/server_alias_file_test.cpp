/*
 * Exercises ServerAliasFile on real files in a temporary folder. A pair goes in through Load with
 * a change and then Save, and comes out either as the pairs of the graph or as the raw bytes of
 * fv_config. Add runs that whole cycle on the root folder, while Loaded writes a file into a
 * subfolder and only reads it. Both use the same hub, so report counts add up within a test.
 */
#include "host/server_alias_file.h"

#include <gmock/gmock.h>

#include "support/fake_platform.h"
#include "support/observed_hub.h"

namespace fv::test {
namespace {

using Pairs = std::vector<ServerIdPair>;
using ::testing::ElementsAre;

class ServerAliasFileTest : public ::testing::Test {
 protected:
  ServerAliasFile Loaded(const std::string& location, const std::string& contents) {
    const std::string root = m_folder.Subfolder(location);
    WriteFile(root + "/fv_config", contents);
    ServerAliasFile file(m_reports.Hub(), 0, root);
    file.Load();
    return file;
  }

  bool Add(ServerIdPair change) {
    ServerAliasFile file(m_reports.Hub(), 0, m_folder.Path());
    file.Load(change);
    return file.Save();
  }

  std::string Stored() const { return ReadFile(m_folder / "fv_config"); }

  TempFolder m_folder;
  ObservedHub m_reports;
};

TEST_F(ServerAliasFileTest, AppendsEachRealChangeOnce) {
  // A pair of equal ids changes nothing, so Save succeeds without even creating the file.
  EXPECT_TRUE(Add({4, 4}));
  EXPECT_FALSE(Exists(m_folder / "fv_config"));
  EXPECT_TRUE(Add({7, 3}));
  EXPECT_TRUE(Add({7, 3}));
  EXPECT_TRUE(Add({UINT64_MAX, 7}));
  EXPECT_EQ(Stored(),
            "00000000000000000007,00000000000000000003\r\n"
            "18446744073709551615,00000000000000000007\r\n");
}

TEST_F(ServerAliasFileTest, ReadsChainsUpToTheFirstBadLine) {
  // Chains are flattened: 20,10 and then 30,20 make 30 the current id of both. Reading stops for
  // good at a malformed or overflowing line, so 6,5 is lost after 4;3, whereas an empty line is
  // skipped.
  const std::pair<std::string, Pairs> cases[] = {
      {"20,10\r\n30,20\r\n", {{30, 20}, {30, 10}}},
      {"20,10\n10,20\n", {{10, 20}}},
      {"2,1\n\n4,3", {{4, 3}, {2, 1}}},
      {"2,1\n4;3\n6,5\n", {{2, 1}}},
      {"2,1\n99999999999999999999,3\n", {{2, 1}}},
  };
  int location = 0;
  for (const auto& [contents, pairs] : cases) {
    EXPECT_EQ(Loaded(std::to_string(location++), contents).Graph().ExportPairs(), pairs)
        << contents;
  }
}

TEST_F(ServerAliasFileTest, AFileThatContradictsItselfIsReportedAndLeftAlone) {
  EXPECT_EQ(Loaded("a", "1,3\n3,4\n1,2\n").Graph().ExportPairs(), Pairs{});
  EXPECT_EQ(m_reports.CountReports(NotifyKind::kReport), 1U);

  const std::pair<std::string, ServerIdPair> cases[] = {
      {"1,3\n3,4\n1,2\n", {9, 8}},
      // With the new line, 10 and 20 are both earlier ids of 30 when the pair (10, 20) comes.
      {"10,20\n30,20\n", {30, 10}},
  };
  for (const auto& [contents, change] : cases) {
    WriteFile(m_folder / "fv_config", contents);
    const size_t reportsBefore = m_reports.CountReports(NotifyKind::kReport);
    ServerAliasFile file(m_reports.Hub(), 0, m_folder.Path());
    file.Load(change);
    EXPECT_EQ(file.Graph().ExportPairs(), Pairs{}) << contents;
    // Save succeeds because there is nothing to write: the change is dropped and the contradictory
    // file keeps its bytes.
    EXPECT_TRUE(file.Save()) << contents;
    EXPECT_EQ(Stored(), contents);
    EXPECT_EQ(m_reports.CountReports(NotifyKind::kReport), reportsBefore + 1) << contents;
  }
}

TEST_F(ServerAliasFileTest, EarlierAliasesSurviveAFailureOfAnyFileCall) {
  ASSERT_TRUE(Add({2, 1}));
  const std::string before = Stored();
  size_t failures = 0;
  for (int call = 0;; ++call) {
    FakePlatform platform;
    platform.Inject({.pathContains = "fv_config", .skip = call});  // not the log thread's calls
    std::optional<FileCall> failed;
    int seen = 0;
    platform.Observe([&](FileCall kind, const std::string& path) {
      // Counts matching calls just as the injected skip does, so that it learns the kind of the
      // call that failed.
      if (path.find("fv_config") != path.npos && seen++ == call) failed = kind;
    });
    const bool saved = Add({3, 2});
    // The first pass without a fault ends the loop. Its pair was saved, which is why the file
    // holds two lines at the end.
    if (platform.FaultsFired() == 0) break;
    if (saved && (failed == FileCall::kClose || failed == FileCall::kLock)) {
      // The reader's bytes were in hand before its close failed, and a volume without locks is
      // written all the same.
      EXPECT_EQ(Stored().size(), 2 * before.size()) << call;
      WriteFile(m_folder / "fv_config", before);
      continue;
    }
    EXPECT_FALSE(saved) << call;
    EXPECT_EQ(Stored(), before) << call;
    EXPECT_THAT(FileNames(m_folder.Path()), ElementsAre("fv_config"));
    ++failures;
  }
  EXPECT_GE(failures, 5U) << "open, read, create, write, sync and rename";
  EXPECT_EQ(m_reports.CountReports(NotifyKind::kReport), failures);
  EXPECT_EQ(Stored().size(), 2 * before.size());
}

TEST_F(ServerAliasFileTest, LocationsAreMergedUnlessTheyDisagree) {
  const ServerAliasFile first = Loaded("first", "5,1\n");
  const auto mergeWith = [&](const std::string& location, const std::string& contents) {
    const ServerAliasFile second = Loaded(location, contents);
    return MergeAliasFiles(m_reports.Hub(), std::array{&first, &second});
  };
  EXPECT_EQ(mergeWith("agrees", "5,2\n8,7\n5,1\n"), (Pairs{{5, 1}, {5, 2}, {8, 7}}));
  // The first location has 5 as a current id, the second as one that 6 replaced, so no merged list
  // exists.
  EXPECT_EQ(mergeWith("calls 5 old", "6,5\n"), std::nullopt);
}

}  // namespace
}  // namespace fv::test
