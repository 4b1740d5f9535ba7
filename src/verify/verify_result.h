#pragma once

#include <cstdint>
#include <optional>

#include "foundation/checksum.h"

namespace fv {

// The depths of IFileVerifier::Verify.
enum class VerifyMode : uint32_t {
  kTail = 0,
  kSections = 1,
  kFrames = 2,
  kDigests = 3,
  kWholeImage = 4,
};

// Why a file could not be judged or repaired. Only kFaultyFile is a reason to delete it.
enum class VerifyFailure {
  kNone,
  kFaultyFile,  // it has the wrong size, or ends before its size says
  kPassing,     // memory, descriptors, access, sharing, a missing file, a read or write error
  kMisuse,      // not a dat's path, an unknown mode, or a repair for another server than the one
                // that the name or a sound tail gives
};

struct VerifyResult {
  // The file was opened and read, whether or not it is sound.
  [[nodiscard]] bool WasRead() const { return failure == VerifyFailure::kNone; }
  [[nodiscard]] bool IsSound() const { return sectionCount > 0; }

  VerifyFailure failure = VerifyFailure::kNone;
  int32_t sectionCount = 0;                                // 0 unless every check passed
  ChecksumMethod fileEncryptMode = ChecksumMethod::kNone;  // the strongest among the sections
  uint32_t fileStatus = 0;  // the highest found; after a failed check, the summary's as it stands
  bool dataIntact = false;  // the digests were checked and the data matches them
  // Of a file that was read: the server that its tail names, where that tail is sound but for
  // disagreeing with the name (its server, number or channel), which may have been changed. Such a
  // file is not the dat that its name gives.
  std::optional<uint64_t> otherOwner;
};

struct RepairResult {
  // The file was read whole and whatever had to be written was written.
  [[nodiscard]] bool Completed() const { return failure == VerifyFailure::kNone; }

  VerifyFailure failure = VerifyFailure::kNone;
  int32_t sectionsKept = 0;  // 0 in a completed repair: nothing to keep, and the file is unchanged
};

}  // namespace fv
