#include "foundation/thread.h"

#include <gtest/gtest.h>

#include <thread>

#include "foundation/queue.h"
#include "foundation/try_lock.h"
#include "support/wait.h"

namespace fv {
namespace {

using namespace std::chrono_literals;
using test::WaitUntil;

TEST(ThreadTest, WakeAndStopEndALongWaitAndTheThreadStartsAgain) {
  std::atomic<int> passes = 0;
  CWxThread thread;
  const auto count = [&](ThreadSignals& signals) {
    while (signals.Wait(24h)) ++passes;
  };
  for (int round = 1; round <= 2; ++round) {
    ASSERT_TRUE(thread.Start("test", count));
    EXPECT_FALSE(thread.Start("test", count));
    thread.Wake();
    EXPECT_TRUE(WaitUntil([&] { return passes == round; }));
    thread.Stop();
    EXPECT_FALSE(thread.IsStarted());
  }
}

TEST(ThreadTest, ExceptionEndsOnlyTheProcedure) {
  CWxThread thread;
  ASSERT_TRUE(thread.Start("test", [](ThreadSignals&) { throw std::bad_alloc(); }));
  EXPECT_TRUE(thread.StopWithin(60s));
}

TEST(ThreadTest, AbandonedThreadOutlivesItsOwnerAndStillSeesTheStop) {
  const auto unblocked = std::make_shared<Event>();
  const auto sawStop = std::make_shared<std::atomic<bool>>();
  {
    CWxThread thread;
    ASSERT_TRUE(thread.Start("test", [=](ThreadSignals& signals) {
      unblocked->Wait();
      *sawStop = signals.StopRequested();
    }));
    EXPECT_FALSE(thread.StopWithin(1ms));
  }
  unblocked->Set();
  EXPECT_TRUE(WaitUntil([&] { return sawStop->load(); }));
}

TEST(TryLockTest, SecondEntryIsFatal) {
  CWxTryLock guard;
  const auto entry = guard.Enter();
  EXPECT_DEATH(static_cast<void>(guard.Enter()), "check failed");
}

TEST(QueueTest, RecordsArriveOnceAndInOrderAcrossThreads) {
  constexpr int kRecords = 5000;
  CZaQueue<std::unique_ptr<int>> queue;
  const std::jthread producer([&] {
    for (int i = 0; i < kRecords; ++i) EXPECT_TRUE(queue.Push(std::make_unique<int>(i)));
  });
  int next = 0;
  EXPECT_TRUE(WaitUntil([&] {
    const auto batch = queue.PopMany(500);
    EXPECT_LE(batch.size(), 500u);
    for (const auto& record : batch) EXPECT_EQ(*record, next++);
    return next == kRecords;
  }));
}

}  // namespace
}  // namespace fv
