// The spool road: chunks, page ends, series, output to a file, capture and replay, the abort path.
#include "engine/spool_intake.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/plot_file.h"
#include "engine/scratch.h"
#include "engine/settings_layout.h"
#include "ostrelin/ostrelin.h"
#include "support/fakes.h"
#include "support/test_support.h"

namespace ostrelin::test {
namespace {

namespace s = settings;

const std::string kPage = "IN;SP1;PU0,0;PD1000,0,1000,1000;PU;PG;";

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<uint8_t> Closing() {
  std::vector<uint8_t> bytes = Record("AI", 0);
  const auto jf = Record("JF", 0);
  bytes.insert(bytes.end(), jf.begin(), jf.end());
  return bytes;
}

bool EndsWith(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& tail) {
  return bytes.size() >= tail.size() && std::equal(tail.begin(), tail.end(), bytes.end() - tail.size());
}

size_t Count(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& part) {
  size_t count = 0;
  for (size_t at = Find(bytes, part); at != std::string::npos; at = Find(bytes, part, at + 1)) ++count;
  return count;
}

class SpoolRoad : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    settings_ = DefaultSettings();
    for (int c = 0; c < 8; ++c) SetU16(settings_, s::ClassBlock(c) + s::kClassColourMode, 4);
  }
  void TearDown() override {
    // A test may end with a job still open, as the one waiting after "PG1;" does; aborting it
    // here, before the base teardown checks the scratch directory, keeps one test's spool buffer
    // or scratch files from being counted against it.
    if (set_.ctx->jobOpenFlag != 0) AbortSpoolJob(*set_.ctx, *set_.spool, *set_.job, spooler_.printerHandle);
    ScratchDirTest::TearDown();
  }
  void Send(const std::string& text) { Send(Bytes(text)); }
  // Every Send goes through the same spooler and record set, so a job opened by one chunk goes on
  // in the next; finished jobs pile up in spooler_.job.
  void Send(const std::vector<uint8_t>& chunk) {
    debut(spooler_.printerHandle, chunk.data(), static_cast<uint32_t>(chunk.size()), settings_.data(),
          set_.spool, set_.ctx, set_.job);
  }

  // The job that data makes alone, on fresh records.
  std::vector<uint8_t> JobOf(const std::vector<uint8_t>& data) {
    // JobOf uses fresh records and its own spooler, so the bytes it returns are free of whatever
    // the fixture's records hold; tests compare spooler_.job against it.
    RecordSet set;
    MemorySpooler spooler;
    debut(spooler.printerHandle, data.data(), static_cast<uint32_t>(data.size()), settings_.data(), set.spool,
          set.ctx, set.job);
    return spooler.job;
  }

  MemorySpooler spooler_;
  CapturedMessages messages_;
  RecordSet set_;
  std::vector<uint8_t> settings_;
};

TEST_F(SpoolRoad, APageEndAtTheEndOfAChunkClosesTheJobInThatCall) {
  Send(kPage);
  EXPECT_EQ(set_.ctx->jobOpenFlag, 0);
  EXPECT_TRUE(messages_.texts.empty());
  // The job stream opens with the eight bytes "!LA 192;". With output to a file it is preceded by
  // "!LB 1;" instead, as the file tests check.
  EXPECT_EQ(std::string(spooler_.job.begin(), spooler_.job.begin() + 8), "!LA 192;");
  EXPECT_NE(Find(spooler_.job, Record("PD", 0)), std::string::npos);
  EXPECT_TRUE(EndsWith(spooler_.job, Record("JF", 0)));
  // On the spooler road the estimate is handed to the spooler under "TempsEstime". The file road
  // leaves it out (checked below).
  EXPECT_EQ(spooler_.data.count("TempsEstime"), 1u);
  EXPECT_EQ(set_.spool->spoolBuffer, nullptr);
  EXPECT_EQ(set_.ctx->plotFile, nullptr);
}

