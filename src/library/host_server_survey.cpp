/*
 * Reads chosen dat files of each storage location through a verifier and gathers the distinct
 * servers named in them. Each read goes through Read(), which builds the path, verifies the file,
 * extracts the server and merges it into a list that the locations refer to by index. The survey
 * accumulates: SampleLocations() and SampleEnds() add to the same locations and servers, and the
 * first failed read ends the call with false.
 */
#include "library/host_server_survey.h"

#include <algorithm>

#include "format/file_info.h"
#include "format/file_name.h"
#include "foundation/text.h"
#include "framevault/file_verifier.h"
#include "host/server_identity.h"
#include "storage/listing/file_enum.h"
#include "storage/listing/file_holder_set.h"

namespace fv {
namespace {

constexpr uint32_t kVerifyHeaderAndTail = 0;

}  // namespace

HostServerSurvey::HostServerSurvey(LocationView locations, IFileVerifier& verifier)
    : m_verifier(verifier) {
  for (const ZaLocationInfo& location : locations) m_locations.push_back({RootPath(location)});
}

bool HostServerSurvey::SampleLocations(CZaFileHolderSet* holders, int32_t sampleStep) {
  for (size_t index = 0; index < m_locations.size(); ++index) {
    if (!SampleLocation(static_cast<int32_t>(index), holders, sampleStep)) return false;
  }
  return true;
}

bool HostServerSurvey::SampleLocation(int32_t index, CZaFileHolderSet* holders,
                                      int32_t sampleStep) {
  Location& location = m_locations[static_cast<size_t>(index)];
  const uint64_t hostServerId = holders != nullptr ? holders->HostServerId() : 0;
  ZaFileEnum listing(holders, location.root, kDatFiles);
  std::optional<ZaFileInfo> oldest;
  std::optional<ZaFileInfo> newest;
  int32_t datCount = 0;
  while (const auto file = listing.NextParsed(index, hostServerId)) {
    ++m_filesSeen;
    // A file of another kind makes the identity count as unreadable, yet the location still counts
    // as empty if no dat turns up.
    if (!IsDatFile(*file)) {
      location.identityReadable = false;
      continue;
    }
    location.empty = false;
    if (!oldest || file->seq < oldest->seq) oldest = file;
    if (!newest || file->seq > newest->seq) newest = file;
    // With a step of 3 the dats 1, 4, 7 and so on of the listing are read as they come; with 0
    // only the two ends are.
    const bool sampled = sampleStep > 0 && datCount++ % sampleStep == 0;
    if (sampled && Read(location, *file) == Reading::kFailed) return false;
  }
  // The loop ends alike at the last file and on an error, and only this tells them apart.
  if (listing.Failed()) return false;
  if (!oldest) return true;
  if (Read(location, *oldest) == Reading::kFailed) return false;
  // A single dat is both oldest and newest and need not be read twice.
  return oldest->seq == newest->seq || Read(location, *newest) != Reading::kFailed;
}

template <class Iterator>
bool HostServerSurvey::ReadUntilServerFound(Iterator first, Iterator last) {
  for (; first != last; ++first) {
    // A negative location number becomes a huge unsigned one, and the range check skips it.
    const auto index = static_cast<uint32_t>(first->locationID);
    if (index >= m_locations.size() || first->category > ZaFileCategory::kIdxLong) continue;
    const Reading reading = Read(m_locations[index], *first);
    if (reading != Reading::kNoServer) return reading == Reading::kServerFound;
  }
  return true;
}

bool HostServerSurvey::SampleEnds(std::span<const ZaFileInfo> files) {
  return ReadUntilServerFound(files.rbegin(), files.rend()) &&
         ReadUntilServerFound(files.begin(), files.end());
}

HostServerSurvey::Reading HostServerSurvey::Read(Location& location, const ZaFileInfo& dat) {
  const auto path = ZaBuildFilePath(location.root, dat);
  if (!path) return Reading::kFailed;
  int32_t sectionCount = 0;
  if (m_verifier.Verify(ToUtf16(*path).c_str(), kVerifyHeaderAndTail, &sectionCount, nullptr,
                        nullptr, nullptr) == 0) {
    m_ioError = m_verifier.GetLastIoError();
    return Reading::kFailed;
  }
  const auto server = VerifiedServer();
  if (!server) {
    location.identityReadable = false;
    return Reading::kNoServer;
  }
  Add(location, *server);
  return Reading::kServerFound;
}

std::optional<HostServerSurvey::Server> HostServerSurvey::VerifiedServer() {
  Server server;
  uint32_t hasServerIds = 0;
  uint64_t targetServerId = 0;
  if (m_verifier.GetFileIdentity(&hasServerIds, &server.serverId, &targetServerId, nullptr, 0,
                                 nullptr, 0, server.blocks.info.data(), kServerInfoSize,
                                 server.blocks.identity.data(), kServerIdentitySize) == 0) {
    return std::nullopt;
  }
  // Must come before the next step, which may replace the server id by one derived from the
  // identity and would spoil the comparison.
  server.selfRecorded = server.serverId == targetServerId;
  if (hasServerIds == 0) server.serverId = ServerIdOfIdentity(server.blocks.identity);
  return server;
}

void HostServerSurvey::Add(Location& location, const Server& server) {
  auto known = std::ranges::find_if(m_servers, [&](const Server& each) {
    return each.serverId == server.serverId && each.blocks.identity == server.blocks.identity;
  });
  // The insertion may reallocate, so the iterator it returns replaces the old one.
  if (known == m_servers.end()) known = m_servers.insert(known, server);
  known->blocks.info = server.blocks.info;
  // One dat with a different target server is enough to make this false for good.
  known->selfRecorded = known->selfRecorded && server.selfRecorded;

  const auto index = static_cast<uint32_t>(known - m_servers.begin());
  if (std::ranges::find(location.servers, index) == location.servers.end()) {
    location.servers.push_back(index);
  }
}

}  // namespace fv
