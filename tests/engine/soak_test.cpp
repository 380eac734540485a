// Resource hygiene over many jobs: 10,000 small jobs in a row through each road on one record set, as a
// long-running host makes them. Descriptors, memory (resident set after a warm-up) and the temporary
// directory must come back to where they were. Slow, so not in the default run: make soak runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/job_assembly.h"
#include "ostrelin/ostrelin.h"
#include "ostrelin/ostrelin_posix.h"
#include "support/fakes.h"
#include "support/sample_jobs.h"
#include "support/test_support.h"

namespace ostrelin::test {
namespace {

constexpr int kJobs = 10000;
constexpr int kWarmUpJobs = 500;
// Growth of the resident set allowed after the warm-up: the allocator's own bookkeeping, far below
// what one job holds (a 10 MB spool buffer, layers of several hundred kilobytes).
constexpr long kAllowedGrowthKib = 4096;

long ResidentKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class Soak : public ScratchDirTest {
 protected:
  // Runs job runs times; job returns the stream it made, which must be the same every time, and must
  // show exactly the messages given each time.
  template <class Job>
  void Run(const char* road, Job&& job, int runs = kJobs, const std::vector<std::string>& messages = {}) {
    const std::vector<std::string> descriptors = OpenDescriptors();
    const std::vector<uint8_t> first = job();
    ASSERT_TRUE(EndsWithJobEnd(first));
    long warm = 0;
    int differing = 0;
    int unexpectedMessages = 0;
    const int warmUp = std::min(kWarmUpJobs, runs / 5);
    for (int n = 0; n < runs; ++n) {
      if (n > 0 && job() != first && ++differing <= 3)
        ADD_FAILURE() << road << " job " << n << " differs from the first";
      if (messages_.texts != messages && ++unexpectedMessages <= 3) {
        ADD_FAILURE() << road << " job " << n << ": " << ::testing::PrintToString(messages_.texts);
      }
      messages_.texts.clear();
      if (n == warmUp) warm = ResidentKib();
    }
    const long final = ResidentKib();
    const std::vector<std::string> descriptorsAfter = OpenDescriptors();
    std::printf(
        "%s: %d runs; resident set %ld KiB after %d runs, %ld KiB at the end (%+ld KiB); "
        "%zu descriptors before, %zu after; %zu files left\n",
        road, runs, warm, warmUp, final, final - warm, descriptors.size(), descriptorsAfter.size(),
        LeftoverFiles().size());
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(unexpectedMessages, 0);
    EXPECT_LE(final - warm, kAllowedGrowthKib) << road;
    EXPECT_EQ(descriptorsAfter, descriptors) << road;
    EXPECT_TRUE(LeftoverFiles().empty()) << road;
  }
  CapturedMessages messages_;
};

TEST_F(Soak, DISABLED_TenThousandRenderingJobsOnOneRecordSet) {
  RecordSet set;
  const auto settings = SmallPlateSettings();
  Run("rendering", [&] { return RunRenderingJob(set, settings).stream; });
}

TEST_F(Soak, DISABLED_TenThousandSpoolJobsOnOneRecordSet) {
  RecordSet set;
  MemorySpooler spooler;
  const std::string page = SpoolPage();
  auto settings = SmallPlateSettings();
  Run("spool", [&] {
    spooler.job.clear();
    spooler.job.shrink_to_fit();
    SendChunk(set, spooler.printerHandle, page, settings);
    return spooler.job;
  });
}

// The same jobs with the estimating run planned on a second thread beside every job run.
TEST_F(Soak, DISABLED_TenThousandJobsOfEachRoadWithTheEstimateBesideTheJobRun) {
  struct Threshold {
    const int64_t kept = estimateBesideBytes.load();
    ~Threshold() { estimateBesideBytes = kept; }
  } restore;
  estimateBesideBytes = 0;
  RecordSet set;
  MemorySpooler spooler;
  const std::string page = SpoolPage();
  const auto settings = SmallPlateSettings();
  Run("rendering, estimate beside", [&] { return RunRenderingJob(set, settings).stream; });
  auto spoolSettings = SmallPlateSettings();
  Run("spool, estimate beside", [&] {
    spooler.job.clear();
    spooler.job.shrink_to_fit();
    SendChunk(set, spooler.printerHandle, page, spoolSettings);
    return spooler.job;
  });
}

TEST_F(Soak, DISABLED_TenThousandSpoolDocumentsEndedEveryWayThroughTheExports) {
  // A host of the POSIX spooler that ends its documents every way, on one record set: a page; a page
  // that fails part-way (its rest passed over) followed by a good one; a document without a page end
  // whose printer the host closes before going on with a new one; one ended by ostrelinClean. A
  // printer keeps only the jobs that were not aborted.
  RecordSet set;
  auto settings = SmallPlateSettings();
  const std::string page = SpoolPage();
  const std::string unterminated = "IN;SP1;PU0,0;PD500,500;";
  const std::string outputs[] = {dir_ + "-soak-a.out", dir_ + "-soak-b.out"};
  std::vector<uint8_t> made;
  const auto open = [&](int which) {
    return ostrelinPosixOpenPrinter("Soak", outputs[which].c_str(), nullptr);
  };
  // Closes the printer and keeps what its output holds.
  const auto close = [&](void* printer, int which) {
    EXPECT_EQ(ostrelinPosixClosePrinter(printer), 0);
    std::ifstream in(outputs[which], std::ios::binary);
    made.insert(made.end(), std::istreambuf_iterator<char>(in), {});
  };
  Run("spool documents",
      [&] {
        made.clear();
        void* printer = open(0);
        SendChunk(set, printer, page, settings);
        close(printer, 0);
        printer = open(0);
        SendChunk(set, printer, "IN;SP1;PA1;PU0,0;PD100,100;PG;" + page, settings);
        close(printer, 0);
        printer = open(0);
        SendChunk(set, printer, unterminated, settings);
        // The next printer is opened first, so that it cannot be given the address of the closed one.
        void* next = open(1);
        close(printer, 0);
        SendChunk(set, next, page, settings);
        close(next, 1);
        printer = open(0);
        SendChunk(set, printer, unterminated, settings);
        ostrelinClean(set.ctx, set.spool, set.job);
        close(printer, 0);
        return made;
      },
      kJobs / 4, {"Syntax 2 error"});
  // What the printers kept: the page three times, nothing of the aborted and unterminated jobs.
  ASSERT_EQ(made.size() % 3, 0u);
  const std::vector<uint8_t> one(made.begin(), made.begin() + static_cast<ptrdiff_t>(made.size() / 3));
  std::vector<uint8_t> three;
  for (int i = 0; i < 3; ++i) three.insert(three.end(), one.begin(), one.end());
  EXPECT_EQ(made, three);
  for (const std::string& path : outputs) std::remove(path.c_str());
}

}  // namespace
}  // namespace ostrelin::test
