// The exported entry points: each establishes its own error frame and never lets an exception or a
// null record reach the host.
#include <climits>
#include <cstring>

#include "engine/error.h"
#include "engine/export_guard.h"
#include "engine/hpgl/plotter_state.h"
#include "engine/job_assembly.h"
#include "engine/job_release.h"
#include "engine/job_reset.h"
#include "engine/messages.h"
#include "engine/plot_file.h"
#include "engine/scratch.h"
#include "engine/settings.h"
#include "engine/spool_intake.h"
#include "ostrelin/ostrelin.h"
#include "platform/platform.h"

namespace ostrelin {
namespace {

// Closes whatever a rendering-road job of these records still holds, its scratch sink included, and
// forgets it.
bool ReleaseRenderingJob(Context& ctx, Spool& spool, Job& job) {
  return ReleaseJob(ctx, spool, job, job.toScratch != 0 ? SinkOnRelease::kClose : SinkOnRelease::kKeep);
}

// A stream ostrelinInit needs could not be opened: "Create file error", recorded as the failure of
// the job it does not open.
void NoStreamOpened(Context& ctx) {
  ShowError(ctx, ErrorKind::kCreateFile);
  ctx.lastError = static_cast<int32_t>(ErrorKind::kCreateFile) + 1;
  ctx.errorWhere.kind = ctx.lastError;
}

// True after an ostrelinInit that failed: its message has been shown, and the calls of the job it did
// not open pass without one of their own.
bool InitFailed(const Context& ctx, const Job& job) { return ctx.lastError != 0 && job.renderingRoad == 0; }

// True when a rendering job has lost its strokes: a stroke did not reach the plot command file (a
// record missing or cut short there would engrave the rest wrongly), or the file could not be opened.
// That failure has been shown; the job's later strokes and its assembly pass without a message of
// their own, and no job is written.
bool StrokesLost(const Context& ctx, const Job& job) {
  return job.renderingRoad != 0 && ctx.plotFile == nullptr;
}

void WriteStroke(Context* ctx, Spool* spool, Job* job, uint8_t opcode, const void* payload, uint32_t bytes) {
  if (!RecordsGiven(ctx, spool, job) || InitFailed(*ctx, *job) || StrokesLost(*ctx, *job)) return;
  bool written = false;
  UnderFrame(*ctx, [&] {
    hpgl::WriteRecordDirect(*ctx, opcode, payload, bytes);
    written = true;
  });
  if (!written) CloseStreamField(&ctx->plotFile);
}

// Whether a stream whose read came short stands at its end (rather than having failed to read).
bool AtEnd(platform::Stream& stream) {
  const int64_t position = stream.Tell();
  return position >= 0 && stream.Seek(0, platform::kSeekEnd) && stream.Tell() == position;
}

void WritePointStroke(Context* ctx, Spool* spool, Job* job, uint8_t opcode, float x, float y) {
  uint8_t payload[8];
  std::memcpy(payload, &x, 4);
  std::memcpy(payload + 4, &y, 4);
  if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) {
    std::swap(payload[0], payload[3]);
    std::swap(payload[1], payload[2]);
    std::swap(payload[4], payload[7]);
    std::swap(payload[5], payload[6]);
  }
  WriteStroke(ctx, spool, job, opcode, payload, sizeof payload);
}

}  // namespace
}  // namespace ostrelin

using namespace ostrelin;

