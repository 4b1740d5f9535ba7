#pragma once

namespace fv {

class CZaFileHolderSet;
class CZaNotify;

// Tells an operator which files share a sequence number.
class ConflictReport {
 public:
  // Writes "FV_conflict.log" beside log 0, with the statistics of every location and the pairs in
  // conflict, and in each location involved "FV_conflict_list.log" with the paths of its own.
  // Writes nothing when log 0 has no folder or the main file cannot be created.
  static void Write(CZaNotify& hub, CZaFileHolderSet& holders);
};

}  // namespace fv
