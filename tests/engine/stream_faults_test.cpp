// Every stream operation failed in turn: each write, short write, read, short read, seek, tell and
// close of the scratch streams and the named output file, on both roads and in a series. A failure
// either does no harm (the job is byte for byte the healthy one, without a message) or ends the job
// with one message and without a complete job reaching the printer; nothing is left behind and the
// records make the next job as fresh ones do.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/job_assembly.h"
#include "engine/settings_layout.h"
#include "engine/spool_intake.h"
#include "ostrelin/ostrelin.h"
#include "support/fakes.h"
#include "support/sample_jobs.h"
#include "support/test_support.h"

namespace ostrelin::test {
namespace {

namespace s = settings;
using Bytes = std::vector<uint8_t>;

// What a host session gave: the bytes that reached the printer (or the named file, or the host's read
// back), and whether it was a road whose failed jobs the printer never receives.
struct Outcome {
  Bytes output;
  bool printerAborts = false;
};

enum class Session { kSpool, kNamedFile, kSeries, kCaptureReplay, kRendering };

const char* Name(Session session) {
  switch (session) {
    case Session::kSpool:
      return "spool page";
    case Session::kNamedFile:
      return "spool page to a named file";
    case Session::kSeries:
      return "series of two pages";
    case Session::kCaptureReplay:
      return "captured and replayed page";
    case Session::kRendering:
      return "rendering job";
  }
  return "?";
}

const char* Name(FailingFiles::StreamOp op, bool shortened) {
  switch (op) {
    case FailingFiles::kWrite:
      return shortened ? "short write" : "write";
    case FailingFiles::kRead:
      return shortened ? "short read" : "read";
    case FailingFiles::kSeek:
      return "seek";
    case FailingFiles::kTell:
      return "tell";
    default:
      return "close";
  }
}

class StreamFaults : public JobTest {
 protected:
  void TearDown() override {
    std::remove(OutputPath().c_str());
    JobTest::TearDown();
  }
  std::string OutputPath() const { return dir_ + "-named.job"; }

