// The release of a job's records: every record-held resource is freed or closed, and forgotten,
// whichever road left it.
#include "engine/job_release.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/raster/layer_io.h"
#include "engine/scratch.h"
#include "support/fakes.h"
#include "support/test_support.h"

namespace ostrelin::test {
namespace {

// Fixture whose helpers fill every field that a release must clear, then check each one
// afterwards.
class JobRelease : public ScratchDirTest {
 protected:
  // Gives the records one of every resource a job can hold, from the services a job takes them from.
  void HoldEverything(RecordSet& set, MemorySpooler& spooler) {
    Context& ctx = *set.ctx;
    Spool& spool = *set.spool;
    Job& job = *set.job;
    // Allocations go through platform::memory() so the test's FailingMemory counts them;
    // ReleaseJob must bring that count back to 0.
    spool.spoolBuffer = static_cast<uint8_t*>(platform::memory().Allocate(64, true));
    spool.readPos = spool.spoolBuffer;
    spool.dataEnd = spool.spoolBuffer + 64;
    ctx.plotFile = OpenScratchStream(ctx);
    ctx.printerDC = platform::spooler().CreatePrinterDC("Engraver");
    job.workRow = static_cast<uint8_t*>(platform::memory().Allocate(32, true));
    job.workRowBytes = 32;
    for (auto& layer : job.colourLayers) layer = CreateLayerFile(ctx);
    job.greyLayer = CreateLayerFile(ctx);
    // AllocateUnderlay sizes its buffer from these two fields, so they are set before it is
    // called.
    ctx.plateWidthHmm = 1000;
    ctx.engineResolution = 500;
    AllocateUnderlay(ctx);
    job.captured = static_cast<float*>(platform::memory().Allocate(16, true));
    job.capturedCount = 2;
    ctx.labelText = static_cast<uint8_t*>(platform::memory().Allocate(8, true));
    ctx.labelCapacity = 8;
    job.outputSink = OpenScratchStream(ctx);
    // Set so the test can see ReleaseJob clear it back to 0.
    ctx.jobOpenFlag = 1;
    // The one printer DC made above must be live; otherwise the later check that none remain would
    // prove nothing.
    ASSERT_EQ(spooler.liveDCs.size(), 1u);
  }

  void ExpectNothingHeld(const RecordSet& set, const MemorySpooler& spooler, const FailingMemory& memory) {
    EXPECT_EQ(set.spool->spoolBuffer, nullptr);
    EXPECT_EQ(set.spool->readPos, nullptr);
    EXPECT_EQ(set.ctx->plotFile, nullptr);
    EXPECT_EQ(set.ctx->printerDC, nullptr);
    EXPECT_EQ(set.job->workRow, nullptr);
    for (void* layer : set.job->colourLayers) EXPECT_EQ(layer, nullptr);
    EXPECT_EQ(set.job->greyLayer, nullptr);
    EXPECT_EQ(set.ctx->underlay, nullptr);
    EXPECT_EQ(set.job->captured, nullptr);
    EXPECT_EQ(set.job->capturedCount, 0);
    EXPECT_EQ(set.ctx->labelText, nullptr);
    EXPECT_EQ(set.ctx->jobOpenFlag, 0);
    EXPECT_TRUE(spooler.liveDCs.empty());
    EXPECT_EQ(memory.outstanding, 0);
  }
};

TEST_F(JobRelease, ReleasesEveryRecordHeldResourceAndClosesTheSinkOnlyWhenTold) {
  for (const SinkOnRelease sink : {SinkOnRelease::kClose, SinkOnRelease::kKeep}) {
    MemorySpooler spooler;
    // Created before HoldEverything so that every allocation made there is counted in its
    // outstanding total.
    FailingMemory memory(SIZE_MAX);
    RecordSet set;
    HoldEverything(set, spooler);
    // Kept so the kKeep pass can check that the sink pointer is left exactly as it was.
    void* const held = set.job->outputSink;
    EXPECT_TRUE(ReleaseJob(*set.ctx, *set.spool, *set.job, sink));
    ExpectNothingHeld(set, spooler, memory);
    if (sink == SinkOnRelease::kClose) {
      EXPECT_EQ(set.job->outputSink, nullptr);
    } else {
      EXPECT_EQ(set.job->outputSink, held);
      // With kKeep the sink stays open and is the caller's to close. Closing it here keeps the
      // scratch directory empty for the final check.
      CloseStreamField(&set.job->outputSink);
    }
    // A second release of released records finds nothing to free.
    EXPECT_TRUE(ReleaseJob(*set.ctx, *set.spool, *set.job, SinkOnRelease::kClose));
  }
  // Every scratch stream and layer file was closed on both passes, so no file is left behind.
  EXPECT_TRUE(LeftoverFiles().empty());
}

}  // namespace
}  // namespace ostrelin::test
