// The motion planner of one run of the vector pass, behind the three operations the pass uses:
// the corner-table planner (8-byte records) or the profile planner (12-byte records, timed).
#pragma once

#include <cstdint>
#include <memory>

#include "engine/job_stream.h"
#include "engine/records.h"

namespace ostrelin::vector {

// One run's planner. It owns all of its state (record buffers, work arrays, conversion tables), so
// two runs of one job never share any.
class MotionPlanner {
 public:
  virtual ~MotionPlanner() = default;
  // Starts at the head position (dots at the output's engraving resolutions resX, resY).
  virtual void Start(int32_t headX, int32_t headY, int32_t resX, int32_t resY) = 0;
  // One point of the plot command file: pen-down work, or the target of a travel move (which the
  // caller flushes at once). May flush on its own when the record buffer is nearly full.
  virtual void Point(bool penDown, float x, float y) = 0;
  // Plans the records held, writes them (times them, for the profile planner) and empties the buffer.
  virtual void Flush() = 0;
  // The colour's speed word as last sent in "vd" (1000 = full speed). Only the profile planner's
  // cruise speeds depend on it; the corner-table controller applies "vd" itself.
  virtual void SetPenSpeed(int32_t speedWord) = 0;
  // Ends the run after its last flush: an estimating run whose flushes are planned beside it adds
  // the time of those still being planned to the estimate.
  virtual void Finish() {}
};

// The planner of a run: the profile planner when profiled (a profiling controller, or the estimating
// run), planning with params, else the corner-table planner; it writes its records to sink. Chosen
// once, when the run starts. flushesBeside: an estimating run (its sink discards) plans its flushes
// on a helper thread as well, when one can be started.
std::unique_ptr<MotionPlanner> MakeMotionPlanner(Context& ctx, Job& job, JobSink& sink, bool profiled,
                                                 const OstrelinVectorParams& params,
                                                 bool flushesBeside = false);

}  // namespace ostrelin::vector