TEST_F(SpoolRoad, APageEndFollowedByPaddingEndsThePageInThatCall) {
  // What programs and spoolers leave after the page end: line breaks, blanks, Ctrl-Z, NUL padding.
  const std::string page = "IN;SP1;PU0,0;PD1000,0,1000,1000;PU;";
  // "pG;" and "Pg;" show that the page end is matched in any letter case. The last two tails show
  // that trailing bytes that form no command do not keep the job open.
  const std::string tails[] = {
      "PG;\n", "PG;\r\n",      "PG; \t\r\n", std::string("PG;\x1a"), std::string("PG;\r\n\0\0\0", 8), "pG;\n",
      "Pg;",   "PG; \x83\x1a", "PG;12,3;"};  // stray bytes without a command end no less
  for (const std::string& tail : tails) {
    spooler_.job.clear();
    Send(page + tail);
    EXPECT_EQ(set_.ctx->jobOpenFlag, 0) << tail;
    EXPECT_EQ(Count(spooler_.job, Bytes("!LA 192;")), 1u) << tail;
    EXPECT_TRUE(EndsWith(spooler_.job, Record("JF", 0))) << tail;
  }
  EXPECT_TRUE(messages_.texts.empty());
  // Not a page end: the job waits for more.
  spooler_.job.clear();
  // "PG1;" carries an argument, so it is not taken for a page end: the job stays open and nothing
  // is handed to the spooler.
  Send(page + "PG1;\n");
  EXPECT_EQ(set_.ctx->jobOpenFlag, 1);
  EXPECT_TRUE(spooler_.job.empty());
}

TEST_F(SpoolRoad, LowerCasePageEndAndPageSplitAcrossChunks) {
  Send("in;sp1;pu0,0;");
  Send("pd500,500;");
  EXPECT_TRUE(spooler_.job.empty());
  Send("pu;pg;");
  EXPECT_EQ(set_.ctx->jobOpenFlag, 0);
  EXPECT_NE(Find(spooler_.job, Record("PD", 0)), std::string::npos);
}

TEST_F(SpoolRoad, EveryPageOfTheDataBecomesAJobWhateverTheChunks) {
  const std::string first = "IN;SP1;PU0,0;PD1000,0;PU;PG;";
  const std::string second = "IN;SP1;PU0,0;PD0,2000;PU;PG;\r\n";
  const std::vector<uint8_t> data = Bytes(first + second + first);
  // The chunk sizes are the whole data, one byte, seven bytes, exactly one page, and one page plus
  // three. The last cuts the second page three bytes in, so page ends and commands land across
  // chunk boundaries.
  for (const size_t chunk : {data.size(), size_t{1}, size_t{7}, first.size(), first.size() + 3}) {
    RecordSet set;
    MemorySpooler spooler;
    for (size_t at = 0; at < data.size(); at += chunk) {
      // The last chunk takes only what is left, e.g. seven-byte chunks leave data.size() % 7 bytes
      // for the final call.
      const auto size = static_cast<uint32_t>(std::min(chunk, data.size() - at));
      debut(spooler.printerHandle, data.data() + at, size, settings_.data(), set.spool, set.ctx, set.job);
    }
    EXPECT_EQ(set.ctx->jobOpenFlag, 0) << chunk;
    EXPECT_EQ(Count(spooler.job, Bytes("!LA 192;")), 3u) << chunk;
    EXPECT_EQ(Count(spooler.job, Record("JF", 0)), 3u) << chunk;
    // Each job holds its own page: the first and the last draw along x, the second along y.
    const std::vector<uint8_t> once = JobOf(Bytes(first));
    const std::vector<uint8_t> twice = JobOf(Bytes(second));
    std::vector<uint8_t> expected = once;
    expected.insert(expected.end(), twice.begin(), twice.end());
    expected.insert(expected.end(), once.begin(), once.end());
    // The stream must equal the three jobs made alone, laid end to end, so no state from one page
    // leaks into the next.
    EXPECT_EQ(spooler.job, expected) << chunk;
  }
  EXPECT_TRUE(messages_.texts.empty());
}

