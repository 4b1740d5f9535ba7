#pragma once

#include <cstdint>

#include "framevault/export.h"
#include "framevault/frames.h"
#include "framevault/time.h"
#include "framevault/types.h"

// Checks, describes and repairs single dat files; it needs no library object. One thread at a time
// may use a verifier. A dat must keep its name, which says what the file should hold.
//
// Server information blocks have 144 bytes, server identity blocks 64. The host server wrote the
// file; the target server owns the recorded channel.
class FV_EXPORT IFileVerifier {
 public:
  // Checks a dat to the depth of `mode`:
  //   0  the header and the tail
  //   1  as 0, and each section's record, index block and trailer
  //   2  as 1, and the I-block headers and any test packets
  //   3  as 1, and the digests
  //   4  as 0, and a walk through every section as a repair would make it, digests included
  // Returns 0 when the file cannot be opened or read. A file that fails a check gives 1 with a
  // section count of 0. Data that differs from its digest only clears `dataIntact`, which modes 0
  // to 2 leave 0. `sectionCount` is required; the other outputs may be null.
  virtual int Verify(const ZaChar* path, uint32_t mode, int32_t* sectionCount,
                     uint32_t* fileEncryptMode, uint32_t* fileStatus, uint32_t* dataIntact) = 0;

  // Keeps the file's leading sound sections and what can be salvaged of the next, and closes the
  // file with a new tail and header. Here `mode` is the digest method for a salvaged section: 0
  // none, 1 MD5, 2 CRC-32, 3 XOR. A file with nothing to keep is left as it is and gives 1 with
  // `sectionsKept` 0. Returns 0 for a bad argument or when the file cannot be opened, read or
  // written. A long-named file must belong to `targetServerId`, and a sound tail that names
  // another server than the name does is left as it is, with 0.
  virtual int VerifyAndRepair(const ZaChar* path, uint32_t mode, uint64_t hostServerId,
                              uint64_t targetServerId, const uint8_t* targetInfo,
                              int32_t targetInfoSize, const uint8_t* targetIdentity,
                              int32_t targetIdentitySize, const uint8_t* hostInfo,
                              int32_t hostInfoSize, const uint8_t* hostIdentity,
                              int32_t hostIdentitySize, int32_t* sectionsKept) = 0;

  // Verifies the file and, when it is sound, writes the text report "<path>.txt", writes each
  // I-block's data into the folder "<path>.iblock", and lists its frames and their times, each as
  // asked for. `contents` and `timestamps` may be null; otherwise they point to null or to records
  // of an earlier call, which are released. Returns 0 when the file cannot be read or the report
  // cannot be written.
  virtual int VerifyAndReport(const ZaChar* path, int32_t writeReport, int32_t writeKeyFrames,
                              int32_t* sectionCount, FV_FrameContent** contents,
                              FV_VideoFrameTimestamp** timestamps) = 0;

  // The next three describe the file of the last verification, and give 0 unless it was sound.

  // The camera name. `size` is at least 144.
  virtual int GetFileInfo(uint8_t* out, int32_t size) = 0;

  // The first section's channel word and start, and the last section's end.
  virtual int GetTimeRange(uint32_t* value, _ZATIME* begin, _ZATIME* end) = 0;

  // Every output may be null. A short-named file has ids 0, and its host blocks are the target's.
  virtual int GetFileIdentity(uint32_t* isNewLayout, uint64_t* hostServerId,
                              uint64_t* targetServerId, uint8_t* targetInfo, int32_t targetInfoSize,
                              uint8_t* targetIdentity, int32_t targetIdentitySize,
                              uint8_t* hostInfo, int32_t hostInfoSize, uint8_t* hostIdentity,
                              int32_t hostIdentitySize) = 0;

  // The codes of the read or write that failed in the last call; 0 after a failure to open.
  virtual int32_t GetLastIoError() = 0;
  virtual uint32_t GetLastSystemError() = 0;

  virtual ~IFileVerifier() = default;
};

// Null when memory is short.
FV_API IFileVerifier* CreateFileVerifier();

// Accepts null. Always 1.
FV_API int DestroyFileVerifier(IFileVerifier* verifier);
