/*
 * Works a controller from both sides. Footage that an earlier run would have left goes straight
 * into the database, while live sections are handed to the controller. What comes of them is read
 * back as plain section keys, either from the documents themselves or through a query on the
 * controller, so that a test can compare what was put in with what is listed.
 */
#include "constellation/controller_fixture.h"

#include "recording/section_info.h"

namespace fv::test {

// The controller has its clients here but is neither opened nor started, so a test can still fill
// the database first.
ControllerTest::ControllerTest() {
  parameters.RecycleCtrlFlags = Parameters::kRecycleConstellationMode;
  AddLocation();
  controller.Connect(recycle);
  EXPECT_TRUE(controller.SetClients(backend.database, backend.store, backend.base.Path()));
  EXPECT_TRUE(m_queries.Init(1));
  m_query = m_queries.OpenQuery(kChannel, kSourceConstellation);
}

// Stops the controller while the query pool and the back end, which are members, still exist.
ControllerTest::~ControllerTest() { controller.Stop(); }

bool ControllerTest::OpenAndStart() { return controller.Open(locations) && controller.Start(); }

// For datId 120000, section 2 starts at 130000, has datSeq 2 and iblockPos 832 + 2 * 4096 = 9024.
// Dats that begin within the same minute share their datSeq.
CnMsgSection ControllerTest::Section(int64_t datId, int32_t sectionIdx, const ChannelKey& channel) {
  return {.channel = channel,
          .datId = datId,
          .startClock = datId + sectionIdx * 5000,
          .datSeq = datId / kMsPerMinute,
          .sectionIdx = sectionIdx,
          .iblockPos = 832 + sectionIdx * 4096,
          .iblockInfoPos = 2880 + sectionIdx * 4096,
          .iblockCount = 5,
          .duration = 5000,
          .frameCount = 25};
}

void ControllerTest::Store(int64_t datId, int32_t sections, const ChannelKey& channel) {
  for (int32_t i = 0; i < sections; ++i) {
    const std::string document = FormatSectionDoc(Section(datId, i, channel));
    ASSERT_TRUE(backend.database.Insert(kIndexCollection, document.c_str()));
  }
  // The hour comes from the dat's id, so sections that run past the full hour still count under
  // the hour in which the dat began.
  StoreHour(RecordedHour::OfMs(datId), channel);
}

void ControllerTest::StoreHour(const RecordedHour& hour, const ChannelKey& channel) {
  const std::string document = FormatOverviewDoc({channel, hour});
  // The document is its own filter. Deleting first leaves one overview per channel and hour,
  // however many dats of that hour are stored.
  ASSERT_TRUE(backend.database.DeleteAll(kOverviewCollection, document.c_str()));
  ASSERT_TRUE(backend.database.Insert(kOverviewCollection, document.c_str()));
}

void ControllerTest::Mirror(int64_t datId, int32_t sections) {
  // Counted before posting, since sections may arrive while Post still runs. The sum holds only if
  // none of the posted sections is in the database yet.
  const size_t expected = KeysInDatabase().size() + sections;
  Post(datId, sections);
  ASSERT_TRUE(WaitUntil([&] { return KeysInDatabase().size() == expected; }));
  controller.GetServerIdList();  // waits for the lock under which the last section is handled
}

// The block count, duration and frame count are the constants that Section uses; changed values in
// the argument are not carried over.
SectionInfo ControllerTest::InfoOf(const CnMsgSection& section) {
  return {.indexInDat = static_cast<uint32_t>(section.sectionIdx),
          .datClock = ZaTimeFromUNIXEpoch(section.datId),
          .seq = static_cast<uint64_t>(section.datSeq),
          .start_clock = ZaTimeFromUNIXEpoch(section.startClock),
          .channel = section.channel,
          .iblock_count = 5,
          .duration = 5000,
          .frame_count = 25,
          .iblockPos = static_cast<uint32_t>(section.iblockPos),
          .indexPos = static_cast<uint32_t>(section.iblockInfoPos)};
}

void ControllerTest::Post(int64_t datId, int32_t sections) {
  for (int32_t i = 0; i < sections; ++i)
    ASSERT_TRUE(controller.MirrorSection(InfoOf(Section(datId, i))));
}

DatBuilder ControllerTest::Dat(int64_t datId, int sections) {
  DatBuilder dat(DatOf(Section(datId, 0).ToIdxItem(), kChannel));
  dat.AddSections(sections);
  return dat;
}

std::vector<SectionKey> ControllerTest::KeysInDatabase() {
  std::vector<SectionKey> keys;
  for (const std::string& document : backend.database.Documents(kIndexCollection)) {
    keys.push_back(CnParseSectionDoc(document).value().ToIdxItem().Key());
  }
  return keys;
}

namespace {

std::vector<SectionKey> KeysOf(std::span<const OverviewRecord> rows) {
  std::vector<SectionKey> keys;
  for (const OverviewRecord& row : rows) {
    keys.push_back({row.datId, static_cast<int32_t>(row.sectionIndex)});
  }
  return keys;
}

}  // namespace

// Walks in steps of at most 97 rows until a step comes back empty. The forward walk starts at the
// oldest dat of the first row in the channel list, so there must be a channel.
std::vector<SectionKey> ControllerTest::List(Direction direction) {
  const bool reverse = direction == Direction::kBackward;
  uint64_t datId = controller.GetChannelList().value().at(0).oldestDatId;
  uint32_t section = 0;
  uint32_t iblock = 0;
  if (reverse) Query().SeekNewest(&datId, &section, &iblock);

  std::vector<SectionKey> keys;
  std::vector<OverviewRecord> rows(97);
  for (uint32_t count = 0;;) {
    EXPECT_EQ(Query().ListItems(datId, section, reverse, /*exclusive=*/!keys.empty(), 0,
                                rows.data(), rows.size(), &count),
              1);
    if (count == 0) return keys;
    const auto step = KeysOf(std::span(rows).first(count));
    // Each step is itself oldest first, even backwards. A backward step therefore goes in front as
    // a whole, and its first row is where the next one goes on.
    keys.insert(reverse ? keys.begin() : keys.end(), step.begin(), step.end());
    datId = (reverse ? step.front() : step.back()).datId;
    section = (reverse ? step.front() : step.back()).sectionIdx;
  }
}

std::vector<SectionKey> ControllerTest::Browse(const _ZATIME& begin, const _ZATIME& end) {
  std::vector<OverviewRecord> rows(100);
  uint64_t first = 0;
  uint64_t last = 0;
  uint32_t count = 0;
  EXPECT_EQ(Query().BrowseItems(&begin, &end, 0, &first, &last, rows.data(), rows.size(), nullptr,
                                &count),
            1);
  return KeysOf(std::span(rows).first(count));
}

std::vector<ChannelKey> ControllerTest::Channels() {
  std::vector<ChannelKey> keys;
  // Kept in a variable because the loop refers into it.
  const auto rows = controller.GetChannelList();
  for (const ChannelListRow& row : rows.value()) keys.push_back(row.channel);
  return keys;
}

// Searches the whole log, so a text written before the call counts too.
bool ControllerTest::AwaitLog(const std::string& text) {
  return WaitUntil([&] { return reports.LogText().find(text) != std::string::npos; });
}

}  // namespace fv::test