TEST_F(SpoolRoad, PagesOfOneCallFollowEachOtherInTheNamedFile) {
  const std::string path = dir_ + "-pages.job";
  SetU16(settings_, s::kOutputToFile, 1);
  // The file name is written as 16-bit units, one per character, and i == path.size() writes the
  // terminating zero unit. Each unit is the character's byte value.
  for (size_t i = 0; i <= path.size(); ++i) {
    SetU16(settings_, s::kOutputFileName + 2 * i, i < path.size() ? static_cast<uint8_t>(path[i]) : 0);
  }
  const auto fileOf = [&](const std::string& text) {
    RecordSet set;
    // A null printer handle: with output to a file the job is written to the named file, and the
    // test expects no sink left open afterwards.
    debut(nullptr, reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()),
          settings_.data(), set.spool, set.ctx, set.job);
    EXPECT_EQ(set.ctx->jobOpenFlag, 0);
    EXPECT_EQ(set.job->outputSink, nullptr);
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
  };
  const std::vector<uint8_t> one = fileOf(kPage);
  // Two pages in one call give two jobs, each opening with "!LB 1;!LA 192;". The file must begin
  // with exactly the one-page file, so the second job is appended, not written over the first.
  const std::vector<uint8_t> two = fileOf(kPage + "IN;SP1;PU0,0;PD1,1;PG;");
  std::remove(path.c_str());
  ASSERT_GT(one.size(), 14u);
  EXPECT_EQ(Count(two, Bytes("!LB 1;!LA 192;")), 2u);
  EXPECT_EQ(std::vector<uint8_t>(two.begin(), two.begin() + static_cast<ptrdiff_t>(one.size())), one);
  EXPECT_TRUE(EndsWith(two, Record("JF", 0)));
}

TEST_F(SpoolRoad, LargeJobsAreProcessedInRoundsAndClosedAtThePageEnd) {
  // About 12,000,000 bytes of moves in 64 KiB chunks, then the page end.
  std::string body;
  while (body.size() < 12000000) body += "PA1000,2000;PA3000,4000;";
  const std::vector<uint8_t> data = Bytes("IN;SP1;PD;" + body + "PU;PG;");
  for (size_t at = 0; at < data.size(); at += 65536) {
    const size_t size = std::min<size_t>(65536, data.size() - at);
    debut(spooler_.printerHandle, data.data() + at, static_cast<uint32_t>(size), settings_.data(), set_.spool,
          set_.ctx, set_.job);
    // The page end arrives only in the last chunk, so a job closed before it would mean intake
    // took something else for a page end.
    ASSERT_TRUE(set_.ctx->jobOpenFlag != 0 || at + size == data.size()) << "closed early at " << at;
    if (set_.ctx->jobOpenFlag != 0) {
      // Processed in rounds: what stays pending never reaches the threshold plus one chunk.
      ASSERT_LT(set_.spool->dataEnd - set_.spool->readPos, static_cast<ptrdiff_t>(kProcessThreshold + 65536));
    }
  }
  EXPECT_EQ(set_.ctx->jobOpenFlag, 0);
  EXPECT_TRUE(messages_.texts.empty());
  EXPECT_TRUE(EndsWith(spooler_.job, Record("JF", 0)));
}

// About 11,000,000 bytes in one call, more than the spool buffer takes at once. Intake must still
// read it all and close the job at the page end.
TEST_F(SpoolRoad, AChunkLongerThanTheBufferTakesIsTakenInPieces) {
  std::string body;
  while (body.size() < 11000000) body += "PA1000,2000;PA3000,4000;";
  Send("IN;SP1;PD;" + body + "PU;PG;");
  EXPECT_EQ(set_.ctx->jobOpenFlag, 0);
  EXPECT_TRUE(messages_.texts.empty());
  EXPECT_TRUE(EndsWith(spooler_.job, Record("JF", 0)));
}

TEST_F(SpoolRoad, ASyntaxErrorEndsThroughTheAbortPathAndTheNextChunkStartsAfresh) {
  // "1e3" makes PA fail with "Syntax 2 error". The job is aborted, so the spooler keeps nothing
  // and the spool buffer is given back.
  Send("IN;SP1;PD100,100;PA1e3,0;PG;");
  EXPECT_EQ(messages_.texts, std::vector<std::string>{"Syntax 2 error"});
  EXPECT_EQ(set_.ctx->jobOpenFlag, 0);
  EXPECT_TRUE(spooler_.job.empty());  // the printer's job was aborted
  EXPECT_EQ(set_.spool->spoolBuffer, nullptr);
  messages_.texts.clear();
  Send(kPage);
  EXPECT_TRUE(messages_.texts.empty());
  EXPECT_TRUE(EndsWith(spooler_.job, Record("JF", 0)));
}

