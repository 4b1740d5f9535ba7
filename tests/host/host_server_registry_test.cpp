#include "host/host_server_registry.h"

#include <gmock/gmock.h>

#include "support/host_fixture.h"

namespace fv::test {
namespace {

using ::testing::HasSubstr;

class HostServerRegistryTest : public ::testing::Test, public HostFixture {};

TEST_F(HostServerRegistryTest, TheLocalServerComesFirstAndOnce) {
  HostServerRegistry fresh(hub);
  EXPECT_FALSE(fresh.Update({.serverId = 1}));
  EXPECT_FALSE(fresh.SetLocalInfo({}));
  EXPECT_FALSE(fresh.SetLocalServer(0, {}));
  EXPECT_TRUE(fresh.SetLocalServer(1, {}));
  EXPECT_FALSE(fresh.SetLocalServer(2, {}));
  EXPECT_EQ(fresh.ServerIds(), std::vector<uint64_t>{1});
  EXPECT_EQ(reports.CountReports(NotifyKind::kReport), 4U);
}

TEST_F(HostServerRegistryTest, TheNewerFileWinsAndTheHostOutranksEveryFile) {
  const auto fromFile = [&](uint64_t datSeq, uint64_t blocksOf) {
    EXPECT_TRUE(registry.Update({datSeq, 20, MakeServerBlocks(blocksOf)}));
    return registry.Find(20)->blocks;
  };
  EXPECT_EQ(fromFile(5, 1), MakeServerBlocks(1));
  EXPECT_EQ(fromFile(4, 2), MakeServerBlocks(1));
  EXPECT_EQ(fromFile(5, 3), MakeServerBlocks(3));
  EXPECT_EQ(reports.CountReports(NotifyKind::kInconsistentServers), 2U);
  EXPECT_THAT(reports.LogText(), HasSubstr("] old: server-1\n"));
  EXPECT_THAT(reports.LogText(),
              HasSubstr("] 69 64 65 6E 74 69 74 79 2D 32 00 00 00 00 00 00 identity-2......\n"));

  ASSERT_TRUE(registry.SetServerInfo(20, ServerInfo{'x'}));
  EXPECT_EQ(fromFile(1000, 3).info, ServerInfo{'x'});
}

TEST_F(HostServerRegistryTest, HoldsSixtyFourServers) {
  EXPECT_TRUE(registry.SetServerInfo(99, {})) << "an unknown server gets no row";
  for (uint64_t id = 100; id < 163; ++id) AddServer(id);
  EXPECT_FALSE(registry.Update({.serverId = 163}));
  EXPECT_EQ(hub.GetLastError().index, errors::kMemoryExhausted.index);
  EXPECT_TRUE(registry.Update({.serverId = 162, .blocks = MakeServerBlocks(162)}));
}

TEST_F(HostServerRegistryTest, ResolvesToTheOwnRowThenTheAliasedOneThenThisHost) {
  AddServer(10);
  AddServer(30);
  aliases.Build(std::vector<ServerIdPair>{{30, 10}, {30, 20}, {50, 40}});
  EXPECT_EQ(registry.Resolve(10, aliases)->serverId, 10U);
  EXPECT_EQ(registry.Resolve(20, aliases)->serverId, 30U);
  EXPECT_EQ(registry.Resolve(40, aliases)->serverId, kLocalServerId);
}

}  // namespace
}  // namespace fv::test
