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
};

// The life: a set-up on a full volume that a crash has left, its repair, two recordings that
// recycle (the second pre-records, and takes a second clip after its clock is set back), a
// playback, a stop, a restart and another playback. It is lived with `skip`
// at first, first + stride ... until no step is left to fail.
//
// After each life, a restart without failures must keep the host's promise, whatever order the
// threads took:
// - every frame that a query returned, and every frame that a channel took whose close returned
//   1, is played again, byte for byte and at its time, and every listed I-block can be read;
// - a dat is gone, or erased, only if the recycler took it for a file that the life made, or if
//   its bytes held no sound section;
// - the stop leaves no descriptor or budget in use, and the destruction no thread;
// - the library records again.
// While failures go on, a loss that neither a result nor a report told of fails as well. The sweep
// ends at the first life that fails, unless FV_SWEEP_KEEP_GOING is set.
void SweepFailures(const Failures& failures, int first, int stride);

// Of this process.
size_t CountThreads();

}  // namespace fv::test
