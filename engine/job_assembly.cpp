// Job assembly: header, per-class raster framework, vector pass and closing records.
#include "engine/job_assembly.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "engine/error.h"
#include "engine/job_stream.h"
#include "engine/raster/layer_io.h"
#include "engine/raster/layer_transforms.h"
#include "engine/raster/power_tables.h"
#include "engine/raster/raster_blocks.h"
#include "engine/scratch.h"
#include "engine/settings.h"
#include "engine/vector/vector_pass.h"
#include "platform/platform.h"

namespace ostrelin {
namespace {

// The parameter records of a raster layer's class: "PW" (colour layers only), "VD", "vd", "AI", "FR", "SL".
void WriteClassRecords(Context& ctx, JobSink& sink, int colourClass, bool withPower) {
  const int16_t* w = ctx.classParams[colourClass];
  if (withPower) WriteRecord(ctx, sink, "PW", RoundHalfAway(w[kWordPower] / 1.28));
  WriteRecord(ctx, sink, "VD", w[kWordSpeed] / 10);
  WriteRecord(ctx, sink, "vd", w[kWordSpeed]);
  WriteRecord(ctx, sink, "AI", w[kWordAi]);
  WriteRecord(ctx, sink, "FR", w[kWordFr]);
  WriteRecord(ctx, sink, "SL", w[kWordSl]);
}

/* The vector work of a classic-controller job with its estimating run beside the job run. Both runs
 * are prepared in turn on this thread (the job run's pre-pass may rewrite the plot command file that
 * the estimating run's preparation reads). Then the estimating run plans on a second thread, on its
 * own copy of the context, to a discarding sink, while this thread plans the job run to the job's
 * sink. The estimating run writes nothing to the job record but its estimated time, which the job run
 * neither reads nor writes; runs that share one colour sort read it at positions of their own.
 * Nothing is shown while both run: each run keeps its messages, and after the join they are shown in
 * the order of the runs one after the other (the estimating run's first; a failed estimating run ends
 * the job with its own failure, as it would have before the job run started). Without a second thread
 * both runs plan here, one after the other. */
void EstimateBesideJobRun(Context& ctx, Job& job, JobSink& sink) {
  platform::Stream* plot = AsStream(ctx.plotFile);
  vector::SortedStrokes kept;
  vector::VectorRun estimate = vector::PrepareVectorRun(ctx, job, vector::PassRole::kEstimate, &kept);
  if (estimate.plainSort) kept.held = estimate.sorted;
  DiscardSink discard;

  // The job run's preparation comes after the estimating run's planning in the order of messages.
  MessageLog jobLog;
  std::optional<vector::VectorRun> write;
  std::exception_ptr jobFailure;
  {
    const DeferredMessages deferred(jobLog);
    try {
      if (!plot->Seek(0, platform::kSeekSet)) Fail(ctx, ErrorKind::kTemporaryFile);
      write.emplace(vector::PrepareVectorRun(ctx, job, vector::PassRole::kWrite, &kept));
    } catch (...) {
      jobFailure = std::current_exception();
    }
  }
  if (jobFailure) {
    vector::PlanVectorRun(ctx, job, discard, estimate);
    ShowMessages(ctx, jobLog);
    std::rethrow_exception(jobFailure);
  }

  std::mutex sharedRead;
  if (estimate.sorted == write->sorted) estimate.sharedRead = write->sharedRead = &sharedRead;
  // The estimating run is the longer one: its look-ahead flushes are planned on a third thread too,
  // which takes the place of the job run's once that has ended.
  estimate.flushesBeside = true;
  Context estimateCtx = ctx;
  MessageLog estimateLog;
  std::exception_ptr estimateFailure;
  std::thread beside;
  try {
    beside = std::thread([&] {
      const DeferredMessages deferred(estimateLog);
      try {
        vector::PlanVectorRun(estimateCtx, job, discard, estimate);
      } catch (...) {
        estimateFailure = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    estimate.sharedRead = write->sharedRead = nullptr;
    estimate.flushesBeside = false;
    vector::PlanVectorRun(ctx, job, discard, estimate);
    vector::PlanVectorRun(ctx, job, sink, *write);
    return;
  }
  {
    const DeferredMessages deferred(jobLog);
    try {
      vector::PlanVectorRun(ctx, job, sink, *write);
    } catch (...) {
      jobFailure = std::current_exception();
    }
  }
  beside.join();
  ShowMessages(ctx, estimateLog);
  if (estimateFailure) {
    ctx.lastError = estimateCtx.lastError;
    ctx.errorWhere = estimateCtx.errorWhere;
    std::rethrow_exception(estimateFailure);
  }
  ShowMessages(ctx, jobLog);
  if (jobFailure) std::rethrow_exception(jobFailure);
}

}  // namespace

std::atomic<int64_t> estimateBesideBytes{64 * 1024};

bool TakesRasterPass(int colourMode) {
  return colourMode == 1 || colourMode == 4 || colourMode == 5 || colourMode == 7;
}

uint32_t EstimatedSeconds(double seconds) {
  if (!(seconds > 0.0)) return 0;
  if (seconds >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(std::trunc(seconds));
}

void WriteJobHeader(Context& ctx, JobSink& sink) {
  WriteText(ctx, sink, "!LA 192;");
  OstrelinJobHeader sent = ctx.jobHeader;
  if (IsTurned(ctx.orientation)) {
    std::swap(header::Word(sent, header::kPlateWidth), header::Word(sent, header::kPlateHeight));
    std::swap(header::Word(sent, header::kResolutionX), header::Word(sent, header::kResolutionY));
  }
  WriteBytes(ctx, sink, sent.ident, sizeof sent.ident);
  WriteWords32(ctx, sink, sent.words, sizeof sent.words);
}

void WriteJob(Context& ctx, Spool& spool, Job& job) {
  JobSinkFor sink(job);
  WriteJobHeader(ctx, sink);
  AssembleJob(ctx, spool, job, sink);
}

void AssembleJob(Context& ctx, Spool& spool, Job& job, JobSink& sink) {
  job.headX = 0;
  job.headY = 0;
  const auto engineDpi = static_cast<float>(ctx.engineResolution);
  ctx.plateExtentWidth = std::max(DotsFromHmm(ctx.plateWidthHmm, engineDpi) - 1, ctx.usedWidth);
  ctx.plateExtentHeight = std::max(DotsFromHmm(ctx.plateHeightHmm, engineDpi) - 1, ctx.usedHeight);

  for (int c = 0; c < 8; ++c) {
    job.currentClass = static_cast<uint8_t>(c);
    if (job.colourLayers[c] == nullptr) continue;
    if (TakesRasterPass(ctx.classParams[c][kWordColourMode])) {
      raster::RasterPass(ctx, job);
      WriteClassRecords(ctx, sink, c, true);
      raster::WriteColourRaster(ctx, spool, job, sink);
    }
    if (job.colourLayers[c] != nullptr) CloseLayerFile(&job.colourLayers[c]);
  }
  job.headX *= 8;
  job.currentClass = 0;
  if (job.greyLayer != nullptr && TakesRasterPass(ctx.classParams[0][kWordColourMode])) {
    if (!raster::StampOption(ctx) && !raster::HalftoneOption(ctx)) raster::MapGreyToPower(ctx, job);
    raster::RasterPass(ctx, job);
    WriteClassRecords(ctx, sink, 0, false);
    raster::WriteGreyRaster(ctx, spool, job, sink);
  }
  if (job.greyLayer != nullptr) CloseLayerFile(&job.greyLayer);
  raster::ReleaseWorkRow(job);

  platform::Stream* plot = AsStream(ctx.plotFile);
  ctx.endLength = plot != nullptr ? plot->Tell() : 0;
  if (ctx.endLength < 0) Fail(ctx, ErrorKind::kTemporaryFile);
  if (ctx.endLength != 0) {
    if (!plot->Seek(0, platform::kSeekSet)) Fail(ctx, ErrorKind::kTemporaryFile);
    const auto vectorDpi = static_cast<float>(ctx.vectorResolution);
    ctx.plateExtentWidth = DotsFromHmm(ctx.plateWidthHmm, vectorDpi);
    ctx.plateExtentHeight = DotsFromHmm(ctx.plateHeightHmm, vectorDpi);
    if (ctx.controllerFlag != 0) {
      vector::RunVectorPass(ctx, job, sink, vector::PassRole::kWrite);
    } else if (ctx.endLength < estimateBesideBytes.load(std::memory_order_relaxed)) {
      // The colour sort of the estimating run, which the run that writes the job takes over.
      vector::SortedStrokes sorted;
      // Estimating run: the profile planner accumulates the time while nothing reaches the sink.
      DiscardSink estimate;
      vector::RunVectorPass(ctx, job, estimate, vector::PassRole::kEstimate, &sorted);
      if (!plot->Seek(0, platform::kSeekSet)) Fail(ctx, ErrorKind::kTemporaryFile);
      vector::RunVectorPass(ctx, job, sink, vector::PassRole::kWrite, &sorted);
    } else {
      EstimateBesideJobRun(ctx, job, sink);
    }
  }

  WriteRecord(ctx, sink, "PU", 0);
  WriteRecord(ctx, sink, "AI", 0);
  WriteRecord(ctx, sink, "OP", 0);
  const uint32_t seconds = EstimatedSeconds(job.estimatedTime);
  WriteRecord32(ctx, sink, "TE", seconds);
  if (SinkIsPrinter(job)) {
    const uint8_t value[4] = {static_cast<uint8_t>(seconds), static_cast<uint8_t>(seconds >> 8),
                              static_cast<uint8_t>(seconds >> 16), static_cast<uint8_t>(seconds >> 24)};
    StorePrinterData(job.outputSink, "TempsEstime", platform::kRegDword, value, sizeof value);
  }
  WriteRecord(ctx, sink, "JF", 0);
}

}  // namespace ostrelin
