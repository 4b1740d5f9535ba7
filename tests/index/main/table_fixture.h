#pragma once

#include <gmock/gmock.h>

#include <optional>

#include "index/main/channel_index_table.h"
#include "index/main/index_environment.h"
#include "support/index_fixture.h"

namespace fv {

inline void PrintTo(const SectionKey& key, std::ostream* out) {
  *out << key.datId << '.' << key.sectionIdx;
}

}  // namespace fv

namespace fv::test {

using Keys = std::vector<SectionKey>;

// The table without its controller: every change is applied by the time its call returns.
class TableTest : public testing::Test, public IndexFixture {
 protected:
  TableTest();
  ~TableTest() override;

  // Makes a dat and indexes all its sections.
  DatBuilder Record(const DatSpec& recipe);
  bool Post(const DatBuilder& dat, size_t index);
  void Remove(const DatBuilder& dat) { m_table->OnDatItemsChanged({.dat = dat.Dat()}); }

  // Builds a new table from the disk and returns the broken files. Without CloseAll first, it is
  // the start after a crash.
  std::optional<std::vector<ZaFileInfo>> Rebuild(uint64_t suspectIdxSeq = 0);
  // A clean stop and start.
  void Restart();

  CChannelIndex& Index(const ChannelKey& channel = kChannel);
  // Every section of the channel, oldest first, gathered window by window as a query does.
  Keys Walk(const ChannelKey& channel = kChannel, Direction direction = Direction::kForward,
            CacheUse cacheUse = CacheUse::kUse);
  static Keys KeysOf(const CIdxItemArray& items);

  IdxFileHeader HeaderOnDisk(const ZaFileInfo& idx) const;
  bool Logged(const std::string& text) { return reports.LogText().find(text) != std::string::npos; }

  std::optional<IndexEnvironment> m_env;
  std::optional<CChannelIndexTable> m_table;
};

}  // namespace fv::test