TEST_F(SpoolRoad, TheAbortPathEndsTheStreamAndReportsAFailedAbort) {
  // With the spooler's abort failing, a second message, "Spooler error", follows. The stream is
  // ended with the AI and JF records rather than left open.
  spooler_.failAbort = true;
  Send("IN;SP1;PD100,100;PA1e3,0;PG;");
  EXPECT_EQ(messages_.texts, (std::vector<std::string>{"Syntax 2 error", "Spooler error"}));
  EXPECT_TRUE(EndsWith(spooler_.job, Closing()));
}

TEST_F(SpoolRoad, ASpoolBufferThatCannotBeHadIsAMemoryError) {
  // With FailingMemory set for kSpoolBufferBytes, the test expects "Memory error", no open job,
  // and no allocation made through it left outstanding.
  FailingMemory memory(kSpoolBufferBytes);
  Send(kPage);
  EXPECT_EQ(messages_.texts, std::vector<std::string>{"Memory error"});
  EXPECT_EQ(set_.ctx->jobOpenFlag, 0);
  EXPECT_EQ(memory.outstanding, 0);
}

// Two separate calls each write the named file. It ends up holding one job that begins at the file
// start, and nothing goes to the spooler.
TEST_F(SpoolRoad, OutputToAFileHoldsTheLastJobAfterTheFileStart) {
  const std::string path = dir_ + "-out.job";
  SetU16(settings_, s::kOutputToFile, 1);
  for (size_t i = 0; i <= path.size(); ++i) {
    SetU16(settings_, s::kOutputFileName + 2 * i, i < path.size() ? static_cast<uint8_t>(path[i]) : 0);
  }
  Send(kPage);
  Send("IN;SP1;PU0,0;PD1,1;PG;");
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  std::remove(path.c_str());
  ASSERT_GT(bytes.size(), 14u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 14), "!LB 1;!LA 192;");
  EXPECT_TRUE(EndsWith(bytes, Record("JF", 0)));
  EXPECT_TRUE(spooler_.job.empty());
  EXPECT_EQ(spooler_.data.count("TempsEstime"), 0u);
  EXPECT_EQ(set_.job->outputSink, nullptr);
}

TEST_F(SpoolRoad, ANamedFileThatFailsAtItsCloseFailsTheJob) {
  // /dev/full takes buffered writes and refuses them when the buffer goes out at the close: a small
  // job that seems written must still be reported.
  if (std::FILE* probe = std::fopen("/dev/full", "wb")) {
    std::fclose(probe);
  } else {
    GTEST_SKIP() << "no /dev/full here";
  }
  const std::string path = "/dev/full";
  SetU16(settings_, s::kOutputToFile, 1);
  for (size_t i = 0; i <= path.size(); ++i) {
    SetU16(settings_, s::kOutputFileName + 2 * i, i < path.size() ? static_cast<uint8_t>(path[i]) : 0);
  }
  Send(kPage);
  EXPECT_EQ(messages_.texts, std::vector<std::string>{"Write file error"});
  // The failure is kept in lastError as well as shown as a message.
  EXPECT_NE(set_.ctx->lastError, 0);
  EXPECT_EQ(set_.ctx->jobOpenFlag, 0);
  EXPECT_EQ(set_.job->outputSink, nullptr);
}

TEST_F(SpoolRoad, AnOutputFileThatCannotBeOpenedEndsTheJob) {
  SetU16(settings_, s::kOutputToFile, 1);
  // The parent directories do not exist, so the file cannot be created and the job ends with
  // "Create file error".
  const std::string path = dir_ + "/no/such/dir/out.job";
  for (size_t i = 0; i <= path.size(); ++i) {
    SetU16(settings_, s::kOutputFileName + 2 * i, i < path.size() ? static_cast<uint8_t>(path[i]) : 0);
  }
  Send(kPage);
  EXPECT_EQ(messages_.texts, std::vector<std::string>{"Create file error"});
  EXPECT_EQ(set_.ctx->jobOpenFlag, 0);
  // A name without its terminator within 260 units is refused the same way.
  messages_.texts.clear();
  // Every unit of the name field is 'a', so no terminator is found anywhere within it.
  for (size_t i = 0; i < s::kOutputFileNameUnits; ++i) SetU16(settings_, s::kOutputFileName + 2 * i, 'a');
  Send(kPage);
  EXPECT_EQ(messages_.texts, std::vector<std::string>{"Create file error"});
}

