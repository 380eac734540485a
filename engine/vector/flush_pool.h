// The look-ahead flushes of an estimating run, planned on a helper thread beside the run's own.
// Every flush of the profile planner starts and ends its buffer at the minimum speed, so its seconds
// depend on the buffer's own records and nothing before them. An estimating run writes no records:
// it hands its buffers over in batches, either thread plans a waiting batch, and the seconds of the
// flushes are added to the estimate in the order of the flushes, the very sum, bit for bit, of
// flushing them one after the other.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/job_stream.h"
#include "engine/records.h"
#include "engine/vector/planner_buffer.h"
#include "engine/vector/profile_planner.h"

namespace ostrelin::vector {

class FlushPool {
 public:
  // Work planners (one per thread) and batches, allocated here through the platform's memory
  // ("Memory error" when there is none): about 4.5 MB.
  FlushPool(Context& ctx, const Job& job, JobSink& sink, const OstrelinVectorParams& params);
  ~FlushPool();  // stops the helper and waits for it
  FlushPool(const FlushPool&) = delete;
  FlushPool& operator=(const FlushPool&) = delete;

  // Starts the helper thread; false when none can be started (the planner then flushes itself).
  bool Start();

  // Takes the records of planner's buffer as the next flush (the caller empties the buffer). Adds
  // the seconds of the flushes already planned, in order, to job.estimatedTime.
  void Take(const ProfilePlanner& planner, Job& job);

  // Plans what is left and adds the seconds of every flush taken, in order, to job.estimatedTime.
  void Finish(Job& job);

 private:
  // Records a batch gathers before it is handed over; it may hold one full buffer more.
  static constexpr size_t kBatchRecords = 16384;
  static constexpr size_t kBatchCapacity = kBatchRecords + kPlannerRecords + kPlannerSlack;
  static constexpr size_t kBatches = 4;

  // One buffer of the batch: where its records start, how many, and what the flush reads besides.
  struct Flush {
    uint32_t first;
    uint32_t count;
    int32_t penSpeedValue;
    bool penDown;
    bool repeatedTravel;
  };
  enum class State { kFree, kFilling, kWaiting, kPlanning, kDone };
  struct Batch {
    explicit Batch(Context& ctx)
        : records(ctx, kBatchCapacity),
          absolute(ctx, kBatchCapacity),
          flushes(ctx, kBatchCapacity),
          seconds(ctx, kBatchCapacity) {}
    PlannerArray<ProfileRecord> records;
    PlannerArray<PlanePoint> absolute;
    PlannerArray<Flush> flushes;
    PlannerArray<double> seconds;  // of each flush, once planned
    size_t recordCount = 0;
    size_t flushCount = 0;
    State state = State::kFree;
  };

  // Plans every flush of batch with work (no lock held).
  static void Plan(Batch& batch, ProfilePlanner& work);
  void HelperLoop();
  // With the lock held: the oldest batch handed over whose flushes no thread has taken, or nullptr.
  Batch* OldestWaiting();
  // With the lock held: adds the seconds of the oldest batches handed over to the estimate, in order,
  // and frees them, until only keep are left; waits for the helper as needed, planning waiting batches
  // on this thread meanwhile.
  void Collect(std::unique_lock<std::mutex>& lock, Job& job, size_t keep);
  // Hands the batch being filled over.
  void HandOver();

  ProfilePlanner ownWork_;     // the run's thread plans with this one
  ProfilePlanner helperWork_;  // the helper plans with this one
  std::unique_ptr<Batch> batches_[kBatches];
  size_t oldest_ = 0;      // the oldest batch handed over and not yet harvested
  size_t filling_ = 0;     // the batch being filled
  size_t handedOver_ = 0;  // batches handed over and not yet harvested

  std::mutex lock_;
  std::condition_variable work_;  // a batch waits, or the helper must stop
  std::condition_variable done_;  // a batch has been planned
  bool stop_ = false;
  std::thread helper_;
};

}  // namespace ostrelin::vector
