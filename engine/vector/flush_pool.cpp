// The look-ahead flushes of an estimating run, planned on a helper thread beside the run's own.
#include "engine/vector/flush_pool.h"

#include <cstring>
#include <system_error>

namespace ostrelin::vector {

// Two planners, so that the helper and this thread can each plan a batch at once without sharing
// buffers; the batch at filling_ starts as the one Take fills.
FlushPool::FlushPool(Context& ctx, const Job& job, JobSink& sink, const OstrelinVectorParams& params)
    : ownWork_(ctx, job, sink, params, ProfilePlanner::kFlushesOnly),
      helperWork_(ctx, job, sink, params, ProfilePlanner::kFlushesOnly) {
  for (auto& batch : batches_) batch = std::make_unique<Batch>(ctx);
  batches_[filling_]->state = State::kFilling;
}

FlushPool::~FlushPool() {
  {
    // The helper checks stop_ only between batches, so a batch it is planning finishes before the
    // join returns.
    const std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  work_.notify_all();
  if (helper_.joinable()) helper_.join();
}

// On false no helper runs, and batches are still planned, by Collect on this thread.
bool FlushPool::Start() {
  try {
    helper_ = std::thread([this] { HelperLoop(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// Each flush is copied out of the batch into the planner's own buffers before its look-ahead, and
// seconds[f] keeps one result per flush.
void FlushPool::Plan(Batch& batch, ProfilePlanner& work) {
  for (size_t f = 0; f < batch.flushCount; ++f) {
    const Flush& flush = batch.flushes[f];
    std::memcpy(work.records.get(), batch.records.get() + flush.first, flush.count * sizeof(ProfileRecord));
    std::memcpy(work.absolute.get(), batch.absolute.get() + flush.first, flush.count * sizeof(PlanePoint));
    work.count = flush.count;
    work.penDown = flush.penDown;
    work.penSpeedValue = flush.penSpeedValue;
    work.repeatedTravel = flush.repeatedTravel;
    batch.seconds[f] = work.lookAhead(work);
    work.count = 0;
  }
}

// Scans only the handed-over batches, from oldest_ in ring order, so the earliest waiting batch is
// planned first.
FlushPool::Batch* FlushPool::OldestWaiting() {
  for (size_t i = 0; i < handedOver_; ++i) {
    Batch& batch = *batches_[(oldest_ + i) % kBatches];
    if (batch.state == State::kWaiting) return &batch;
  }
  return nullptr;
}

void FlushPool::HelperLoop() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    if (stop_) return;
    Batch* next = OldestWaiting();
    if (next == nullptr) {
      work_.wait(lock);
      continue;
    }
    // kPlanning keeps Collect from taking the same batch while the lock is released.
    next->state = State::kPlanning;
    lock.unlock();
    Plan(*next, helperWork_);
    lock.lock();
    next->state = State::kDone;
    done_.notify_all();
  }
}

// Frees batches strictly from oldest_ onward until at most keep remain handed over, so
// estimatedTime is always summed in the same order, whichever thread planned each batch.
void FlushPool::Collect(std::unique_lock<std::mutex>& lock, Job& job, size_t keep) {
  while (handedOver_ > keep) {
    Batch& batch = *batches_[oldest_];
    if (batch.state == State::kDone) {
      // The seconds of its flushes, in order, after those of every batch before it.
      for (size_t f = 0; f < batch.flushCount; ++f) job.estimatedTime += batch.seconds[f];
      batch.recordCount = 0;
      batch.flushCount = 0;
      batch.state = State::kFree;
      oldest_ = (oldest_ + 1) % kBatches;
      --handedOver_;
    } else if (Batch* waiting = OldestWaiting()) {
      // Rather than wait for the helper, plan a batch no thread has taken.
      waiting->state = State::kPlanning;
      lock.unlock();
      Plan(*waiting, ownWork_);
      lock.lock();
      waiting->state = State::kDone;
    } else {
      // The oldest is being planned by the helper and nothing waits; the helper's done_ signal
      // wakes this.
      done_.wait(lock);
    }
  }
}

void FlushPool::HandOver() {
  {
    const std::lock_guard<std::mutex> guard(lock_);
    batches_[filling_]->state = State::kWaiting;
    ++handedOver_;
  }
  // Notified after the lock is released.
  work_.notify_one();
}

void FlushPool::Take(const ProfilePlanner& planner, Job& job) {
  const size_t n = planner.count;
  if (n == 0) return;
  Batch* batch = batches_[filling_].get();
  std::memcpy(batch->records.get() + batch->recordCount, planner.records.get(), n * sizeof(ProfileRecord));
  std::memcpy(batch->absolute.get() + batch->recordCount, planner.absolute.get(), n * sizeof(PlanePoint));
  batch->flushes[batch->flushCount++] =
      Flush{static_cast<uint32_t>(batch->recordCount), static_cast<uint32_t>(n), planner.penSpeedValue,
            planner.penDown, planner.repeatedTravel};
  batch->recordCount += n;
  // A batch is handed over only once it holds at least kBatchRecords records.
  if (batch->recordCount < kBatchRecords) return;

  HandOver();
  std::unique_lock<std::mutex> lock(lock_);
  // The batches already planned are collected; when every batch is handed over, the oldest is
  // waited for (planning waiting ones here meanwhile), so that one is free to fill.
  size_t planned = 0;
  while (planned < handedOver_ && batches_[(oldest_ + planned) % kBatches]->state == State::kDone) ++planned;
  // Example: if 3 batches are handed over and only the oldest is done, keep is 2 and that one
  // batch is collected; if all kBatches are handed over and none is done, keep is kBatches - 1, so
  // the oldest is waited for.
  Collect(lock, job, std::min(handedOver_ - planned, kBatches - 1));
  // The slot just after the handed-over batches in the ring, freed by the collection above.
  filling_ = (oldest_ + handedOver_) % kBatches;
  batches_[filling_]->state = State::kFilling;
}

void FlushPool::Finish(Job& job) {
  // An empty batch is marked free rather than handed over, so the helper never gets a batch with
  // no flushes.
  if (batches_[filling_]->flushCount > 0) {
    HandOver();
  } else {
    const std::lock_guard<std::mutex> guard(lock_);
    batches_[filling_]->state = State::kFree;
  }
  std::unique_lock<std::mutex> lock(lock_);
  // Collects every batch, so all seconds are in estimatedTime and the pool can be filled again
  // from oldest_.
  Collect(lock, job, 0);
  filling_ = oldest_;
  batches_[filling_]->state = State::kFilling;
}

}  // namespace ostrelin::vector