TEST_F(SpoolRoad, ASeriesGathersItsJobsAndSendsThemWithTheHeader) {
  SetU16(settings_, s::kFlagWord, s::kFlagSeries);
  // Only the start of the chunk is matched against kSeriesStart; the text after it is not taken as
  // data.
  Send(std::string(kSeriesStart) + "ignored rest of the chunk");
  EXPECT_EQ(set_.job->seriesFlag, 1);
  Send(kPage);
  Send(kPage);
  EXPECT_TRUE(spooler_.job.empty());  // nothing reaches the printer before the series ends
  Send(kSeriesEnd);
  EXPECT_EQ(set_.job->seriesFlag, 0);
  EXPECT_EQ(set_.job->outputSink, nullptr);
  // 38 bytes are the six of "!RA32;" and a 32-byte header. The first job's "!LA 192;" follows at
  // offset 38.
  ASSERT_GT(spooler_.job.size(), 38u);
  EXPECT_EQ(std::string(spooler_.job.begin(), spooler_.job.begin() + 6), "!RA32;");
  const std::vector<uint8_t> header(spooler_.job.begin() + 6, spooler_.job.begin() + 38);
  const std::vector<uint8_t> expected = {0, 0, 1, 4, 0, 0, 0xEA, 0x60, 0, 0, 0x75, 0x30, 0, 0, 0, 2,
                                         0, 0, 0, 2, 5, 0, 6,    0,    0, 0, 0,    0,    0, 0, 0, 2};
  EXPECT_EQ(header, expected);  // model 260, 600 x 300 mm, two pages twice, 05000600, 0, 2
  EXPECT_EQ(std::string(spooler_.job.begin() + 38, spooler_.job.begin() + 46), "!LA 192;");
  EXPECT_EQ(spooler_.data.count("TempsEstime"), 0u);
}

