// The spool road: debut, series, capture and replay, closing and aborting jobs.
#include "engine/spool_intake.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/export_guard.h"
#include "engine/hpgl/page_driver.h"
#include "engine/hpgl/plotter_state.h"
#include "engine/job_assembly.h"
#include "engine/job_budget.h"
#include "engine/job_release.h"
#include "engine/job_reset.h"
#include "engine/job_stream.h"
#include "engine/plot_file.h"
#include "engine/scratch.h"
#include "engine/settings.h"
#include "engine/settings_layout.h"
#include "ostrelin/ostrelin.h"
#include "platform/platform.h"

namespace ostrelin {
namespace {

bool StartsWith(const uint8_t* chunk, uint32_t length, const char* text) {
  const size_t size = std::strlen(text);
  return chunk != nullptr && length >= size && std::memcmp(chunk, text, size) == 0;
}

void FreeBlock(void* block) {
  if (block != nullptr) platform::memory().Free(block);
}

// Releases what a spool job holds. Used by the closing and the abort path. A named output file is
// closed, unless keepOutputFile: the next page of the same data goes on in it.
void ReleaseSpoolJob(Context& ctx, Spool& spool, Job& job, bool keepOutputFile = false) {
  const bool closeFile = job.outputToFile == 1 && !keepOutputFile;
  ReleaseJob(ctx, spool, job, closeFile ? SinkOnRelease::kClose : SinkOnRelease::kKeep);
}

// Opens the file named in the settings (UTF-16, the low byte of every unit kept) for the job and writes
// the file start. A name that does not end within its 260 units is refused.
void OpenOutputFile(Context& ctx, Job& job, const uint8_t* settings) {
  const settings::View view(settings);
  char name[settings::kOutputFileNameUnits];
  size_t length = 0;
  for (; length < settings::kOutputFileNameUnits; ++length) {
    name[length] = static_cast<char>(view.U16(settings::kOutputFileName + 2 * length) & 0xFF);
    if (name[length] == '\0') break;
  }
  if (length == settings::kOutputFileNameUnits || length == 0) Fail(ctx, ErrorKind::kCreateFile);
  errno = 0;
  platform::Stream* file = platform::files().OpenOutputFile(name);
  if (file == nullptr) Fail(ctx, ErrorKind::kCreateFile, SystemFailure(OSTRELIN_FILE_OUTPUT));
  job.outputSink = file;
  JobSinkFor sink(job);
  WriteText(ctx, sink, "!LB 1;");
}

// The first chunk of a job: settings, reset, spool buffer, sink, plot command file, interpreter state.
// A page that followed another in the same data goes on in the named output file its page left open.
void TakeFirstChunk(Context& ctx, Spool& spool, Job& job, void* printer, const uint8_t* chunk,
                    uint32_t length, uint8_t* settings, bool nextPageOfData) {
  ctx.jobOpenFlag = 1;
  spool.jobPrinter = printer;
  job.toScratch = 0;
  job.renderingRoad = 0;
  LoadSettings(ctx, job, settings, printer);
  ResetJob(ctx, spool, job);
  ctx.spoolInputBytes = length;
  ctx.spoolBudgetBytes = job.budgetBytes;
  ctx.spoolRoomBytes = job.budgetBytes > 0 ? 0 : ScratchRoomBytes();
  ctx.inputBytes += length;
  // A series keeps its stream: a job inside a series never replaces it by a named file.
  if (job.seriesFlag != 0) job.outputToFile = 0;
  auto* buffer = static_cast<uint8_t*>(platform::memory().Allocate(kSpoolBufferBytes, true));
  if (buffer == nullptr) Fail(ctx, ErrorKind::kMemory);
  spool.spoolBuffer = buffer;
  std::memcpy(buffer, chunk, length);
  spool.readPos = buffer;
  spool.dataEnd = buffer + length;
  if (job.outputToFile == 1 && nextPageOfData && job.outputSink != nullptr) {
    JobSinkFor sink(job);
    WriteText(ctx, sink, "!LB 1;");
  } else if (job.outputToFile == 1) {
    job.outputSink = nullptr;
    OpenOutputFile(ctx, job, settings);
  } else if (job.seriesFlag == 0) {
    job.outputSink = printer;
  }
  platform::Stream* plot = OpenScratchStream(ctx);
  if (plot == nullptr) throw EngineAbort{ErrorKind::kTemporaryFile};
  ctx.plotFile = plot;
  hpgl::PrepareHpglState(ctx, spool, job);
  AllocateUnderlay(ctx);
  // The printer's device context, on which fills make their bitmaps; without one they use the screen's.
  ctx.printerDC = nullptr;
  std::string printerName;
  if (printer != nullptr && platform::spooler().GetPrinterName(printer, &printerName)) {
    ctx.printerDC = platform::spooler().CreatePrinterDC(printerName.c_str());
  }
}

// A later chunk: the unread bytes move to the start of the buffer and the chunk follows them.
void TakeLaterChunk(Context& ctx, Spool& spool, const uint8_t* chunk, uint32_t length) {
  if (spool.readPos > spool.spoolBuffer) {
    const size_t pending = static_cast<size_t>(spool.dataEnd - spool.readPos);
    std::memmove(spool.spoolBuffer, spool.readPos, pending);
    spool.readPos = spool.spoolBuffer;
    spool.dataEnd = spool.spoolBuffer + pending;
  }
  const size_t held = static_cast<size_t>(spool.dataEnd - spool.spoolBuffer);
  if (held + length > kSpoolBufferBytes) Fail(ctx, ErrorKind::kMemory);
  ctx.spoolInputBytes += length;
  ctx.inputBytes += length;
  std::memcpy(spool.dataEnd, chunk, length);
  spool.dataEnd += length;
}

// Capture: the points of the plot command file become the host's array of coordinate pairs.
void Capture(Context& ctx, Job& job) {
  platform::Stream* plot = AsStream(ctx.plotFile);
  ctx.endLength = plot->Tell();
  if (ctx.endLength < 0 || !plot->Seek(0, platform::kSeekSet)) Fail(ctx, ErrorKind::kTemporaryFile);
  FreeBlock(job.captured);
  job.captured = nullptr;
  job.capturedCount = 0;
  auto* pairs =
      static_cast<float*>(platform::memory().Allocate(static_cast<size_t>(ctx.endLength) + 8, false));
  if (pairs == nullptr) Fail(ctx, ErrorKind::kMemory);
  job.captured = pairs;
  hpgl::Reader reader(ctx, *plot, ctx.endLength);
  size_t floats = 0;
  for (uint8_t op = reader.NextOpcode(); op != hpgl::kOpEnd; op = reader.NextOpcode()) {
    if (op == hpgl::kOpPenUp || op == hpgl::kOpPenDown || op == hpgl::kOpDot) {
      reader.ReadPoint(&pairs[floats], &pairs[floats + 1]);
      floats += 2;
    } else if (op == hpgl::kOpColour) {
      reader.ReadColourClass();
    } else {
      reader.SkipPayload(op);
    }
  }
  job.capturedCount = static_cast<int32_t>(floats / 2);
}

void PutRecord(Context& ctx, platform::Stream& out, const uint8_t* bytes, size_t size) {
  if (out.Write(bytes, size) != size) Fail(ctx, ErrorKind::kTemporaryFile);
}

// Replay: a new plot command file whose points are the captured pairs, in order; the "!" records are
// dropped. When the host's pairs run out, the remaining points keep their own coordinates.
void Replay(Context& ctx, Job& job) {
  platform::Stream* old = AsStream(ctx.plotFile);
  if (old == nullptr || !old->Seek(0, platform::kSeekSet)) Fail(ctx, ErrorKind::kTemporaryFile);
  platform::Stream* fresh = OpenScratchStream(ctx);
  if (fresh == nullptr) throw EngineAbort{ErrorKind::kTemporaryFile};
  try {
    hpgl::Reader reader(ctx, *old, ctx.endLength);
    int32_t next = 0;
    for (uint8_t op = reader.NextOpcode();; op = reader.NextOpcode()) {
      uint8_t record[9] = {op};
      if (op == hpgl::kOpEnd) {
        PutRecord(ctx, *fresh, record, 1);
        break;
      }
      if (op == hpgl::kOpNop) {
        PutRecord(ctx, *fresh, record, 1);
      } else if (op == hpgl::kOpPenUp || op == hpgl::kOpPenDown || op == hpgl::kOpDot) {
        float xy[2];
        reader.ReadPoint(&xy[0], &xy[1]);
        if (job.captured != nullptr && next < job.capturedCount) {
          xy[0] = job.captured[2 * next];
          xy[1] = job.captured[2 * next + 1];
        }
        ++next;
        std::memcpy(record + 1, xy, sizeof xy);
        PutRecord(ctx, *fresh, record, sizeof record);
      } else if (op == hpgl::kOpColour) {
        record[1] = reader.ReadColourClass();
        PutRecord(ctx, *fresh, record, 2);
      } else {
        reader.SkipPayload(op);
      }
    }
  } catch (...) {
    platform::CloseStream(fresh);
    throw;
  }
  CloseStreamField(&ctx.plotFile);
  ctx.plotFile = fresh;
  FreeBlock(job.captured);
  job.captured = nullptr;
  job.capturedCount = 0;
}

// Whether a byte starts a command for the interpreter: a letter, an escape or "!". Every other byte
// is skipped unread at command level.
bool StartsCommand(uint8_t byte) {
  return ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z') || byte == 0x1B || byte == '!';
}

// The last command of the held data is a page end ("PG;" in either case): nothing after it that the
// interpreter would read as a command, only padding that programs and spoolers leave (white space,
// Ctrl-Z, NUL) or other stray bytes. A page so ended is complete whichever chunk brings its last bytes.
bool EndsWithPageEnd(const uint8_t* start, const uint8_t* end) {
  const uint8_t* last = end;  // the last byte that starts a command
  while (last > start && !StartsCommand(last[-1])) --last;
  if (last - start < 2 || last >= end) return false;
  return (last[-2] | 0x20) == 'p' && (last[-1] | 0x20) == 'g' && last[0] == ';';
}

// Whether bytes hold anything the interpreter would read as a command. Data without one is no page.
bool HoldsCommand(const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (StartsCommand(data[i])) return true;
  }
  return false;
}

// The data held after the page end the interpreter stopped at: the start of the next page, taken in
// as a new job once this one is closed. Data without a command is dropped with the job.
// The input count then stands at the page end again: the next page's bytes count when they are taken
// in anew.
void KeepNextPage(Context& ctx, const Spool& spool, std::vector<uint8_t>* nextPage) {
  nextPage->clear();
  if (spool.readPos == nullptr || spool.dataEnd <= spool.readPos) return;
  const size_t rest = static_cast<size_t>(spool.dataEnd - spool.readPos);
  if (!HoldsCommand(spool.readPos, rest)) return;
  nextPage->assign(spool.readPos, spool.dataEnd);
  ctx.inputBytes -= static_cast<int64_t>(rest);
}

void CloseSpoolJob(Context& ctx, Spool& spool, Job& job, std::vector<uint8_t>* nextPage) {
  KeepNextPage(ctx, spool, nextPage);
  if (job.passMode == 2) Replay(ctx, job);
  WriteJob(ctx, spool, job);
  // The named file takes the job only when its last bytes reach it: a close that fails (a full disk
  // when the last buffer goes out) fails the job.
  errno = 0;
  if (job.outputToFile == 1 && nextPage->empty() && !CloseStreamField(&job.outputSink)) {
    Fail(ctx, ErrorKind::kWriteFile, SystemFailure(OSTRELIN_FILE_OUTPUT));
  }
  ReleaseSpoolJob(ctx, spool, job, !nextPage->empty());
}

// Takes one piece of a chunk; runs the interpreter when a page is complete or enough is pending. The
// interpreter stops at the first page end: what follows it is handed back in nextPage.
void TakePiece(Context& ctx, Spool& spool, Job& job, void* printer, const uint8_t* chunk, uint32_t length,
               uint8_t* settings, bool nextPageOfData, std::vector<uint8_t>* nextPage) {
  if (ctx.jobOpenFlag == 0) {
    TakeFirstChunk(ctx, spool, job, printer, chunk, length, settings, nextPageOfData);
  } else {
    TakeLaterChunk(ctx, spool, chunk, length);
  }
  spool.readPos = spool.spoolBuffer;
  const size_t held = static_cast<size_t>(spool.dataEnd - spool.spoolBuffer);
  spool.pageComplete = 0;
  if (EndsWithPageEnd(spool.spoolBuffer, spool.dataEnd)) {
    spool.pageComplete = 1;
    ++ctx.pageCounter;
  }
  if (spool.pageComplete == 0 && held < kProcessThreshold) return;
  hpgl::RunPageDriver(ctx, spool, job);
  if (ctx.pageEndFlag == 0) return;
  if (job.passMode == 1) {
    Capture(ctx, job);
    return;
  }
  CloseSpoolJob(ctx, spool, job, nextPage);
}

void StartDiscarding(Spool& spool) {
  spool.discarding = 1;
  spool.discardTailLength = 0;
}

// Passes over data while the spool record discards: up to and including the next page end ("PG;" in
// either case, also split between chunks), whose position after it is returned; length when the data
// hold none, and the record goes on discarding.
uint32_t PassOver(Context& ctx, Spool& spool, const uint8_t* data, uint32_t length) {
  int tail = spool.discardTailLength;
  uint8_t last[3] = {spool.discardTail[0], spool.discardTail[1], 0};
  for (uint32_t i = 0; i < length; ++i) {
    if (tail == 3) {
      last[0] = last[1];
      last[1] = last[2];
      tail = 2;
    }
    last[tail++] = data[i];
    if (tail == 3 && (last[0] | 0x20) == 'p' && (last[1] | 0x20) == 'g' && last[2] == ';') {
      spool.discarding = 0;
      spool.discardTailLength = 0;
      platform::trace().Trace("Passed over the rest of an aborted page up to its page end\n");
      ctx.inputBytes += i + 1;
      return i + 1;
    }
  }
  // Keep the last two bytes for a page end that the next chunk completes.
  const int keep = std::min(tail, 2);
  for (int k = 0; k < keep; ++k) spool.discardTail[k] = last[tail - keep + k];
  spool.discardTailLength = keep;
  ctx.inputBytes += length;
  return length;
}

// Runs work under the error frame; a failure ends the open job through the abort path. When the job
// failed before its page end, the rest of its document is passed over up to the next page end: the
// data held and not yet read are handed back in unread, and the spool record goes on discarding.
// Returns whether the work failed.
template <class Work>
bool UnderSpoolFrame(Context& ctx, Spool& spool, Job& job, void* printer, Work&& work,
                     std::vector<uint8_t>* unread = nullptr) {
  bool failed = false;
  UnderFrame(ctx, [&] {
    try {
      work();
    } catch (const EngineAbort& abort) {
      // Failures whose message was shown by a non-fatal opener arrive here without a recorded kind.
      if (ctx.lastError == 0) ctx.lastError = static_cast<int32_t>(abort.kind) + 1;
      failed = true;
      throw;
    } catch (...) {
      failed = true;
      throw;
    }
  });
  if (!failed) return false;
  if (ctx.jobOpenFlag != 0 && ctx.pageEndFlag == 0) {
    StartDiscarding(spool);
    if (unread != nullptr && spool.readPos != nullptr && spool.dataEnd > spool.readPos) {
      try {
        unread->assign(spool.readPos, spool.dataEnd);
        ctx.inputBytes -= static_cast<int64_t>(unread->size());  // counted again when passed over
      } catch (const std::bad_alloc&) {
        unread->clear();  // passed over with the rest
      }
    }
  }
  if (ctx.jobOpenFlag != 0) AbortSpoolJob(ctx, spool, job, printer);
  return true;
}

void StartSeries(Context& ctx, Job& job, const uint8_t* settings) {
  // Without the series bit the escape opens nothing; an open series simply goes on.
  if (job.seriesFlag != 0 || ctx.jobOpenFlag != 0) return;
  if ((settings::View(settings).U16(settings::kFlagWord) & settings::kFlagSeries) == 0) return;
  ctx.pageCounter = 0;
  platform::Stream* stream = OpenScratchStream(ctx);
  if (stream == nullptr) {
    ShowError(ctx, ErrorKind::kCreateFile);
    return;
  }
  job.outputSink = stream;
  job.seriesFlag = 1;
  job.toScratch = 0;
  job.estimateOnly = 0;
  UnderFrame(ctx, [&] {
    StreamSink sink(stream, OSTRELIN_FILE_SCRATCH);
    WriteText(ctx, sink, "!RA32;");
    const uint8_t reserved[32] = {};
    WriteBytes(ctx, sink, reserved, sizeof reserved);
  });
}

// Sends the whole series stream to the host's handle in blocks of 2,048 bytes; a block refused does
// not stop the blocks after it. Ends through the error frame when the stream cannot be read ("Read file
// error") or a block was refused (the sink's message).
void CopyToPrinter(Context& ctx, platform::Stream& stream, int64_t length, JobSink& out) {
  uint8_t block[2048];
  bool sent = true;
  while (length > 0) {
    const auto size = static_cast<uint32_t>(std::min<int64_t>(length, sizeof block));
    errno = 0;
    if (stream.Read(block, size) != size)
      Fail(ctx, ErrorKind::kReadFile, SystemFailure(OSTRELIN_FILE_SCRATCH));
    sent = out.Write(block, size) && sent;
    length -= size;
  }
  if (!sent) Fail(ctx, out.FailureKind());
}

void EndSeries(Context& ctx, Spool& spool, Job& job, void* printer, const uint8_t* settings) {
  if (job.seriesFlag == 0) return;
  // A job still waiting for its page end cannot outlive its series: it ends as an aborted job.
  if (ctx.jobOpenFlag != 0) AbortSpoolJob(ctx, spool, job, printer);
  const settings::View view(settings);
  uint32_t header[8] = {view.U16(settings::kModel),
                        view.U32(settings::kPlateWidthUm) / 10,
                        view.U32(settings::kPlateHeightUm) / 10,
                        static_cast<uint32_t>(ctx.pageCounter),
                        static_cast<uint32_t>(ctx.pageCounter),
                        0x05000600u,
                        0,
                        2};
  platform::Stream* stream = AsStream(job.outputSink);
  StreamSink sink(stream, OSTRELIN_FILE_SCRATCH);
  UnderFrame(ctx, [&] {
    if (!stream->Seek(6, platform::kSeekSet)) Fail(ctx, ErrorKind::kWriteFile);
    WriteWords32(ctx, sink, header, sizeof header);
    if (!stream->Seek(0, platform::kSeekEnd)) Fail(ctx, ErrorKind::kWriteFile);
    const int64_t length = stream->Tell();
    if (length < 0 || !stream->Seek(0, platform::kSeekSet)) Fail(ctx, ErrorKind::kReadFile);
    JobSinkFor host(printer, job.machineKind);
    CopyToPrinter(ctx, *stream, length, host);
  });
  CloseStreamField(&job.outputSink);
  job.seriesFlag = 0;
}

// Takes in spooled data. A chunk longer than the spool buffer can take at once is taken in pieces; a
// page that follows a page end in the same data becomes a job of its own, so no page is lost. After a
// job that failed before its page end, the rest of its page is passed over, here and in the chunks
// that follow, and what comes after that page end is taken in as the next job.
void TakeData(Context& ctx, Spool& spool, Job& job, void* printer, const uint8_t* data, uint32_t length,
              uint8_t* settings, bool nextPageOfData = false) {
  std::vector<uint8_t> held;  // a page carried over from the previous round
  std::vector<uint8_t> nextPage;
  std::vector<uint8_t> unread;
  for (;;) {
    if (spool.discarding != 0) {
      const uint32_t passed = PassOver(ctx, spool, data, length);
      data += passed;
      length -= passed;
      if (spool.discarding != 0) return;
      if (!HoldsCommand(data, length)) {
        ctx.inputBytes += length;  // padding after the page end, dropped
        return;
      }
    }
    // Data without a command starts no job: what a spooler leaves after a page end (line breaks,
    // Ctrl-Z, NUL) goes with that page whether it arrives in the page's chunk or in one of its own.
    if (ctx.jobOpenFlag == 0 && !HoldsCommand(data, length)) {
      ctx.inputBytes += length;
      return;
    }
    uint32_t offset = 0;
    bool failed = false;
    do {
      const uint32_t piece = std::min(length - offset, kLargestChunk);
      failed = UnderSpoolFrame(
          ctx, spool, job, printer,
          [&] {
            TakePiece(ctx, spool, job, printer, data + offset, piece, settings,
                      nextPageOfData || !held.empty(), &nextPage);
          },
          &unread);
      offset += piece;
    } while (!failed && nextPage.empty() && offset < length);
    // What this data holds beyond the piece that ended a page (or failed) is taken in next: after a
    // page end as the next page, after a failure through the discarding above.
    if (failed && spool.discarding != 0) {
      nextPage.swap(unread);
      unread.clear();
    }
    if (nextPage.empty() && (!failed || spool.discarding == 0) && offset >= length) return;
    try {
      nextPage.insert(nextPage.end(), data + offset, data + length);
    } catch (const std::bad_alloc&) {
      ShowError(ctx, ErrorKind::kMemory);
      return;
    }
    if (nextPage.empty()) return;
    held.swap(nextPage);
    nextPage.clear();
    data = held.data();
    length = static_cast<uint32_t>(held.size());
    nextPageOfData = !failed;
  }
}

}  // namespace

