/*
 * Tests the survey that reads the dats in a set of folders to tell which servers recorded them.
 * Each test writes dats into two temporary folders and then asks either FV_CheckCoherence, for a
 * short verdict, or FV_QueryHostServerInfo, for a record that lists servers and locations. That
 * record is allocated by the library and must be released before the next query, which Query() and
 * the destructor do.
 */
#include <gmock/gmock.h>

#include "framevault/framevault.h"
#include "support/dat_builder.h"
#include "support/fake_host.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"

namespace fv::test {
namespace {

using ::testing::ElementsAre;

class HostServerSurveyTest : public ::testing::Test {
 protected:
  struct Coherence {
    // The 9s are no valid answers, so a field that the call does not fill in shows up in the
    // comparison.
    uint32_t empty = 9, readable = 9, single = 9;
    uint64_t serverId = 9;

    bool operator==(const Coherence&) const = default;
  };

  ~HostServerSurveyTest() override { FV_SafeReleaseHostServerInfo(&m_info); }

  // A dat of one of server 7's channels.
  static DatBuilder Dat(uint64_t seq, uint64_t recordedBy, Form form = Form::kLong) {
    const FileIdentity identity{recordedBy, 7, MakeServerBlocks(recordedBy), MakeServerBlocks(7)};
    return DatBuilder(SampleDat(form, seq), identity).AddSection();
  }

  std::optional<Coherence> Check() {
    Coherence c;
    if (FV_CheckCoherence(nullptr, m_locations, 2, &c.empty, &c.readable, &c.single, &c.serverId,
                          m_identity.data(), 64, nullptr) == 0) {
      return std::nullopt;
    }
    return c;
  }

  // The ids of the servers found.
  std::vector<uint64_t> Query(int32_t sampleStep, std::span<const ZaFileInfo> files = {}) {
    // The query refuses a pointer that still holds a record, so the previous one is released
    // first.
    FV_SafeReleaseHostServerInfo(&m_info);
    EXPECT_EQ(FV_QueryHostServerInfo(nullptr, m_locations, 2, nullptr, sampleStep, files.data(),
                                     std::ssize(files), &m_info, &m_filesSeen, nullptr),
              1);
    std::vector<uint64_t> ids;
    for (int i = 0; i < m_info->hostServerCount; ++i)
      ids.push_back(m_info->hostServers[i].serverId);
    return ids;
  }

  // The folders come before m_locations, whose initialiser needs their paths.
  TempFolder m_first;
  TempFolder m_second;
  ZaLocationInfo m_locations[2] = {MakeLocation(m_first.Path()), MakeLocation(m_second.Path())};
  std::array<uint8_t, 64> m_identity{};
  QHostServerInfo* m_info = nullptr;
  int32_t m_filesSeen = 0;
};

TEST_F(HostServerSurveyTest, NamesTheServerOnlyWhenOneAloneRecordedEverything) {
  EXPECT_EQ(Check(), (Coherence{1, 1, 1, 0}));
  Dat(1, 5).Write(m_first.Path());
  EXPECT_EQ(Check(), (Coherence{0, 1, 1, 5}));
  EXPECT_EQ(m_identity, MakeServerBlocks(5).identity);

  Dat(2, 5).WriteUnclosed(m_first.Path());
  // The unclosed dat makes the disk count as not readable and withholds the server id, though no
  // second server was seen.
  EXPECT_EQ(Check(), (Coherence{0, 0, 1, 0}));
  Dat(3, 5).Write(m_first.Path());
  Dat(4, 6).Write(m_second.Path());
  // With dat 3 behind it the unclosed dat 2 is no longer the last one, and the folder counts as
  // readable again. Now servers 5 and 6 both appear, so no id and no identity is given.
  EXPECT_EQ(Check(), (Coherence{0, 1, 0, 0}));
  EXPECT_EQ(m_identity, (std::array<uint8_t, 64>{}));
}

TEST_F(HostServerSurveyTest, AnUnreadableDatOrFolderIsAFailureNotAnEmptyDisk) {
  Dat(1, 5).Write(m_first.Path());
  for (const FileCall call : {FileCall::kOpen, FileCall::kList}) {
    FakePlatform platform;
    platform.Inject({.call = call});
    // An empty result here would let a host take a disk it cannot read for an unused one.
    EXPECT_EQ(Check(), std::nullopt);
  }
}

TEST_F(HostServerSurveyTest, SamplesAndNamedFilesFindAStrangerInTheMiddle) {
  Dat(1, 7).Write(m_second.Path());
  Dat(2, 6).Write(m_second.Path());
  Dat(3, 7).Write(m_second.Path());
  const auto identity = MakeServerBlocks(7).identity;
  // With a step of 0 the dat of server 6 between the other two goes unnoticed, although all three
  // files are counted.
  EXPECT_THAT(Query(0), ElementsAre(7));
  EXPECT_EQ(m_filesSeen, 3);
  EXPECT_EQ(FV_IsHostServerInfoCoherent(m_info, 7, identity.data(), 64), 1);
  EXPECT_EQ(FV_IsHostServerInfoCoherent(m_info, 7, identity.data(), 32), 0);
  EXPECT_EQ(FV_IsHostServerInfoCoherent(m_info, 7, m_identity.data(), 64), 0);
  EXPECT_EQ(FV_QueryHostServerInfo(nullptr, m_locations, 2, nullptr, 0, nullptr, 0, &m_info,
                                   nullptr, nullptr),
            0)
      << "the record would leak";
  // A step of 1 does reach the middle dat.
  EXPECT_THAT(Query(1), ::testing::UnorderedElementsAre(6, 7));

  ZaFileInfo named[] = {SampleDat(Form::kLong, 2), SampleDat(Form::kLong, 9)};
  // The location id is an index into m_locations, so 1 means the second folder, where dat 2 lies.
  // The other file names a third location that does not exist, and the query still succeeds.
  named[0].locationID = 1;
  named[1].locationID = 2;
  ASSERT_THAT(Query(0, named), ElementsAre(7, 6));
  EXPECT_EQ(FV_IsHostServerInfoCoherent(m_info, 7, identity.data(), 64), 0);
  const QHostServerLocation& second = m_info->locations[1];
  EXPECT_EQ(std::tuple(m_info->locations[0].empty, second.empty, second.singleHost),
            std::tuple(1U, 0U, 0U));
  EXPECT_EQ(std::u16string(second.path), m_locations[1].path);
  // The indexes point into hostServers of the whole record, where 0 is server 7 and 1 is server 6.
  EXPECT_THAT(
      std::vector(second.hostServerIndexes, second.hostServerIndexes + second.hostServerCount),
      ElementsAre(0, 1));
  // Server 7 recorded its own channel, while server 6 recorded one that belongs to server 7.
  EXPECT_EQ(std::pair(m_info->hostServers[0].selfRecorded, m_info->hostServers[1].selfRecorded),
            std::pair(1U, 0U));
}

TEST_F(HostServerSurveyTest, AShortNamedDatGetsTheIdOfItsIdentity) {
  Dat(1, 5, Form::kShort).Write(m_first.Path());
  const auto identity = MakeServerBlocks(7).identity;
  // The id is a hash of the 64 identity bytes of server 7, whose channel it is, not of server 5,
  // which recorded it.
  EXPECT_THAT(Query(0), ElementsAre(FV_CalcBinaryArrayHashValue(identity.data(), 64, 64)));
}

}  // namespace
}  // namespace fv::test
