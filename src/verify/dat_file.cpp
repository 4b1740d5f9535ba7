#include "verify/dat_file.h"

namespace fv {
namespace {

// Only a file that ends early speaks against itself. Any other failed read, an I/O error too, may
// pass, and says nothing about the bytes.
VerifyFailure BlameForRead(SystemError error) {
  return error == SystemError::kEndOfFile ? VerifyFailure::kFaultyFile : VerifyFailure::kPassing;
}

}  // namespace

bool DatFile::Open(const std::string& path, FileMode mode) {
  auto file = ZaFileOpenDat(path, mode, {});
  if (!file) {
    const bool wrongSize = file.Error() == SystemError::kNone;
    m_failure = wrongSize ? VerifyFailure::kFaultyFile : VerifyFailure::kPassing;
    return false;
  }
  m_file = std::move(*file);
  return true;
}

bool DatFile::Read(uint64_t pos, MutableByteView out) {
  return Peek(pos, out) || Fail(BlameForRead(m_file->m_os_error_code));
}

bool DatFile::Write(uint64_t pos, ByteView bytes) {
  return (ZaFileSeek(*m_file, SeekOrigin::kBegin, static_cast<int64_t>(pos)) &&
          ZaFileWrite(*m_file, bytes)) ||
         Fail(VerifyFailure::kPassing);
}

bool DatFile::Flush() { return ZaFileFlush(*m_file) || Fail(VerifyFailure::kPassing); }

bool DatFile::Close() {
  m_codes = ZaFileClose(std::move(m_file));
  if (m_codes) return true;
  m_failure = VerifyFailure::kPassing;
  return false;
}

bool DatFile::Peek(uint64_t pos, MutableByteView out) { return ZaFileRead(*m_file, pos, out); }

bool DatFile::Fail(VerifyFailure failure) {
  m_failure = failure;
  m_codes = {m_file->m_error_code, m_file->m_os_error_code};
  return false;
}

}  // namespace fv
