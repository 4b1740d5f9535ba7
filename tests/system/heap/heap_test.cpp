// Heap allocations fail. FV_HEAP_STRIDE=1 fails every one of a life in turn, which takes a while.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <tuple>

#include "foundation/text.h"
#include "support/fake_platform.h"
#include "support/fault_sweep.h"
#include "support/footage.h"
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

// Holds every write to a dat until it is released or goes out of scope.
class StuckDisk {
 public:
  explicit StuckDisk(FakePlatform& platform) : m_platform(platform) {
    platform.Observe([this](FileCall call, const std::string& path) {
      const bool writes = call == FileCall::kWrite || call == FileCall::kWritePieces;
      if (!writes || !path.ends_with(".d")) return;
      m_reached = true;
      m_released.wait(false);
    });
  }
  ~StuckDisk() {
    Release();
    m_platform.Observe(nullptr);
  }

  [[nodiscard]] bool AwaitWriter() const {
    return WaitUntil([this] { return m_reached.load(); });
  }
  void Release() {
    m_released = true;
    m_released.notify_all();
  }

 private:
  FakePlatform& m_platform;
  std::atomic<bool> m_reached = false;
  std::atomic<bool> m_released = false;
};

// The writer hangs while the reminder worker writes a pre-record buffer, and the worker waits for
// the one I-block that it may reload. The close gives up after the writer's stall limit and leaves
// the rest to the worker, also when no memory can be had by then.
TEST(CloseTest, GivesUpOnAStuckBufferAlsoWithoutMemory) {
  FakePlatform platform;
  Recorder recorder;
  recorder.host.Set("NumIBlockReminder", 1);
  ASSERT_TRUE(recorder.Start());
  const CameraOptions options{
      .frameBytes = 5000, .frameStepMs = 40, .framesPerIBlock = 25, .preRecording = true};
  Camera camera(recorder.Library(), Channel(0), options);
  ASSERT_TRUE(camera.Record(4));

  std::future<bool> closed;  // outlives the stuck disk, which a failed test releases
  StuckDisk disk(platform);
  ASSERT_EQ(camera.Input()->SetPreRecording(0), 1);
  ASSERT_TRUE(disk.AwaitWriter());
  closed = std::async(std::launch::async, [&] { return camera.Close(); });
  FailAllocations(0, Duration::kForGood);
  const std::future_status status = closed.wait_for(std::chrono::seconds(60));
  StopFailingAllocations();
  disk.Release();
  ASSERT_EQ(status, std::future_status::ready);
  EXPECT_FALSE(closed.get());
  EXPECT_EQ(recorder->StopService(), 1);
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