void EndDocument(Context& ctx, Spool& spool, Job& job, bool printerStillHeld) {
  spool.discarding = 0;
  spool.discardTailLength = 0;
  if (ctx.jobOpenFlag != 0 && job.renderingRoad == 0) {
    // The handle of a host that has moved on (printer or file handle) may be closed already: nothing
    // more goes to it.
    if (!printerStillHeld && SinkIsHostHandle(job)) job.outputSink = nullptr;
    UnderFrame(ctx, [&] { AbortSpoolJob(ctx, spool, job, spool.jobPrinter); });
  }
  spool.jobPrinter = nullptr;
}

void AbortSpoolJob(Context& ctx, Spool& spool, Job& job, void* printer) {
  // When the sink itself has failed, its failure has been shown once already: the closing records
  // go without a message of their own.
  JobSinkFor sink(job);
  if (job.outputSink != nullptr && WriteRecordQuietly(sink, "AI", 0)) WriteRecordQuietly(sink, "JF", 0);
  if (SinkIsPrinter(job) && job.outputSink != nullptr) {
    if (!platform::spooler().AbortPrinter(printer != nullptr ? printer : job.outputSink)) {
      ShowError(ctx, ErrorKind::kSpooler);
    }
  }
  ReleaseSpoolJob(ctx, spool, job);
}

}  // namespace ostrelin

