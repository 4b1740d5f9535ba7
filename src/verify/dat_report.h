#pragma once

#include <string>
#include <string_view>

#include "foundation/bytes.h"
#include "framevault/frames.h"
#include "verify/dat_examination.h"

namespace fv {

// What a host wants to have of a dat; see IFileVerifier::VerifyAndReport.
struct ReportRequest {
  // The I-blocks' data is needed, not only the tables.
  bool NeedsData() const { return writeKeyFrames || contents; }

  std::u16string_view hostPath;  // as the host spelt it
  bool writeReport = false;
  bool writeKeyFrames = false;
  // Null when not wanted; otherwise they point to null.
  FV_FrameContent** contents = nullptr;
  FV_VideoFrameTimestamp** timestamps = nullptr;
};

// Writes the outputs for the dat at `path`, whose image holds its sections' tables and, where the
// request needs it, their data. False, with no records, when an output's path is too long or the
// report cannot be written.
[[nodiscard]] bool ReportDat(const std::string& path, const SoundDat& dat, ByteView image,
                             const ReportRequest& request);

void ReleaseRecords(const ReportRequest& request);

}  // namespace fv
