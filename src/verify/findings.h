#pragma once

#include <cstdint>

#include "format/dat_records.h"

namespace fv {

// The stronger of two methods: MD5, then CRC-32, then XOR, then none.
constexpr ChecksumMethod CombineDigestMethod(ChecksumMethod a, ChecksumMethod b) {
  if (a == ChecksumMethod::kNone) return b;
  if (b == ChecksumMethod::kNone) return a;
  return a < b ? a : b;
}

constexpr uint32_t CombineSectionStatus(uint32_t a, uint32_t b) { return a > b ? a : b; }

// What the sections of a sound file add up to.
struct Findings {
  void Add(const SectionTrailer& trailer) {
    method = CombineDigestMethod(method, trailer.checksumMethod);
    status = CombineSectionStatus(status, trailer.section.status);
  }

  ChecksumMethod method = ChecksumMethod::kNone;
  uint32_t status = kStatusSound;
  bool dataIntact = false;
};

}  // namespace fv
