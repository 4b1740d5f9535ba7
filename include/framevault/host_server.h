// Finding out which servers recorded a set of storage locations, say after a disk was moved.
// These functions need no library object and may run on any thread.
//
// A server is named by a 64-bit id and described by two blocks that mean nothing to the library:
// its information, which may change, and its identity, which must never change for one id.
#pragma once

#include <cstdint>

#include "framevault/export.h"
#include "framevault/types.h"

class IFileVerifier;

inline constexpr int32_t kHostServerInfoSize = 144;
inline constexpr int32_t kHostServerIdentitySize = 64;

// What the sampled dat files of one location showed.
struct QHostServerLocation {
  ZaChar path[kZaMaxPath];
  uint32_t empty;             // 1 when it holds no dat file
  uint32_t identityReadable;  // 1 when every sampled file named its server
  uint32_t singleHost;        // 1 when they named no second server
  int32_t hostServerCount;
  uint32_t* hostServerIndexes;  // into QHostServerInfo::hostServers, in the order found
};
static_assert(sizeof(QHostServerLocation) == 544);

// One distinct pair of server id and identity.
struct QHostServer {
  uint64_t serverId;
  uint32_t selfRecorded;              // 1 when all its sampled files were of its own channels
  uint8_t info[kHostServerInfoSize];  // from the file that was read last
  uint8_t identity[kHostServerIdentitySize];
};
static_assert(sizeof(QHostServer) == 224);

struct QHostServerInfo {
  int32_t locationCount;
  QHostServerLocation* locations;  // in the order given
  int32_t hostServerCount;
  QHostServer* hostServers;
};
static_assert(sizeof(QHostServerInfo) == 32);

// Reads the oldest and the newest dat file of each location, every `sampleStep`-th one when that is
// above 0, and the last and the first of `files` that name a server.
//
// `*out` must be null; on success it receives a record for FV_SafeReleaseHostServerInfo. A dat file
// that cannot be read fails the call and leaves the verifier's error in `ioError`; a folder that
// cannot be listed fails it too. A host passes null for `holderSet`, and may for `verifier`,
// `files`, `filesSeen` and `ioError`.
FV_API int FV_QueryHostServerInfo(void* holderSet, const ZaLocationInfo* locations,
                                  int32_t locationCount, IFileVerifier* verifier,
                                  int32_t sampleStep, const ZaFileInfo* files, int32_t fileCount,
                                  QHostServerInfo** out, int32_t* filesSeen, int32_t* ioError);

// Tells from two dat files per location whether one server recorded all of them. `serverId` and
// `identity` (at least 64 bytes) name that server, and are zero unless `allReadable` and
// `allSingle` are 1 and `allEmpty` is 0.
FV_API int FV_CheckCoherence(void* holderSet, const ZaLocationInfo* locations,
                             int32_t locationCount, uint32_t* allEmpty, uint32_t* allReadable,
                             uint32_t* allSingle, uint64_t* serverId, uint8_t* identity,
                             int32_t identitySize, int32_t* ioError);

// Returns 1 when `info` names no other server than the given one. `identityLength` must be 64.
FV_API int FV_IsHostServerInfoCoherent(const QHostServerInfo* info, uint64_t serverId,
                                       const uint8_t* identity, int32_t identityLength);

// Frees `*info` and sets it to null. Does nothing for null.
FV_API void FV_SafeReleaseHostServerInfo(QHostServerInfo** info);
