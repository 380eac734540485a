// The flush pool of an estimating run: the flushes planned on a helper thread, or on the run's own
// thread when it waits, give the very estimate, bit for bit, of flushing each buffer in turn.
#include "engine/vector/flush_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/vector/profile_planner.h"
#include "support/fakes.h"
#include "vector/vector_test_support.h"

namespace ostrelin::vector {
namespace {

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

enum class Flushing { kInTurn, kHelperThread, kRunThreadOnly };

// The estimate of a drawing-like walk: polylines of 1 to 60 points, dashes that repeat their gaps,
// short and long travels, a change of pen speed now and then; about 260,000 records, many batches.
double Estimate(Flushing flushing, bool variant) {
  test::PlannerRecords r;
  OstrelinVectorParams params = r.job.cornerTable.params;
  params.variantFlag = variant ? 1 : 0;
  DiscardSink discard;
  ProfilePlanner planner(r.ctx, r.job, discard, params);
  FlushPool pool(r.ctx, r.job, discard, params);
  if (flushing == Flushing::kHelperThread) {
    EXPECT_TRUE(pool.Start());
  }
  if (flushing != Flushing::kInTurn) planner.pool = &pool;
  r.job.estimatedTime = 10000.0 / 3.0;  // time of earlier work: the sum's order shows in its last bits
  StartProfile(planner, 0, 0, 500, 500);
  uint32_t state = 12345;
  const auto next = [&](uint32_t range) {
    state = state * 1103515245u + 12345u;
    return static_cast<float>((state >> 8) % range);
  };
  for (int line = 0; line < 9000; ++line) {
    const float x = next(11000);
    const float y = next(5500);
    PlanProfilePoint(r.ctx, r.job, planner, false, x, y);
    FlushProfile(r.ctx, r.job, planner);
    if (line % 7 == 0) {
      // A dashed line: the same gap again and again.
      for (int dash = 1; dash <= 12; ++dash) {
        PlanProfilePoint(r.ctx, r.job, planner, true, x + 30.0f * dash - 10.0f, y);
        PlanProfilePoint(r.ctx, r.job, planner, false, x + 30.0f * dash, y);
        FlushProfile(r.ctx, r.job, planner);
      }
      continue;
    }
    if (line % 50 == 0) planner.penSpeedValue = 200 + static_cast<int32_t>(next(800));
    const int points = 1 + static_cast<int>(next(60));
    for (int p = 0; p < points; ++p) {
      PlanProfilePoint(r.ctx, r.job, planner, true, x + next(400) + 8.0f * p, y + next(300));
    }
    FlushProfile(r.ctx, r.job, planner);
  }
  FlushProfile(r.ctx, r.job, planner);
  if (flushing != Flushing::kInTurn) pool.Finish(r.job);
  return r.job.estimatedTime;
}

TEST(FlushPool, FlushesPlannedBesideGiveTheEstimateOfFlushesInTurn) {
  for (const bool variant : {false, true}) {
    SCOPED_TRACE(variant ? "variant flush" : "default flush");
    const double inTurn = Estimate(Flushing::kInTurn, variant);
    EXPECT_GT(inTurn, 10000.0 / 3.0 + 1000.0);
    for (const Flushing flushing : {Flushing::kHelperThread, Flushing::kRunThreadOnly}) {
      const double pooled = Estimate(flushing, variant);
      EXPECT_TRUE(SameBits(pooled, inTurn))
          << (flushing == Flushing::kHelperThread ? "helper thread: " : "run's thread only: ") << pooled
          << " " << inTurn;
    }
  }
}

}  // namespace
}  // namespace ostrelin::vector