// Data that end with a "PG;" the interpreter reads as something else (here SM's symbol and an unknown
// command "G") are no page: the series counts the one page the document holds.
TEST_F(SpoolRoad, APageEndInsideACommandIsNoPageOfTheSeries) {
  SetU16(settings_, s::kFlagWord, s::kFlagSeries);
  Send(kSeriesStart);
  // "SMPG;" ends with "PG;" but is read as SM and another command, so the job stays open and
  // pageCounter stays 0.
  Send("IN;SP1;PU0,0;SMPG;");
  EXPECT_EQ(set_.ctx->jobOpenFlag, 1);
  EXPECT_EQ(set_.ctx->pageCounter, 0);
  Send("PD10,10;PG;");
  EXPECT_EQ(set_.ctx->jobOpenFlag, 0);
  Send(kSeriesEnd);
  ASSERT_GT(spooler_.job.size(), 38u);
  // Stream offsets 18 to 26 are header bytes 12 to 20, the same field that reads 2 and 2 in the
  // two-page series above. Here each must read 1.
  const std::vector<uint8_t> pages(spooler_.job.begin() + 18, spooler_.job.begin() + 26);
  EXPECT_EQ(pages, (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_TRUE(messages_.texts.empty());
}

TEST_F(SpoolRoad, SeriesEscapesWithoutTheSeriesBitOrWithoutASeriesDoNothing) {
  // Without the series bit the start escape sets no series, and the end escape, with no series
  // open, hands nothing to the spooler.
  Send(kSeriesStart);
  EXPECT_EQ(set_.job->seriesFlag, 0);
  Send(kSeriesEnd);
  EXPECT_TRUE(spooler_.job.empty());
  // A chunk shorter than the escape is ordinary data and opens a job.
  Send("StartDoc_DebutSerie");  // shorter than the escape: an ordinary chunk
  EXPECT_EQ(set_.ctx->jobOpenFlag, 1);
}

TEST_F(SpoolRoad, ASeriesEndWithAJobStillOpenAbortsThatJobInsideTheSeries) {
  SetU16(settings_, s::kFlagWord, s::kFlagSeries);
  Send(kSeriesStart);
  Send("IN;SP1;PD10,10;");
  // Ending the series while a job is open aborts that job inside the series stream, which then
  // ends with the AI and JF records.
  Send(kSeriesEnd);
  EXPECT_EQ(set_.ctx->jobOpenFlag, 0);
  EXPECT_TRUE(EndsWith(spooler_.job, Closing()));
}

TEST_F(SpoolRoad, ASeriesKeepsItsStreamWhenTheSettingsAskForAFile) {
  SetU16(settings_, s::kFlagWord, s::kFlagSeries);
  // The series is written to the spooler's stream even though the settings ask for output to a
  // file.
  SetU16(settings_, s::kOutputToFile, 1);
  Send(kSeriesStart);
  Send(kPage);
  Send(kSeriesEnd);
  EXPECT_EQ(std::string(spooler_.job.begin(), spooler_.job.begin() + 6), "!RA32;");
  EXPECT_TRUE(EndsWith(spooler_.job, Record("JF", 0)));
}

TEST_F(SpoolRoad, CaptureAndReplaceTheCoordinatesBeforeTheJobIsWritten) {
  Send("IN;SP1;");
  // passMode 1 makes the job capture its coordinates and hold back the output. At least two points
  // are expected, from PU0,0 and PD1000,0.
  set_.job->passMode = 1;
  Send("PU0,0;PD1000,0;PG;");
  EXPECT_EQ(set_.ctx->jobOpenFlag, 1);
  ASSERT_GE(set_.job->capturedCount, 2);
  EXPECT_TRUE(spooler_.job.empty());
  const int32_t count = set_.job->capturedCount;
  for (int32_t i = 0; i < count; ++i) {
    // The points are overwritten before replay, e.g. i = 0 becomes (100, 7) and i = 1 becomes
    // (200, 7).
    set_.job->captured[2 * i] = 100.0f * static_cast<float>(i + 1);
    set_.job->captured[2 * i + 1] = 7.0f;
  }
  // In passMode 2 the chunk itself is not read ("not used"). The held job is written from the
  // captured points, and the capture buffer is released.
  set_.job->passMode = 2;
  Send("not used");
  EXPECT_EQ(set_.ctx->jobOpenFlag, 0);
  EXPECT_EQ(set_.job->captured, nullptr);
  EXPECT_TRUE(EndsWith(spooler_.job, Record("JF", 0)));
  EXPECT_TRUE(messages_.texts.empty());
}

TEST_F(SpoolRoad, ThePageAfterAReplayedOneIsTakenInWhateverFailedBefore) {
  // The records have seen a failure. The page held after a captured one still becomes a job of its
  // own when the host replays, in the named file its page left open, which is then closed.
  const std::string path = dir_ + "-replay.job";
  SetU16(settings_, s::kOutputToFile, 1);
  for (size_t i = 0; i <= path.size(); ++i) {
    SetU16(settings_, s::kOutputFileName + 2 * i, i < path.size() ? static_cast<uint8_t>(path[i]) : 0);
  }
  // This page fails first, so the records have already seen a failure before the capture starts.
  Send("IN;SP1;PA1;PU;PG;");
  ASSERT_EQ(messages_.texts, std::vector<std::string>{"Syntax 2 error"});
  Send("IN;SP1;");
  set_.job->passMode = 1;
  // Two pages in one chunk: the first is captured, the second is held until the replay.
  Send("PU0,0;PD1000,0;PG;IN;SP1;PU0,0;PD0,1000;PU;PG;");
  ASSERT_EQ(set_.ctx->jobOpenFlag, 1);
  set_.job->passMode = 2;
  Send("not used");
  EXPECT_EQ(set_.ctx->jobOpenFlag, 0);
  EXPECT_EQ(set_.job->outputSink, nullptr);
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
  std::remove(path.c_str());
  // The file holds two jobs, the replayed page and the held one. The only message is the earlier
  // "Syntax 2 error".
  EXPECT_EQ(Count(file, Bytes("!LB 1;!LA 192;")), 2u);
  EXPECT_TRUE(EndsWith(file, Record("JF", 0)));
  EXPECT_EQ(messages_.texts.size(), 1u);
}

}  // namespace
}  // namespace ostrelin::test