extern "C" {

OSTRELIN_API void ostrelinInit(OstrelinContext* ctx, OstrelinSpool* spool, OstrelinJob* job,
                               uint8_t* settings) noexcept {
  if (!RecordsGiven(ctx, spool, job)) return;
  if (settings == nullptr) {
    ShowError(*ctx, ErrorKind::kBadPointer);
    return;
  }
  ReleaseRenderingJob(*ctx, *spool, *job);
  ctx->lastError = 0;
  UnderFrame(*ctx, [&] {
    LoadSettings(*ctx, *job, settings, nullptr);
    ResetJob(*ctx, *spool, *job);
    hpgl::PrepareHpglState(*ctx, *spool, *job);
    AllocateUnderlay(*ctx);
    platform::Stream* sink = OpenScratchStream(*ctx);
    if (sink == nullptr) return NoStreamOpened(*ctx);
    job->outputSink = sink;
    job->toScratch = 1;
    job->renderingRoad = 1;
    platform::Stream* plot = OpenScratchStream(*ctx);
    if (plot == nullptr) return NoStreamOpened(*ctx);
    ctx->plotFile = plot;
  });
}

OSTRELIN_API void ostrelinGnfToTdPu2dA(OstrelinContext* ctx, OstrelinSpool* spool, OstrelinJob* job, float x,
                                       float y) noexcept {
  WritePointStroke(ctx, spool, job, hpgl::kOpPenUp, x, y);
}

OSTRELIN_API void ostrelinGnfToTdPd2dA(OstrelinContext* ctx, OstrelinSpool* spool, OstrelinJob* job, float x,
                                       float y) noexcept {
  WritePointStroke(ctx, spool, job, hpgl::kOpPenDown, x, y);
}

OSTRELIN_API void ostrelinGnfToTdSetIndexColor(OstrelinContext* ctx, OstrelinSpool* spool, OstrelinJob* job,
                                               int32_t index) noexcept {
  const auto colour = static_cast<uint8_t>(index & 0xFF);
  WriteStroke(ctx, spool, job, hpgl::kOpColour, &colour, 1);
}

OSTRELIN_API void ostrelinGnfToTdEof(OstrelinContext* ctx, OstrelinSpool* spool, OstrelinJob* job) noexcept {
  WriteStroke(ctx, spool, job, hpgl::kOpEnd, nullptr, 0);
}

OSTRELIN_API void ostrelinDoBinary(OstrelinContext* ctx, OstrelinSpool* spool, OstrelinJob* job) noexcept {
  if (!RecordsGiven(ctx, spool, job) || InitFailed(*ctx, *job) || StrokesLost(*ctx, *job)) return;
  UnderFrame(*ctx, [&] {
    // Without the scratch sink of a successful ostrelinInit there is nowhere to assemble the job.
    if (job->toScratch == 0 || job->outputSink == nullptr) Fail(*ctx, ErrorKind::kCreateFile);
    WriteJob(*ctx, *spool, *job);
  });
}

OSTRELIN_API int32_t ostrelinGetBinarySize(OstrelinContext* ctx, OstrelinSpool* spool,
                                           OstrelinJob* job) noexcept {
  if (!RecordsGiven(ctx, spool, job) || job->toScratch == 0) return 0;
  platform::Stream* sink = AsStream(job->outputSink);
  if (sink == nullptr) return 0;
  const int64_t length = sink->Seek(0, platform::kSeekEnd) ? sink->Tell() : -1;
  if (length < 0 || !sink->Seek(0, platform::kSeekSet)) {
    UnderFrame(*ctx, [&] { Fail(*ctx, ErrorKind::kReadFile); });
    return 0;
  }
  return length > INT32_MAX ? -1 : static_cast<int32_t>(length);
}

OSTRELIN_API int32_t ostrelinGetBinary(OstrelinContext* ctx, OstrelinSpool* spool, OstrelinJob* job,
                                       void* buffer, uint32_t count) noexcept {
  if (!RecordsGiven(ctx, spool, job) || job->toScratch == 0 || buffer == nullptr) return 0;
  platform::Stream* sink = AsStream(job->outputSink);
  if (sink == nullptr) return 0;
  const size_t wanted = count > static_cast<uint32_t>(INT32_MAX) ? static_cast<size_t>(INT32_MAX) : count;
  const size_t got = sink->Read(buffer, wanted);
  if (got < wanted && !AtEnd(*sink)) {
    UnderFrame(*ctx, [&] { Fail(*ctx, ErrorKind::kReadFile); });
    return -1;
  }
  return static_cast<int32_t>(got);
}

OSTRELIN_API int32_t ostrelinClean(OstrelinContext* ctx, OstrelinSpool* spool, OstrelinJob* job) noexcept {
  if (!RecordsGiven(ctx, spool, job)) return -1;
  // A spool document ended without its page end: its job ends through the abort path on the printer
  // the host still holds, and a series left open is dropped.
  EndDocument(*ctx, *spool, *job, true);
  if (job->seriesFlag != 0) {
    CloseStreamField(&job->outputSink);
    job->seriesFlag = 0;
  }
  return ReleaseRenderingJob(*ctx, *spool, *job) ? 0 : -1;
}

OSTRELIN_API void RechercheTailleDePiPgPo(int32_t* spoolSize, int32_t* contextSize,
                                          int32_t* jobSize) noexcept {
  if (spoolSize != nullptr) *spoolSize = static_cast<int32_t>(sizeof(OstrelinSpool));
  if (contextSize != nullptr) *contextSize = static_cast<int32_t>(sizeof(OstrelinContext));
  if (jobSize != nullptr) *jobSize = static_cast<int32_t>(sizeof(OstrelinJob));
}

}  // extern "C"
