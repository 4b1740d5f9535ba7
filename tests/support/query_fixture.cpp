/*
 * Serves index queries from a map of dats to sections, so that the test decides what the engine
 * finds. Changes to the map made through the index's methods rebuild the two resident arrays,
 * while other dats reach a cursor through `BuildCache` and tables through `ReadSectionInfo`. A
 * controller picks the index by channel and runs each query message under its mutex, either on its
 * own thread or on the caller's. The fixture starts a queued and an unqueued controller over one
 * folder and creates indexes on first use.
 */
#include "support/query_fixture.h"

#include <iterator>

#include "foundation/check.h"

namespace fv::test {
namespace {

// With dats 1, 2 and 3, a forward load at 2 yields 2 and 3, and a backward load at 2 yields 1 and
// 2.
constexpr int kDatsPerLoad = 2;

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, uint64_t offset, uint64_t length) {
  const ByteView slice = ByteView(bytes).subspan(offset, length);
  return {slice.begin(), slice.end()};
}

void AppendDat(const std::vector<ListIndex::Section>& sections, CIdxItemArray& dest) {
  for (const auto& section : sections) FV_CHECK(dest.Append(section.item));
}

// A null table means that the caller did not ask for it, which counts as success.
bool Replace(CZa4DwordArray* table, ByteView bytes) {
  if (table == nullptr) return true;
  table->Clear();
  return table->Append(bytes);
}

}  // namespace

ListIndex::ListIndex(const ItemStorage& storage, const ChannelKey& channel, std::string root)
    : m_root(std::move(root)), m_oldest(storage, channel), m_newest(storage, channel) {}

std::string ListIndex::AddDat(const DatBuilder& dat) {
  // Adding a dat whose number is already listed appends to its sections rather than replacing
  // them.
  std::vector<Section>& sections = dats[dat.Dat().seq];
  for (const FILE_TAIL_ITEM& tail : dat.Items()) {
    // The section index is the position in the vector, because `ReadSectionInfo` uses it to find
    // the section again.
    const IdxItem item{.datId = tail.dat_seq,
                       .sectionIdx = static_cast<int32_t>(sections.size()),
                       .entryMode = static_cast<uint16_t>(tail.extended),
                       .startClock = static_cast<uint64_t>(ZaTimeToUNIXEpoch(tail.start_clock)),
                       .iblockPos = tail.iblock_pos,
                       .iblockInfoPos = tail.iblock_info_pos,
                       .iblockCount = static_cast<uint32_t>(tail.iblock_count),
                       .duration = tail.duration,
                       .frameCount = static_cast<uint32_t>(tail.frame_count),
                       .sectionExtra = tail.channelWord,
                       .datSeq = tail.dat_seq,
                       .serverId = dat.Dat().chdef.serverId};
    // Both tables are cut out of the built body at offsets that follow from the iblock count, so
    // they hold the same bytes as the file that is written below.
    sections.push_back(
        {item,
         {.sectionIndex = item.sectionIdx, .dat_clock = dat.Dat().clock, .section = tail},
         Slice(dat.Body(), item.iblockInfoPos + kIBlockTableOffset,
               IBlockTableSize(item.iblockCount)),
         Slice(dat.Body(), item.iblockInfoPos + FrameTableOffset(item.iblockCount),
               item.frameCount * sizeof(FrameEntry))});
  }
  RefreshResident();
  return dat.Write(m_root);
}

// The head and both tables stay empty; only the item is filled in. The frame count stands for one
// frame a second with both ends counted: 60'000 ms give 60 + 1 = 61.
void ListIndex::AddSection(uint64_t datId, const _ZATIME& start, uint32_t durationMs) {
  std::vector<Section>& sections = dats[datId];
  sections.push_back({{.datId = datId,
                       .sectionIdx = static_cast<int32_t>(sections.size()),
                       .startClock = static_cast<uint64_t>(ZaTimeToUNIXEpoch(start)),
                       .iblockCount = 1,
                       .duration = durationMs,
                       .frameCount = durationMs / 1000 + 1,
                       .datSeq = datId}});
  RefreshResident();
}

// Takes the dat off the list only; a file that `AddDat` wrote stays on disk. An unknown id changes
// nothing.
void ListIndex::RemoveDat(uint64_t datId) {
  dats.erase(datId);
  RefreshResident();
}

// Empties `dest` even when the dat is unknown and the result is false. Items are appended in
// ascending dat order in both directions, and at either end of the map a load holds just the one
// dat.
bool ListIndex::BuildCache(uint64_t datId, Direction direction, CacheUse, CIdxItemArray& dest,
                           ZaFileInfo*) {
  dest.Reset();
  auto first = dats.find(datId);
  if (first == dats.end()) return false;
  auto end = std::next(first);
  for (int loaded = 1; loaded < kDatsPerLoad; ++loaded) {
    if (direction == Direction::kForward && end != dats.end()) ++end;
    if (direction == Direction::kBackward && first != dats.begin()) --first;
  }
  for (; first != end; ++first) AppendDat(first->second, dest);
  return true;
}

