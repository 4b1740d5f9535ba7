// The exported functions of framevault/host_server.h.

#include <algorithm>
#include <memory>

#include "foundation/check.h"
#include "foundation/text.h"
#include "framevault/file_verifier.h"
#include "framevault/host_server.h"
#include "library/host_arrays.h"
#include "library/host_server_survey.h"

namespace fv {
namespace {

// The record that the host reads, together with the arrays that it points into.
class OwnedServerInfo : public QHostServerInfo {
 public:
  // m_found is a copy of the survey's locations, because the rows hold pointers into its index
  // lists and the survey is gone once the export returns. The survey has one location for each
  // given one, so both can share the index.
  OwnedServerInfo(LocationView given, const HostServerSurvey& survey)
      : QHostServerInfo{}, m_found(survey.Locations()) {
    for (size_t i = 0; i < given.size(); ++i) AddLocation(given[i], m_found[i]);
    for (const HostServerSurvey::Server& server : survey.Servers()) AddServer(server);
    // The vectors are complete at this point; a pointer taken earlier could dangle after a
    // push_back that reallocates.
    locationCount = static_cast<int32_t>(m_locations.size());
    locations = m_locations.data();
    hostServerCount = static_cast<int32_t>(m_servers.size());
    hostServers = m_servers.data();
  }

 private:
  void AddLocation(const ZaLocationInfo& given, HostServerSurvey::Location& found) {
    QHostServerLocation row{.path = {},
                            .empty = found.empty,
                            .identityReadable = found.identityReadable,
                            .singleHost = found.servers.size() <= 1,
                            .hostServerCount = static_cast<int32_t>(found.servers.size()),
                            .hostServerIndexes = found.servers.data()};
    // The row starts zeroed and the copy stops one short of kZaMaxPath, which keeps a terminating
    // zero.
    std::ranges::copy(BoundedView(given.path, kZaMaxPath - 1), row.path);
    m_locations.push_back(row);
  }

  void AddServer(const HostServerSurvey::Server& server) {
    QHostServer row{.serverId = server.serverId, .selfRecorded = server.selfRecorded};
    std::ranges::copy(server.blocks.info, row.info);
    std::ranges::copy(server.blocks.identity, row.identity);
    m_servers.push_back(row);
  }

  std::vector<HostServerSurvey::Location> m_found;
  std::vector<QHostServerLocation> m_locations;
  std::vector<QHostServer> m_servers;
};

}  // namespace
}  // namespace fv

using fv::HostSpan;
using fv::SetIfGiven;

int FV_QueryHostServerInfo(void* holderSet, const ZaLocationInfo* locations, int32_t locationCount,
                           IFileVerifier* verifier, int32_t sampleStep, const ZaFileInfo* files,
                           int32_t fileCount, QHostServerInfo** out, int32_t* filesSeen,
                           int32_t* ioError) {
  const auto given = HostSpan(locations, locationCount);
  if (given.empty() || sampleStep < 0 || !fv::CountAgrees(files, fileCount)) return 0;
  // A non-null *out is refused, so a result that was not yet released cannot be overwritten.
  if (out == nullptr || *out != nullptr) return 0;

  return fv::Guarded([&] {
    // A verifier made here is deleted on return, after the survey that refers to it; one from the
    // host stays the host's.
    const std::unique_ptr<IFileVerifier> own(verifier == nullptr ? CreateFileVerifier() : nullptr);
    if (verifier == nullptr && !own) return false;
    fv::HostServerSurvey survey(given, own ? *own : *verifier);
    const bool surveyed =
        survey.SampleLocations(static_cast<fv::CZaFileHolderSet*>(holderSet), sampleStep) &&
        survey.SampleEnds(HostSpan(files, fileCount));
    // These are reported for a failed survey too, so the host can learn the I/O error.
    SetIfGiven(filesSeen, survey.FilesSeen());
    SetIfGiven(ioError, survey.IoError());
    // Ownership passes to the host, which gives it back through FV_SafeReleaseHostServerInfo(). A
    // failure leaves *out null.
    if (surveyed) *out = std::make_unique<fv::OwnedServerInfo>(given, survey).release();
    return surveyed;
  });
}

// A result of 1 says only that the survey succeeded; whether the locations agree is in the flags.
int FV_CheckCoherence(void* holderSet, const ZaLocationInfo* locations, int32_t locationCount,
                      uint32_t* allEmpty, uint32_t* allReadable, uint32_t* allSingle,
                      uint64_t* serverId, uint8_t* identity, int32_t identitySize,
                      int32_t* ioError) {
  if (HostSpan(locations, locationCount).empty()) return 0;
  if (identity == nullptr || identitySize < kHostServerIdentitySize) return 0;
  // A failed survey leaves these values in place, so the flags mean something only after a result
  // of 1.
  for (uint32_t* flag : {allEmpty, allReadable, allSingle}) SetIfGiven(flag, 1);
  SetIfGiven(serverId, 0);
  SetIfGiven(ioError, 0);
  std::fill_n(identity, identitySize, 0);

  QHostServerInfo* info = nullptr;
  if (FV_QueryHostServerInfo(holderSet, locations, locationCount, nullptr, 0, nullptr, 0, &info,
                             nullptr, ioError) == 0) {
    return 0;
  }
  const auto rows = HostSpan(info->locations, info->locationCount);
  const bool readable = std::ranges::all_of(rows, &QHostServerLocation::identityReadable);
  SetIfGiven(allEmpty, std::ranges::all_of(rows, &QHostServerLocation::empty));
  SetIfGiven(allReadable, readable);
  // Counts servers over all locations: two folders with one server each, but different ones, give
  // 2 and so a 0 here, although each row has singleHost set.
  SetIfGiven(allSingle, info->hostServerCount <= 1);
  if (readable && info->hostServerCount == 1) {
    SetIfGiven(serverId, info->hostServers->serverId);
    std::ranges::copy(info->hostServers->identity, identity);
  }
  FV_SafeReleaseHostServerInfo(&info);
  return 1;
}

int FV_IsHostServerInfoCoherent(const QHostServerInfo* info, uint64_t serverId,
                                const uint8_t* identity, int32_t identityLength) {
  if (info == nullptr || info->locationCount < 1) return 0;
  if (identity == nullptr || identityLength != kHostServerIdentitySize) return 0;
  // Without a server there is nothing to contradict the given identity.
  if (info->hostServerCount == 0) return 1;
  return info->hostServerCount == 1 && info->hostServers->serverId == serverId &&
         std::ranges::equal(info->hostServers->identity, HostSpan(identity, identityLength));
}

void FV_SafeReleaseHostServerInfo(QHostServerInfo** info) {
  if (info == nullptr) return;
  // The cast back to the derived type lets the vectors be freed with the record, so only pointers
  // from FV_QueryHostServerInfo() may come here. Deleting null does nothing, and the reset makes a
  // second call harmless.
  delete static_cast<fv::OwnedServerInfo*>(*info);
  *info = nullptr;
}
