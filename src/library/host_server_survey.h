#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format/server_blocks.h"
#include "foundation/locations.h"

class IFileVerifier;

namespace fv {

class CZaFileHolderSet;

// Finds out, from samples of their dat files, which servers recorded some storage locations.
// A folder or a dat that cannot be read fails the survey; a dat that names no server does not.
class HostServerSurvey {
 public:
  struct Server {
    uint64_t serverId = 0;
    ServerBlocks blocks;
    bool selfRecorded = true;
  };
  struct Location {
    std::string root;
    bool empty = true;
    bool identityReadable = true;
    std::vector<uint32_t> servers;  // indexes into Servers()
  };

  HostServerSurvey(LocationView locations, IFileVerifier& verifier);

  // Reads each location's oldest and newest dat and, with a step above 0, every step-th. The
  // listings come from `holders` when that is given.
  [[nodiscard]] bool SampleLocations(CZaFileHolderSet* holders, int32_t sampleStep);

  // Reads the last and the first of `files` that name a server.
  [[nodiscard]] bool SampleEnds(std::span<const ZaFileInfo> files);

  const std::vector<Location>& Locations() const { return m_locations; }
  const std::vector<Server>& Servers() const { return m_servers; }
  int32_t FilesSeen() const { return m_filesSeen; }
  int32_t IoError() const { return m_ioError; }

 private:
  enum class Reading { kFailed, kNoServer, kServerFound };

  bool SampleLocation(int32_t index, CZaFileHolderSet* holders, int32_t sampleStep);
  template <class Iterator>
  bool ReadUntilServerFound(Iterator first, Iterator last);
  Reading Read(Location& location, const ZaFileInfo& dat);
  std::optional<Server> VerifiedServer();
  void Add(Location& location, const Server& server);

  IFileVerifier& m_verifier;
  std::vector<Location> m_locations;
  std::vector<Server> m_servers;
  int32_t m_filesSeen = 0;
  int32_t m_ioError = 0;
};

}  // namespace fv
