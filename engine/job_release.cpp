// The release list of a job's records.
#include "engine/job_release.h"

#include "engine/hpgl/plotter_state.h"
#include "engine/job_reset.h"
#include "engine/raster/layer_io.h"
#include "engine/scratch.h"
#include "platform/platform.h"

namespace ostrelin {
namespace {

void FreeBlock(void* block) {
  if (block != nullptr) platform::memory().Free(block);
}

// The spool buffer and the read positions into it.
void ReleaseSpoolBuffer(Context&, Spool& spool, Job&) {
  FreeBlock(spool.spoolBuffer);
  spool.spoolBuffer = nullptr;
  spool.readPos = nullptr;
  spool.dataEnd = nullptr;
}

// The plot command file.
void ReleasePlotFile(Context& ctx, Spool&, Job&) { CloseStreamField(&ctx.plotFile); }

// The printer's device context, on which fills make their bitmaps.
void ReleasePrinterDC(Context& ctx, Spool&, Job&) {
  if (ctx.printerDC != nullptr) platform::spooler().DeletePrinterDC(ctx.printerDC);
  ctx.printerDC = nullptr;
}

// The working row of the raster steps.
void ReleaseWorkRow(Context&, Spool&, Job& job) { raster::ReleaseWorkRow(job); }

// The colour layer files of the eight colour classes.
void ReleaseColourLayers(Context&, Spool&, Job& job) {
  for (auto& layer : job.colourLayers) {
    if (layer != nullptr) CloseLayerFile(&layer);
  }
}

// The grey layer file.
void ReleaseGreyLayer(Context&, Spool&, Job& job) {
  if (job.greyLayer != nullptr) CloseLayerFile(&job.greyLayer);
}

// The underlay: one line of the plate plus margin.
void ReleaseUnderlay(Context& ctx, Spool&, Job&) {
  FreeBlock(ctx.underlay);
  ctx.underlay = nullptr;
  ctx.underlayBytes = 0;
}

// The coordinate pairs captured for the host.
void ReleaseCaptured(Context&, Spool&, Job& job) {
  FreeBlock(job.captured);
  job.captured = nullptr;
  job.capturedCount = 0;
}

// The interpreter's label text.
void ReleaseInterpreterState(Context& ctx, Spool&, Job&) { hpgl::ReleaseHpglState(ctx); }

// Every resource a job's records can hold, each with the function that releases and forgets it. A new
// record-held resource is added here and nowhere else.
constexpr void (*kReleases[])(Context&, Spool&, Job&) = {
    ReleaseSpoolBuffer, ReleasePlotFile, ReleasePrinterDC, ReleaseWorkRow,          ReleaseColourLayers,
    ReleaseGreyLayer,   ReleaseUnderlay, ReleaseCaptured,  ReleaseInterpreterState,
};

}  // namespace

bool ReleaseJob(Context& ctx, Spool& spool, Job& job, SinkOnRelease sink) {
  for (auto release : kReleases) release(ctx, spool, job);
  ResetBoundingBox(spool);
  bool closed = true;
  if (sink == SinkOnRelease::kClose) closed = CloseStreamField(&job.outputSink);
  job.toScratch = 0;
  job.renderingRoad = 0;
  ctx.jobOpenFlag = 0;
  ctx.pageEndFlag = 0;
  return closed;
}

}  // namespace ostrelin
