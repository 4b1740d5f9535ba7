/*
 * Builds a map from channel to index out of the dat files in all locations, then answers queries
 * from that map. Build first settles the host, since its server id is needed to parse names, then
 * lists the folders twice, counting files per channel and then adding them, and last lets the
 * indexes verify their rows. All steps share the environment, which holds the roots, the host and
 * the notification hub. The queries rely on Build having left no index without rows.
 */
#include "index/autarky/autarky_scanner.h"

#include <algorithm>
#include <set>

#include "format/file_info.h"
#include "format/file_name.h"
#include "foundation/check.h"
#include "foundation/time.h"
#include "host/server_identity.h"
#include "storage/listing/file_enum.h"

namespace fv {
namespace {

using enum ZaNotifyKind;

// The file is left out without telling the host. As both listings pass over it, it is logged twice
// in one set-up.
constexpr ReportSite kFileSkipped = Here(kAutarkyScannerFileId, kLogOnly, LogLevel::kInfo);

}  // namespace

bool CAutarkyScanner::Build(const AutarkySetup& setup) {
  CZaNotify& hub = m_env.hub;
  hub.Notify(Here(kAutarkyScannerFileId, kLogOnly), "location count = %zu", m_env.roots.size());
  for (size_t i = 0; i < m_env.roots.size(); ++i) {
    hub.Notify(Here(kAutarkyScannerFileId, kLogOnly), "%zu<%s>", i, m_env.roots[i].c_str());
  }

  // Having no host is not a failure: the map stays empty, and the queries then find no channels,
  // days or records.
  if (!FindHost(setup)) {
    hub.Notify(Here(kAutarkyScannerFileId, kLogOnly), "empty locations");
    return true;
  }
  // The filters are made once and handed to both passes, so that a date file edited in between
  // cannot make their counts differ.
  return ListFiles({setup.pathFilter, DateFilter(setup.dateFilterFolder)}) && BuildIndexes();
}

void CAutarkyScanner::Shutdown() {
  m_env.hub.Notify(Here(kAutarkyScannerFileId, kLogOnly), "autarky cache hostel: %s",
                   m_env.itemCache.FormatStats().c_str());
}

// A file that cannot be read is passed over like one that is not sound, after its report.
bool CAutarkyScanner::FindHost(const AutarkySetup& setup) {
  if (!setup.identity.empty()) {
    m_env.host.serverId = setup.defaultServerId;
    std::ranges::copy(setup.identity, m_env.host.identity.begin());
    return true;
  }
  for (int32_t location = 0; location < std::ssize(m_env.roots); ++location) {
    ZaFileEnum listing(m_env.Root(location), kDatFiles);
    // The host is what is being looked for here, so 0 is passed for its id. ForEachDatAt later
    // parses the same names with the id found.
    while (const auto dat = listing.NextParsed(location, /*hostServerId=*/0)) {
      if (!m_env.Examine(*dat, Here(kAutarkyScannerFileId))) continue;
      const auto writer = m_env.verifier.Identity();
      if (!writer) continue;
      const auto& identity = writer->host.identity;
      // A long file brings its server id along. For any other form the id is derived from the
      // identity stored in the file.
      const bool storesId = FormOf(*dat) == Form::kLong;
      m_env.host = {storesId ? writer->hostServerId : ServerIdOfIdentity(identity), identity};
      return true;
    }
    if (listing.Failed()) ReportUnlistable(location);
  }
  return false;
}

// The folders are listed twice, to notice one that is still being copied or recorded into.
bool CAutarkyScanner::ListFiles(const Filters& filters) {
  FileCounts counts;
  // CountFiles itself cannot return false, because its visitor never does and a folder that fails
  // to list is only reported. A false therefore comes from Guarded.
  if (!Guarded([&] { return CountFiles(filters, counts); })) {
    return Fail(Here(kAutarkyScannerFileId), errors::kListingOutOfMemory);
  }
  return AddFiles(filters, counts) || Fail(Here(kAutarkyScannerFileId), errors::kListingNotStatic);
}

bool CAutarkyScanner::CountFiles(const Filters& filters, FileCounts& counts) {
  return ForEachDat(filters, [&](const ZaFileInfo& dat, const std::string&) {
    ++counts[dat.chdef];
    return true;
  });
}

bool CAutarkyScanner::AddFiles(const Filters& filters, FileCounts& expected) {
  const auto add = [&](const ZaFileInfo& dat, const std::string& name) {
    // A channel that the first pass did not see gets a count of 0 here, and so its file is refused
    // as a newcomer. With 3 files counted, the first three bring the count down to 0 and a fourth
    // ends the listing.
    size_t& missing = expected[dat.chdef];
    if (missing == 0) {
      m_env.hub.Notify(Here(kAutarkyScannerFileId, kLogOnly), "new comer: %d<%s>", dat.locationID,
                       name.c_str());
      return false;
    }
    --missing;
    // The index is constructed only for the channel's first file; later files join it. Map nodes
    // do not move, so pointers from FindIndex survive the insertion of other channels.
    m_indexes.try_emplace(dat.chdef, m_env, dat.chdef).first->second.AddFile(dat);
    return true;
  };
  if (!ForEachDat(filters, add)) return false;

  bool complete = true;
  // What is left above 0 was counted but not met again: 3 counted and 2 added leaves 1. The loop
  // goes on after the first such channel, so that each is logged.
  for (const auto& [channel, missing] : expected) {
    if (missing == 0) continue;
    m_env.hub.Notify(Here(kAutarkyScannerFileId, kLogOnly), "lost files: %s",
                     ToString(channel).c_str());
    complete = false;
  }
  return complete;
}

// False as soon as `visit` is.
bool CAutarkyScanner::ForEachDat(const Filters& filters, const DatVisitor& visit) {
  for (int32_t location = 0; location < std::ssize(m_env.roots); ++location) {
    if (!ForEachDatAt(location, filters, visit)) return false;
  }
  return true;
}

bool CAutarkyScanner::ForEachDatAt(int32_t location, const Filters& filters,
                                   const DatVisitor& visit) {
  CZaNotify& hub = m_env.hub;
  const std::string& root = m_env.Root(location);
  ZaFileEnum listing(root, kDatFiles);
  while (const auto entry = listing.Next()) {
    const auto dat = ZaParseFileName(entry->name, location, m_env.host.serverId);
    // Size is tested before the name, so a file wrong in both is logged as unfit. A file that the
    // filters turn away is passed over silently, and only a false from the visitor ends the
    // listing early.
    if (entry->size != kStorageFileSize) {
      hub.Notify(kFileSkipped, "unfit file: %d<%s> %" PRIu64 " <%s>", location, root.c_str(),
                 entry->size, entry->name.c_str());
    } else if (!dat) {
      hub.Notify(kFileSkipped, "alien file: %d<%s> <%s>", location, root.c_str(),
                 entry->name.c_str());
    } else if ((!filters.path || filters.path == JoinPath(root, entry->name)) &&
               filters.dates.Admits(dat->clock) && !visit(*dat, entry->name)) {
      return false;
    }
  }
  if (listing.Failed()) ReportUnlistable(location);
  return true;
}

// The other locations are still worth serving, but the host must learn, once, that one is missing.
void CAutarkyScanner::ReportUnlistable(int32_t location) {
  // A location can be listed up to three times, by FindHost, CountFiles and AddFiles, but only the
  // first failure gets past this insertion.
  if (!m_unlistable.insert(location).second) return;
  m_env.hub.Notify(Here(kAutarkyScannerFileId), "%d<%s>", location, m_env.Root(location).c_str());
}

bool CAutarkyScanner::BuildIndexes() {
  const auto dropEmpty = [&] {
    std::erase_if(m_indexes, [](const auto& entry) { return entry.second.Rows().empty(); });
  };
  // All rows must be built before the ends are loaded. Either step can leave an index without
  // rows, hence the second dropEmpty, without which front() and back() in GetChannelList would
  // have nothing to refer to.
  for (auto& [channel, index] : m_indexes) index.BuildRows();
  dropEmpty();
  for (auto& [channel, index] : m_indexes) {
    if (!index.LoadEnds()) return Fail(Here(kAutarkyScannerFileId), errors::kIndexCacheBrokenFile);
  }
  dropEmpty();
  return true;
}

bool CAutarkyScanner::Fail(const ReportSite& site, const ErrorRow<>& error) {
  m_env.hub.Error(site, error);
  return false;
}

CAutarkyIndex* CAutarkyScanner::FindIndex(const ChannelKey& channel) {
  const auto found = m_indexes.find(channel);
  return found != m_indexes.end() ? &found->second : nullptr;
}

std::vector<ChannelListRow> CAutarkyScanner::GetChannelList() const {
  std::vector<ChannelListRow> list;
  for (const auto& [channel, index] : m_indexes) {
    const auto rows = index.Rows();
    // Each row stands for one file of exactly kStorageFileSize bytes, as ForEachDatAt admits no
    // other size. The product is taken in 64 bits.
    list.push_back({.channel = channel,
                    .oldestDatId = rows.front().DatId(),
                    .newestDatId = rows.back().DatId(),
                    .oldestTime = rows.front().File().clock,
                    .newestTime = rows.back().File().clock,
                    .bytes = uint64_t{kStorageFileSize} * rows.size()});
  }
  return list;
}

std::vector<uint64_t> CAutarkyScanner::GetServerIdList() const {
  std::vector<uint64_t> ids;
  for (const auto& [channel, index] : m_indexes) {
    // Comparing with the last id is enough only while the map's order keeps the channels of one
    // server together: 5, 5, 7 gives 5, 7.
    if (ids.empty() || ids.back() != channel.serverId) ids.push_back(channel.serverId);
  }
  return ids;
}

std::vector<_ZATIME> CAutarkyScanner::GetRecordDays(std::span<const ChannelKey> channels,
                                                    const std::optional<_ZATIME>& from,
                                                    int biasMinutes) {
  const std::set<ChannelKey> wanted(channels.begin(), channels.end());
  std::vector<CAutarkyIndex*> selected;
  for (auto& [channel, index] : m_indexes) {
    // An empty list of channels selects them all, and a channel without an index is ignored.
    if (wanted.empty() || wanted.contains(channel)) selected.push_back(&index);
  }
  // Every start first, so that dats are read only where none starts on the next day.
  std::set<_ZATIME> days;
  for (const CAutarkyIndex* index : selected) index->AddStartDays(biasMinutes, days);
  for (CAutarkyIndex* index : selected) index->AddDaysRunInto(biasMinutes, days);
  if (!from) return {days.begin(), days.end()};
  // The bias is applied before the time of day is cut off, because it can move the time into
  // another day. The first day itself is kept.
  const _ZATIME firstDay = ZaTimeGetPureDate(ZaTimeApplySpan64(*from, biasMinutes * kMsPerMinute));
  return {days.lower_bound(firstDay), days.end()};
}

std::vector<bool> CAutarkyScanner::HasRecord(std::span<const ChannelKey> channels,
                                             const _ZATIME& begin, const _ZATIME& end) {
  // Without channels there is a single answer for all of them together, and the search stops at
  // the first index with a record. Otherwise the answers follow the order of the request, with
  // false for an unknown channel.
  if (channels.empty()) {
    return {std::ranges::any_of(m_indexes,
                                [&](auto& entry) { return entry.second.HasRecord(begin, end); })};
  }
  std::vector<bool> answers;
  for (const ChannelKey& channel : channels) {
    CAutarkyIndex* index = FindIndex(channel);
    answers.push_back(index != nullptr && index->HasRecord(begin, end));
  }
  return answers;
}

}  // namespace fv
