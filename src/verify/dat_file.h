#pragma once

#include <cstdint>
#include <string>

#include "foundation/buffered_file.h"
#include "foundation/bytes.h"
#include "verify/verify_result.h"

namespace fv {

// The dat file under examination. It remembers its last failure, and whether the file is to blame.
class DatFile {
 public:
  [[nodiscard]] bool Open(const std::string& path, FileMode mode);

  // The file must be open.
  [[nodiscard]] bool Read(uint64_t pos, MutableByteView out);
  [[nodiscard]] bool Write(uint64_t pos, ByteView bytes);
  [[nodiscard]] bool Flush();
  // Flushes too. Some volumes report a failed write only here.
  [[nodiscard]] bool Close();
  // A read whose failure is not held against the file.
  [[nodiscard]] bool Peek(uint64_t pos, MutableByteView out);

  // Hands over the open file; dropping the result closes it.
  ZaFilePtr Release() { return std::move(m_file); }

  VerifyFailure Failure() const { return m_failure; }
  // The codes of the failed read or write. A failure to open has none.
  const FileOutcome& Codes() const { return m_codes; }

 private:
  bool Fail(VerifyFailure failure);

  ZaFilePtr m_file;
  VerifyFailure m_failure = VerifyFailure::kNone;
  FileOutcome m_codes;
};

}  // namespace fv
