// The vector pass: strokes of the plot command file become pen records and motion records.
#pragma once

#include <memory>
#include <mutex>

#include "engine/job_stream.h"
#include "engine/records.h"

namespace ostrelin::vector {

struct SortResult;

// The plot command file sorted by colour into scratch files. Job assembly keeps one across the
// estimating run and the run that writes a classic-controller job: when both read the plot command
// file as it stands (no pre-pass), the second run takes the colour files of the first instead of
// sorting again. Whatever is still held is closed when the object goes.
class SortedStrokes {
 public:
  SortedStrokes();
  ~SortedStrokes();
  SortedStrokes(const SortedStrokes&) = delete;
  SortedStrokes& operator=(const SortedStrokes&) = delete;

  std::shared_ptr<SortResult> held;
};

// Why the pass runs: to write the job, or only to estimate its time before a classic-controller job
// is written (with the profile planner, to a discarding sink).
enum class PassRole { kWrite, kEstimate };

// Reads the plot command file from its start up to the end length and writes the vector work of the
// page to the sink, adding the time of the moves to the estimated time. keep, when given: an
// estimating run without pre-pass leaves its colour sort there, and a run without pre-pass takes the
// sort it finds there (and closes it when it ends).
void RunVectorPass(Context& ctx, Job& job, JobSink& sink, PassRole role = PassRole::kWrite,
                   SortedStrokes* keep = nullptr);

// One run of the vector pass in two steps, for job assembly to run the estimating run and the job run
// side by side: the preparation (pre-pass and colour sort, which may rewrite the plot command file)
// runs for both runs in turn on one thread; the planning of the two may then run on two threads, each
// on its own context, job record and sink.
struct VectorRun {
  VectorRun();
  ~VectorRun();
  VectorRun(VectorRun&&) noexcept;
  VectorRun(const VectorRun&) = delete;
  VectorRun& operator=(const VectorRun&) = delete;

  PassRole role = PassRole::kWrite;
  OstrelinVectorParams params{};
  bool profiled = false;               // plans with the profile planner
  bool plainSort = false;              // sorts the plot command file as it stands (no pre-pass)
  std::shared_ptr<SortResult> sorted;  // the colour sort the run reads, maybe shared with the other run
  std::mutex* sharedRead = nullptr;    // set when the other run reads the same sort at the same time
  bool flushesBeside = false;          // an estimating run plans its flushes on a helper thread too
};

// Parameters and colour sort of a run; keep as for RunVectorPass (a plain sort left there is taken).
VectorRun PrepareVectorRun(Context& ctx, Job& job, PassRole role, SortedStrokes* keep);

// Plans the strokes of a prepared run and writes its records to the sink.
void PlanVectorRun(Context& ctx, Job& job, JobSink& sink, VectorRun& run);

// The vector parameters the estimating run of a classic-controller job plans with: those of the
// job, whose pen-down values, when they cannot drive a profile (the built-in corner tables carry a
// pen-down maximum speed of 0), are replaced by those a profiling controller of the same model gets.
OstrelinVectorParams EstimatingParams(const Context& ctx, const Job& job);

}  // namespace ostrelin::vector
