/*
 * Gives the table tests a real index table on an environment of its own, with helpers to fill it,
 * restart it and read it back. Sections go in through Post and come back through Walk, which
 * queries window by window. The table works on the environment it was built from, so the
 * environment is created first and replaced only after the table is gone.
 */
#include "index/main/table_fixture.h"

#include <algorithm>
#include <set>

namespace fv::test {

TableTest::TableTest() {
  m_env.emplace(Services(), locations, nullptr);
  m_table.emplace(*m_env);
}

// Destroying the table first lets the two checks prove that it gave back every lent table and open
// index file.
TableTest::~TableTest() {
  m_table.reset();
  EXPECT_EQ(LentTables(), 0u);
  EXPECT_EQ(idxFiles.Used(), 0u);
}

DatBuilder TableTest::Record(const DatSpec& recipe) {
  DatBuilder dat = MakeDat(recipe);
  for (size_t i = 0; i < dat.Items().size(); ++i) EXPECT_TRUE(Post(dat, i)) << reports.LogText();
  return dat;
}

bool TableTest::Post(const DatBuilder& dat, size_t index) {
  return m_table->OnItemWritten(MakeSection(dat, index));
}

std::optional<std::vector<ZaFileInfo>> TableTest::Rebuild(uint64_t suspectIdxSeq) {
  // The old table must go before emplace replaces the environment it refers to.
  m_table.reset();
  m_env.emplace(Services(), locations, nullptr);
  m_table.emplace(*m_env);
  RestartSectionNumbers();
  return m_table->Build(ListFiles().get(), suspectIdxSeq);
}

void TableTest::Restart() {
  m_table->CloseAll();
  // An engaged but empty result means that the build worked and found no broken file.
  EXPECT_THAT(Rebuild(), testing::Optional(testing::IsEmpty()));
}

CChannelIndex& TableTest::Index(const ChannelKey& channel) {
  CChannelIndex* const index = m_table->FindForQuery(channel);
  if (index == nullptr) throw std::logic_error("the channel has no index");
  return *index;
}

Keys TableTest::Walk(const ChannelKey& channel, Direction direction, CacheUse cacheUse) {
  // A channel without an index gives no keys here, whereas Index() would throw.
  if (m_table->FindForQuery(channel) == nullptr) return {};
  CChannelIndex& index = Index(channel);
  const DatIdRange all = index.GetOldestNewestDatId().value();
  const bool forward = direction == Direction::kForward;
  CIdxItemArray window(m_env->itemStorage, channel);
  std::set<SectionKey> keys;
  // Each window starts at the dat where the previous one ended, so that dat is seen twice and the
  // set drops the repeat. With windows 1 to 4 and 4 to 7, the third window starts at 7, gets no
  // further and ends the loop.
  for (uint64_t at = forward ? all.first : all.last;;) {
    if (!index.BuildCache(at, direction, cacheUse, window, nullptr)) return {};
    EXPECT_EQ((forward ? window.First() : window.Last()).datId, at);
    for (const SectionKey key : KeysOf(window)) keys.insert(key);
    const uint64_t reached = (forward ? window.Last() : window.First()).datId;
    if (reached == at) break;
    at = reached;
  }
  // The set sorts the keys, so a backward walk also returns the oldest first.
  return {keys.begin(), keys.end()};
}

Keys TableTest::KeysOf(const CIdxItemArray& items) {
  Keys keys;
  for (int32_t i = 0; i < items.Count(); ++i) keys.push_back(items.ItemAt(i).Key());
  return keys;
}

IdxFileHeader TableTest::HeaderOnDisk(const ZaFileInfo& idx) const {
  // Reads the file itself, so tests see what was written and not what the table holds in memory.
  const std::string bytes = ReadFile(PathOf(idx), 0, sizeof(IdxFileHeader));
  return ReadRecord<IdxFileHeader>(AsBytes(std::string_view(bytes))).value();
}

}  // namespace fv::test
