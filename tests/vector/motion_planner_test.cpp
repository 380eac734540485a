// The planners behind the vector pass's interface: each run's planner keeps all of its state, so
// runs of either planner, each with its own records and sink, give the same bytes and times whether
// they run one after the other or interleaved point by point.
#include "engine/vector/motion_planner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "support/fakes.h"
#include "vector/vector_test_support.h"

namespace ostrelin::vector {
namespace {

struct Step {
  bool penDown;
  float x;  // plotter units
  float y;
};

// Strokes as the vector pass hands them over: a travel (flushed at once), then pen-down points.
std::vector<Step> Strokes() {
  std::mt19937 random(99);
  std::uniform_real_distribution<float> at(0.0f, 20000.0f);
  std::uniform_real_distribution<float> near(-80.0f, 80.0f);
  std::vector<Step> steps;
  for (int s = 0; s < 150; ++s) {
    float x = at(random);
    float y = at(random) / 2.0f;
    steps.push_back({false, x, y});
    const int points = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < points; ++i) {
      x += near(random);
      y += near(random);
      steps.push_back({true, x, y});
    }
  }
  return steps;
}

void Feed(MotionPlanner& planner, const Step& step) {
  planner.Point(step.penDown, step.x, step.y);
  if (!step.penDown) planner.Flush();
}

// One run: its own records and sink, and its planner.
struct PlannerRun {
  PlannerRun(bool profiled, bool otherParams) {
    OstrelinVectorParams params = records.job.cornerTable.params;
    if (otherParams) {
      params.penUpMaxSpeed = 300;
      params.penUpAccelLong = 1500;
      params.variantFlag = 1;
    }
    planner = MakeMotionPlanner(records.ctx, records.job, records.sink, profiled, params);
    planner->Start(0, 0, 500, 500);
  }
  test::PlannerRecords records;
  std::unique_ptr<MotionPlanner> planner;
};

struct Outcome {
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<double> seconds;
};

// Two profile planners with different parameters and a corner-table planner over the same strokes,
// one after the other or interleaved step by step.
Outcome PlanAll(bool interleaved) {
  const std::vector<Step> steps = Strokes();
  PlannerRun runs[] = {{true, false}, {true, true}, {false, false}};
  if (interleaved) {
    for (const Step& step : steps) {
      for (PlannerRun& run : runs) Feed(*run.planner, step);
    }
  } else {
    for (PlannerRun& run : runs) {
      for (const Step& step : steps) Feed(*run.planner, step);
    }
  }
  Outcome out;
  for (PlannerRun& run : runs) {
    run.planner->Flush();
    out.bytes.push_back(run.records.Written());
    out.seconds.push_back(run.records.job.estimatedTime);
  }
  return out;
}

class MotionPlanners : public ostrelin::test::ScratchDirTest {};

TEST_F(MotionPlanners, RunsShareNoState) {
  const Outcome apart = PlanAll(false);
  const Outcome together = PlanAll(true);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_GT(apart.bytes[i].size(), 8000u);
    EXPECT_EQ(together.bytes[i], apart.bytes[i]);
    EXPECT_EQ(std::memcmp(&together.seconds[i], &apart.seconds[i], sizeof(double)), 0)
        << together.seconds[i] << " vs " << apart.seconds[i];
  }
  // The two profile planners plan differently, and both time their moves.
  EXPECT_NE(apart.bytes[0], apart.bytes[1]);
  EXPECT_GT(apart.seconds[0], 1.0);
  EXPECT_GT(apart.seconds[1], 1.0);
}

}  // namespace
}  // namespace ostrelin::vector
