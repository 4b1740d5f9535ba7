/*
 * Sorts file categories into dat, spare and idx files and into the two forms, and compares files
 * by the parts of their names.
 */
#include "format/file_info.h"

namespace fv {

using enum ZaFileCategory;

bool IsDatFile(const ZaFileInfo& file) {
  return file.category == kDatShort || file.category == kDatLong;
}

bool IsTmpFile(const ZaFileInfo& file) {
  return file.category == kSpare32 || file.category == kSpare64;
}

bool IsIdxFile(const ZaFileInfo& file) {
  return file.category == kIdxShort || file.category == kIdxLong;
}

Form FormOf(const ZaFileInfo& file) {
  // Whatever is not listed here counts as short, kSpare32 included, so a new long category has to
  // be added.
  const bool isLong =
      file.category == kDatLong || file.category == kSpare64 || file.category == kIdxLong;
  return isLong ? Form::kLong : Form::kShort;
}

bool IsSameFile(const ZaFileInfo& a, const ZaFileInfo& b) {
  return a.category == b.category && a.seq == b.seq && a.clock == b.clock && a.chdef == b.chdef;
}

}  // namespace fv