using namespace ostrelin;

extern "C" OSTRELIN_API void debut(void* printer, const uint8_t* chunk, uint32_t length, uint8_t* settings,
                                   OstrelinSpool* spool, OstrelinContext* ctx, OstrelinJob* job) noexcept {
  if (!RecordsGiven(ctx, spool, job)) return;
  if (settings == nullptr || (chunk == nullptr && length != 0)) {
    ShowError(*ctx, ErrorKind::kBadPointer);
    return;
  }
  // A host that moves on to another printer handle has ended the document of the open job.
  if (printer != spool->jobPrinter && (ctx->jobOpenFlag != 0 || spool->discarding != 0)) {
    EndDocument(*ctx, *spool, *job, false);
  }
  if (StartsWith(chunk, length, kSeriesStart) || StartsWith(chunk, length, kSeriesEnd) ||
      (job->passMode == 2 && ctx->jobOpenFlag != 0)) {
    ctx->inputBytes += length;  // handed to debut, though never read as HPGL
  }
  if (StartsWith(chunk, length, kSeriesStart)) {
    spool->discarding = 0;  // a series escape starts a document of its own
    StartSeries(*ctx, *job, settings);
    return;
  }
  if (StartsWith(chunk, length, kSeriesEnd)) {
    spool->discarding = 0;
    EndSeries(*ctx, *spool, *job, printer, settings);
    return;
  }
  std::vector<uint8_t> nextPage;
  if (job->passMode == 2 && ctx->jobOpenFlag != 0) {
    // The pages held after the replayed one follow as jobs of their own, as after any page: in the
    // named file it left open, or, when its job failed, in a file opened anew.
    const bool failed =
        UnderSpoolFrame(*ctx, *spool, *job, printer, [&] { CloseSpoolJob(*ctx, *spool, *job, &nextPage); });
    if (!nextPage.empty()) {
      TakeData(*ctx, *spool, *job, printer, nextPage.data(), static_cast<uint32_t>(nextPage.size()), settings,
               !failed);
    }
    return;
  }
  if (length == 0) return;  // nothing to take in
  TakeData(*ctx, *spool, *job, printer, chunk, length, settings);
}
