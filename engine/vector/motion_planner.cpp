// The two planners behind the vector pass's planner interface.
#include "engine/vector/motion_planner.h"

#include "engine/vector/corner_planner.h"
#include "engine/vector/flush_pool.h"
#include "engine/vector/profile_planner.h"

namespace ostrelin::vector {
namespace {

// The corner-table planner: pen-down and travel points make the same records; a travel move is
// flushed alone, which ends it at code 0.
class CornerMotion final : public MotionPlanner {
 public:
  // The corner planner keeps ctx and job itself only for the point calls; members are built in
  // declaration order, so ctx_ and job_ are set before planner_.
  CornerMotion(Context& ctx, Job& job, JobSink& sink) : ctx_(ctx), job_(job), planner_(ctx, job, sink) {}
  void Start(int32_t headX, int32_t headY, int32_t resX, int32_t resY) override {
    StartCorner(planner_, headX, headY, resX, resY);
  }
  // The pen flag is dropped: a travel target makes the same record as pen-down work, and the
  // caller's immediate flush is what ends it.
  void Point(bool, float x, float y) override { AddCornerPoint(ctx_, job_, planner_, x, y); }
  void Flush() override { FlushCorner(ctx_, planner_); }
  void SetPenSpeed(int32_t) override {}

 private:
  Context& ctx_;
  Job& job_;
  CornerPlanner planner_;
};

class ProfileMotion final : public MotionPlanner {
 public:
  ProfileMotion(Context& ctx, Job& job, JobSink& sink, const OstrelinVectorParams& params, bool flushesBeside)
      : ctx_(ctx), job_(job), planner_(ctx, job, sink, params) {
    // A pool is made only when beside-flushing is asked for and the sink discards; otherwise each
    // flush is looked ahead inline by FlushProfile.
    if (!flushesBeside || !sink.Discards()) return;
    pool_ = std::make_unique<FlushPool>(ctx, job, sink, params);
    // If the helper cannot start, the pool is dropped and planner_.pool is not set, so
    // FlushProfile plans every flush itself and Finish does nothing.
    if (pool_->Start()) {
      planner_.pool = pool_.get();
    } else {
      pool_.reset();
    }
  }
  void Start(int32_t headX, int32_t headY, int32_t resX, int32_t resY) override {
    StartProfile(planner_, headX, headY, resX, resY);
  }
  void Point(bool penDown, float x, float y) override {
    PlanProfilePoint(ctx_, job_, planner_, penDown, x, y);
  }
  void Flush() override { FlushProfile(ctx_, job_, planner_); }
  // Kept for the cruise speeds of the records planned from now on; records already held are not
  // replanned.
  void SetPenSpeed(int32_t speedWord) override { planner_.penSpeedValue = speedWord; }
  void Finish() override {
    // Adds the time of flushes the pool is still planning; without a pool every flush has already
    // added its time.
    if (pool_ != nullptr) pool_->Finish(job_);
  }

 private:
  Context& ctx_;
  Job& job_;
  ProfilePlanner planner_;
  std::unique_ptr<FlushPool> pool_;
};

}  // namespace

std::unique_ptr<MotionPlanner> MakeMotionPlanner(Context& ctx, Job& job, JobSink& sink, bool profiled,
                                                 const OstrelinVectorParams& params, bool flushesBeside) {
  // flushesBeside only matters here; the corner planner never plans beside the run.
  if (profiled) return std::make_unique<ProfileMotion>(ctx, job, sink, params, flushesBeside);
  return std::make_unique<CornerMotion>(ctx, job, sink);
}

}  // namespace ostrelin::vector