  // One session of the host on set, with whatever faults are installed.
  Outcome Run(Session session, RecordSet& set) {
    Outcome outcome;
    auto record = SmallPlateSettings();
    if (session == Session::kRendering) {
      outcome.output = RunRenderingJob(set, record).stream;
      return outcome;
    }
    MemorySpooler spooler;
    outcome.printerAborts = session != Session::kNamedFile && session != Session::kSeries;
    switch (session) {
      case Session::kNamedFile: {
        const std::string path = OutputPath();
        SetU16(record, s::kOutputToFile, 1);
        for (size_t i = 0; i <= path.size(); ++i) {
          SetU16(record, s::kOutputFileName + 2 * i, i < path.size() ? static_cast<uint8_t>(path[i]) : 0);
        }
        SendChunk(set, spooler.printerHandle, SpoolPage(), record);
        ostrelinClean(set.ctx, set.spool, set.job);
        std::ifstream in(path, std::ios::binary);
        outcome.output.assign(std::istreambuf_iterator<char>(in), {});
        in.close();
        std::remove(path.c_str());
        return outcome;
      }
      case Session::kSeries:
        SetU16(record, s::kFlagWord, s::kFlagSeries);
        SendChunk(set, spooler.printerHandle, kSeriesStart, record);
        SendChunk(set, spooler.printerHandle, SpoolPage(), record);
        SendChunk(set, spooler.printerHandle, SpoolPage(Drawing::kStrokes), record);
        SendChunk(set, spooler.printerHandle, kSeriesEnd, record);
        break;
      case Session::kCaptureReplay:
        set.job->passMode = 1;
        SendChunk(set, spooler.printerHandle, SpoolPage(), record);
        if (set.ctx->jobOpenFlag != 0) {
          for (int32_t i = 0; i < set.job->capturedCount; ++i) set.job->captured[2 * i] += 10.0f;
        }
        set.job->passMode = 2;
        SendChunk(set, spooler.printerHandle, "", record);
        set.job->passMode = 0;
        break;
      default:
        SendChunk(set, spooler.printerHandle, SpoolPage(), record);
        break;
    }
    ostrelinClean(set.ctx, set.spool, set.job);
    outcome.output = spooler.job;
    return outcome;
  }
};

TEST_F(StreamFaults, EveryStreamOperationThatFailsDoesNoHarmOrEndsTheJobWithOneMessage) {
  const Session sessions[] = {Session::kSpool, Session::kNamedFile, Session::kSeries, Session::kCaptureReplay,
                              Session::kRendering};
  struct Fault {
    FailingFiles::StreamOp op;
    bool shortened;
  };
  const Fault faults[] = {{FailingFiles::kWrite, false}, {FailingFiles::kWrite, true},
                          {FailingFiles::kRead, false},  {FailingFiles::kRead, true},
                          {FailingFiles::kSeek, false},  {FailingFiles::kTell, false},
                          {FailingFiles::kClose, false}};
  // The spool page and the rendering job also with the estimating run beside the job run (its
  // flushes planned on a helper thread too): a fault may then fall in either run.
  const int64_t besideDefault = estimateBesideBytes.load();
  struct PutBack {
    int64_t bytes;
    ~PutBack() { estimateBesideBytes = bytes; }
  } putBack{besideDefault};
  for (const bool beside : {false, true}) {
    estimateBesideBytes = beside ? 0 : besideDefault;
    for (Session session : sessions) {
      if (beside && session != Session::kSpool && session != Session::kRendering) continue;
      Bytes healthy;
      int operations[FailingFiles::kStreamOpKinds] = {};
      {
        FailingFiles files;
        CapturedMessages messages;
        RecordSet set;
        healthy = Run(session, set).output;
        ASSERT_TRUE(messages.texts.empty()) << Name(session);
        ASSERT_TRUE(EndsWithJobEnd(healthy)) << Name(session);
        std::copy(std::begin(files.streamOps), std::end(files.streamOps), operations);
      }
      ASSERT_GT(operations[FailingFiles::kWrite], 0) << Name(session);
      ASSERT_GT(operations[FailingFiles::kRead], 0) << Name(session);
      for (const Fault& fault : faults) {
        for (int n = 0; n < operations[fault.op]; ++n) {
          const std::string where = std::string(Name(session)) + (beside ? " (estimate beside)" : "") + ", " +
                                    Name(fault.op, fault.shortened) + " " + std::to_string(n);
          RecordSet set;
          {
            FailingFiles files;
            CapturedMessages messages;
            FailingMemory memory(SIZE_MAX);
            files.faultOp = fault.op;
            files.faultAt = n;
            files.faultShort = fault.shortened;
            const Outcome outcome = Run(session, set);
            // The operation counts of a session do not depend on anything but the faults.
            ASSERT_GT(files.streamOps[fault.op], n) << where;
            if (messages.texts.empty()) {
              EXPECT_EQ(outcome.output, healthy) << where << ": a fault that changed the job went unreported";
            } else {
              EXPECT_EQ(messages.texts.size(), 1u)
                  << where << ": " << messages.texts[0] << ", " << messages.texts.back();
              // A named file whose close fails keeps what reached it: its job is reported as failed.
              if (session != Session::kNamedFile || fault.op != FailingFiles::kClose) {
                EXPECT_NE(outcome.output, healthy)
                    << where << ": " << messages.texts[0] << " for a whole job";
              }
              if (outcome.printerAborts) {
                EXPECT_TRUE(outcome.output.empty()) << where << ": " << messages.texts[0];
              }
            }
            EXPECT_EQ(set.ctx->jobOpenFlag, 0) << where;
            if (!outcome.printerAborts) {
              EXPECT_EQ(set.job->outputSink, nullptr) << where;  // the engine's own sink is closed
            }
            EXPECT_EQ(memory.outstanding, 0) << where;
            ExpectNothingLeft(where);
          }
          ExpectRecordsServeTheNextJob(set, session != Session::kRendering, where);
        }
      }
    }
  }
}

}  // namespace
}  // namespace ostrelin::test
