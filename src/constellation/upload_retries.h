#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "framevault/types.h"

namespace fv {

enum class CnUploadOrigin { kLeftover, kNew };  // found at the start, or handed over in the run

// The dats whose upload failed, oldest first, which wait in the upload folder for the store. They
// are offered again as documents are to the database: a second after the first failure, after a
// round that uploads none twice as long as before, up to a minute, and after any other round a
// second again. Has no lock.
class CnUploadRetries {
 public:
  static constexpr size_t kRoundSize = 16;

  struct Waiting {
    ZaFileInfo dat;
    CnUploadOrigin origin;
  };

  void Add(const Waiting& waiting, uint32_t nowTick);

  // Once the delay is over, offers up to a round of dats, oldest first, until `upload` fails one
  // or `mayGoOn` says no more. One that fails goes to the back, so that it holds up no other.
  using Upload = std::function<bool(const Waiting& waiting)>;
  void RetryDue(uint32_t nowTick, const Upload& upload, const std::function<bool()>& mayGoOn);

  bool IsEmpty() const { return m_dats.empty(); }
  size_t Size() const { return m_dats.size(); }
  uint32_t DelayMs() const { return m_delayMs; }

 private:
  std::deque<Waiting> m_dats;
  uint32_t m_delayMs;
  uint32_t m_lastRoundTick = 0;  // when the delay began
};

}  // namespace fv