std::optional<DatIdRange> ListIndex::GetOldestNewestDatId() {
  if (dats.empty()) return std::nullopt;
  return DatIdRange{dats.begin()->first, dats.rbegin()->first};
}

// Bounds are inclusive: a dat that ends exactly at `begin` still matches. The result spans the
// first to the last match, so if dats 2 and 4 of 1 to 5 match, `matching` is 2 to 4 although 3
// does not. With no match the result is empty.
std::optional<DatSelection> ListIndex::CalcDatIdRange(const _ZATIME& begin, const _ZATIME& end) {
  std::optional<DatSelection> selection;
  for (const auto& [datId, sections] : dats) {
    const IdxItem& last = sections.back().item;
    if (sections.front().item.Start() > end || last.Start() + last.duration < begin) continue;
    if (!selection) selection = {{datId, datId}, *GetOldestNewestDatId()};
    selection->matching.last = datId;
  }
  return selection;
}

// With `readsFail` set, the head is still filled in but both tables keep their former content, and
// the result is false.
bool ListIndex::ReadSectionInfo(const IdxItem& item, IdxItemHead& head, CZa4DwordArray* iblockTable,
                                CZa4DwordArray* frameTable, ZaFileInfo*) {
  if (!dats.contains(item.datId)) return false;
  const Section& section = dats.at(item.datId).at(static_cast<size_t>(item.sectionIdx));
  head = section.head;
  return !readsFail && Replace(iblockTable, section.iblockTable) &&
         Replace(frameTable, section.frameTable);
}

// A single dat goes into the newest array alone and leaves the oldest empty, so no item is
// resident twice. From two dats on, both arrays are filled.
void ListIndex::RefreshResident() {
  m_oldest.Reset();
  m_newest.Reset();
  if (dats.size() > 1) AppendDat(dats.begin()->second, m_oldest);
  if (!dats.empty()) AppendDat(dats.rbegin()->second, m_newest);
}

// The read cache must exist before the queue opens, since `Execute` fails any query that finds
// none.
void ListController::Start(HostFixture& host, const std::string& root, QueryDispatcher::Mode mode) {
  m_readCache.emplace(host.hub, host.parameters, host.pools,
                      CZaReadFileCache::Setup{.locationRoots = {root, root}});
  queries.Open(mode);
  if (mode != QueryDispatcher::Mode::kQueued) return;
  m_thread = std::jthread([this](const std::stop_token& stop) {
    // The thread sleeps in `Wait`, which knows nothing of the stop token. Without this callback a
    // stop request would not wake it, and the join in `Stop` could hang.
    const std::stop_callback wakeOnStop(stop, [this] { m_wake.Set(); });
    while (!stop.stop_requested()) {
      queries.Drain();
      m_wake.Wait();
    }
  });
}

// The order matters: close the queue, then let the assignment request a stop and join the thread,
// and only then fail what it left behind. The cache goes last, under the mutex, so that no running
// query loses it. The destructor calls this again, so it has to bear repetition.
void ListController::Stop() {
  queries.Close();
  m_thread = {};
  queries.FailPending();
  std::lock_guard lock(m_mutex);
  m_readCache.reset();
}

// Holding the mutex throughout runs one query at a time and keeps the cache alive until it ends. A
// channel without an index still runs, with a null index.
bool ListController::Execute(IdxQueryMsg& msg) {
  std::lock_guard lock(m_mutex);
  const auto index = indexes.find(msg.Channel());
  return m_readCache && msg.Run(index != indexes.end() ? &index->second : nullptr, *m_readCache);
}

QueryFixture::QueryFixture() {
  FV_CHECK(queryPool.Init(2));
  main.Start(*this, folder.Path(), QueryDispatcher::Mode::kQueued);
  autarky.Start(*this, folder.Path(), QueryDispatcher::Mode::kOnCallersThread);
}

// Repeated calls return the same index, and the reference survives later additions because map
// nodes do not move. Every source other than the main one lands in the autarky controller.
ListIndex& QueryFixture::Index(const ChannelKey& channel, IndexSource source) {
  ListController& controller = source == kSourceMain ? main : autarky;
  return controller.indexes.try_emplace(channel, storage, channel, folder.Path()).first->second;
}

CZaQuery& QueryFixture::Open(const ChannelKey& channel, IndexSource source) {
  CZaQuery* query = queryPool.OpenQuery(channel, source);
  FV_CHECK(query != nullptr);
  return *query;
}

}  // namespace fv::test
