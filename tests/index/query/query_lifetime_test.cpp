/*
 * Checks that queries go back to their pool and that a waiting caller is answered even when the
 * work fails or the service stops. A request joins the dispatcher's queue when its message is
 * constructed, the dispatcher passes it to a controller, and Wait() tells whether it was served.
 * Some tests run the queue by hand to fix the order; the last one races real threads against a
 * stop.
 */
#include <gmock/gmock.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

#include "support/query_fixture.h"
#include "support/wait.h"

namespace fv {
namespace {

class QueryLifetimeTest : public ::testing::Test, protected test::QueryFixture {};

int Seek(CZaQuery& query) { return query.SeekNewest(nullptr, nullptr, nullptr); }

TEST_F(QueryLifetimeTest, PoolTakesBackOnlyItsOwnOpenQueries) {
  EXPECT_EQ(queryPool.OpenQuery(kChannel, 3), nullptr);
  CZaQuery& query = Open();
  EXPECT_EQ(Seek(query), 1);
  EXPECT_TRUE(queryPool.CloseQuery(&query));
  EXPECT_FALSE(queryPool.CloseQuery(&query));
  EXPECT_FALSE(queryPool.CloseQuery(nullptr));
  // The pool keeps the object after the close, so the reference still works and the seek just
  // answers 0.
  EXPECT_EQ(Seek(query), 0);
  EXPECT_EQ(&Open(), &query) << "the object is used again";
}

TEST_F(QueryLifetimeTest, QueuedRequestsRunOldestFirstAndAreAllAnswered) {
  constellation.Start(*this, folder.Path(), QueryDispatcher::Mode::kOnCallersThread);
  constellation.queries.Open(QueryDispatcher::Mode::kQueued);  // and no thread to serve it
  CZaQuery& query = Open(kChannel, kSourceConstellation);
  IdxQueryMsg first(query, SeekNewestRequest{});
  IdxQueryMsg second(query, SeekNewestRequest{});
  IdxQueryMsg third(query, SeekNewestRequest{});

  // Runs one request of three and leaves two, which FailPending() then answers with false.
  const QueryDispatcher::Batch batch = constellation.queries.ExecuteBatch(1);
  EXPECT_EQ(std::pair(batch.popped, batch.leftInQueue), std::pair(size_t{1}, size_t{2}));
  constellation.queries.FailPending();
  EXPECT_TRUE(first.Wait());
  EXPECT_FALSE(second.Wait());
  EXPECT_FALSE(third.Wait());

  // No thread serves the queue, so a request that was still accepted here would wait for nobody.
  // It has to be refused at once.
  EXPECT_EQ(Seek(query), 0);
  EXPECT_EQ(reports.CountReports(NotifyKind::kReport), 1u);
}

TEST_F(QueryLifetimeTest, AnExceptionInTheControllerStillAnswersTheCaller) {
  struct Failing final : IQueryController {
    bool Execute(IdxQueryMsg&) override { throw std::bad_alloc(); }
    void OnQueryQueued() override {}
  } controller;
  QueryDispatcher queries(controller);
  queries.Open(QueryDispatcher::Mode::kQueued);
  const QueryEnvironment environment{hub, pools, storage, recording, queries, queries, queries};
  CZaQuery query(environment);
  ASSERT_TRUE(query.Open(kChannel, kSourceMain));
  IdxQueryMsg msg(query, SeekNewestRequest{});
  queries.Drain();
  EXPECT_FALSE(msg.Wait());
}

TEST_F(QueryLifetimeTest, ReadersRacingAStopAllReturn) {
  Index().AddDat(test::DatBuilder().AddSections(2));
  CZaQuery& shared = Open();
  std::atomic<int> reads = 0;
  std::vector<std::jthread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      // The pass that fails is counted too and still closes its own query, so a stop leaves none
      // of them open.
      for (bool served = true; served; ++reads) {
        CZaQuery& own = Open();
        _ZATIME time;
        served = Seek(shared) &&
                 own.ReadFrameAt(1, 1, 0, 0, &time, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
        EXPECT_TRUE(queryPool.CloseQuery(&own));
      }
    });
  }
  EXPECT_TRUE(test::WaitUntil([&] { return reads > 200; }));
  main.Stop();
  // Joins the readers, which return only because a read fails after the stop.
  readers.clear();
  EXPECT_EQ(pools.filePool.Used(), 0u);
}

}  // namespace
}  // namespace fv
