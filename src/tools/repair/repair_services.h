#pragma once

namespace fv {

class CIdxCtrl;
class CRecycleCtrl;
class CZaNotify;
class HostServerRegistry;

// What start-up repair uses of the rest of the library. All of it outlives the repair control.
// The pools are not among it: a set-up replaces them, and a stuck worker may outlast its set-up.
struct RepairServices {
  CZaNotify& hub;
  const HostServerRegistry& registry;
  CRecycleCtrl& recycle;
  CIdxCtrl& index;
};

}  // namespace fv
