#pragma once

#include <cstddef>

#include "foundation/time.h"

namespace fv {

class CZaNotify;

// Tells the host when finished dats pile up before the store: at each change of level, and every
// quarter of an hour while the congestion lasts. One thread uses it.
class CongestionMonitor {
 public:
  explicit CongestionMonitor(CZaNotify& hub) : m_hub(hub) {}

  void SetPending(size_t dats);

 private:
  CZaNotify& m_hub;
  int m_level = 0;
  Stopwatch m_sinceReport;
};

}  // namespace fv
