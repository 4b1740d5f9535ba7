// Heap allocations fail. FV_HEAP_STRIDE=1 fails every one of a life in turn, which takes a while.

#include <gtest/gtest.h>

#include <cstdlib>
#include <tuple>

#include "foundation/text.h"
#include "support/fault_sweep.h"
#include "support/recorder.h"
#include "support/wait.h"
#include "system/heap/failing_heap.h"

namespace fv::test {
namespace {

constexpr int kShards = 4;

int Stride() {
  constexpr int kUsualStride = 7;
  const char* text = std::getenv("FV_HEAP_STRIDE");  // NOLINT(concurrency-mt-unsafe)
  return text != nullptr ? std::stoi(text) : kUsualStride;
}

const auto kDurations = testing::Values(Duration::kOnce, Duration::kForGood);

class CreationTest : public testing::TestWithParam<Duration> {};

TEST_P(CreationTest, AFailureAtAnyStepLeavesNoThreadAndNoClaim) {
  Recorder neighbour;
  const TempFolder folder;
  const std::u16string logPath = ToUtf16(folder / "library.log");
  const size_t threads = CountThreads();
  int refusals = 0;
  for (int skip = 0; skip == 0 || AnAllocationFailed(); ++skip) {
    FailAllocations(skip, GetParam());
    IFramevault* const library = CreateFramevault(0, logPath.c_str(), nullptr, 0);
    const bool destroyed = library == nullptr || DestroyFramevault(library) == 1;
    StopFailingAllocations();
    refusals += library == nullptr;
    ASSERT_TRUE(destroyed) << skip;
    ASSERT_TRUE(library != nullptr || AnAllocationFailed());
    ASSERT_TRUE(WaitUntil([&] { return CountThreads() <= threads; })) << skip;
  }
  EXPECT_GT(refusals, 0);
  // A set-up consults every claim of the process.
  EXPECT_TRUE(neighbour.Start());
}

INSTANTIATE_TEST_SUITE_P(Heap, CreationTest, kDurations);

TEST(CallbackTest, DeliveriesResumeAfterAReplacementFailed) {
  Recorder recorder;
  FailAllocations(0, Duration::kForGood);
  const int replaced = recorder->SetFileCallback(nullptr, nullptr, nullptr);
  StopFailingAllocations();
  EXPECT_EQ(replaced, 0);

  EXPECT_EQ(recorder->StartService(), 0);
  EXPECT_EQ(recorder.CountReports(NotifyKind::kReport), 1U);
}

class LifeTest : public testing::TestWithParam<std::tuple<Duration, int>> {};

TEST_P(LifeTest, AllocationsFail) {
  const Duration duration = std::get<Duration>(GetParam());
  const auto arm = [=](FakePlatform&, const std::string&, int skip) {
    FailAllocations(skip, duration);
  };
  SweepFailures({.arm = arm, .fired = AnAllocationFailed, .disarm = StopFailingAllocations},
                std::get<int>(GetParam()) * Stride(), kShards * Stride());
}

INSTANTIATE_TEST_SUITE_P(Heap, LifeTest, testing::Combine(kDurations, testing::Range(0, kShards)));

}  // namespace
}  // namespace fv::test
