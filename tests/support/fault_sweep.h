// One small life of a recorder, lived again and again with a failure at each step in turn.
#pragma once

#include <functional>

#include "support/fake_platform.h"

namespace fv::test {

// One kind of failure.
struct Failures {
  // Lets `skip` steps succeed and the next one, or all from it on, fail. `root` is the location.
  std::function<void(FakePlatform& platform, const std::string& root, int skip)> arm;
  // Of failures that are not the platform's: whether one has happened since, and their end.
  std::function<bool()> fired = [] { return false; };
  std::function<void()> disarm = [] {};
  // Repair deletes a dat that the disk cannot read.
  bool mayCostADat = false;
};

// The life: a set-up on a full volume that a crash has left, its repair, two recordings that
// recycle, a playback, a stop, a restart and another playback. It is lived with `skip`
// at first, first + stride ... until no step is left to fail.
//
// Threads make the order of the steps vary, so the test fails only on what no order excuses:
// - a wrong frame is played, or a frame goes missing and neither a result nor a report says so;
// - the stop leaves a descriptor or budget in use, or the destruction a thread;
// - once the failures have ended, a restart does not bring back all that was ever queryable, but
//   for the dats that were due for recycling, or cannot record.
void SweepFailures(const Failures& failures, int first, int stride);

// Of this process.
size_t CountThreads();

}  // namespace fv::test
