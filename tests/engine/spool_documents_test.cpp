// Spool documents as hosts end them: through the exports and the POSIX printers only. A document ends
// at its page end, when the host moves on to another printer handle, or at ostrelinClean; after a job
// that failed part-way the rest of its page is passed over; a message is shown once per job.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/job_budget.h"
#include "engine/settings_layout.h"
#include "ostrelin/ostrelin.h"
#include "ostrelin/ostrelin_posix.h"
#include "support/fakes.h"
#include "support/test_support.h"

namespace ostrelin::test {
namespace {

using Bytes = std::vector<uint8_t>;

const std::string kPageA = "IN;SP1;PU0,0;PD1000,0;PU;PG;";
const std::string kPageB = "IN;SP1;PU0,0;PD0,1000;PU;PG;";

class SpoolDocuments : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    settings_ = DefaultSettings();
    // Every class engraved, so that each page's strokes reach its job.
    for (int c = 0; c < 8; ++c) SetU16(settings_, settings::ClassBlock(c) + settings::kClassColourMode, 4);
  }
  void TearDown() override {
    ostrelinClean(set_.ctx, set_.spool, set_.job);
    for (const std::string& path : outputs_) std::remove(path.c_str());
    ScratchDirTest::TearDown();
  }
  // A printer of the POSIX spooler writing to a file of its own.
  void* Open(const std::string& name) {
    outputs_.push_back(dir_ + "-" + name + ".out");
    return ostrelinPosixOpenPrinter(name.c_str(), outputs_.back().c_str(), nullptr);
  }
  void Send(void* printer, const std::string& text) {
    debut(printer, reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()),
          settings_.data(), set_.spool, set_.ctx, set_.job);
  }
  static Bytes Output(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
  }
  // The bytes a page makes as the only document of fresh records, through a printer or (machine kind 5)
  // a file handle.
  Bytes Alone(const std::string& page, bool fileHandle = false) {
    RecordSet set;
    const std::string path = dir_ + "-alone.out";
    void* sink = fileHandle ? ostrelinPosixOpenFileHandle(path.c_str())
                            : ostrelinPosixOpenPrinter("alone", path.c_str(), nullptr);
    debut(sink, reinterpret_cast<const uint8_t*>(page.data()), static_cast<uint32_t>(page.size()),
          settings_.data(), set.spool, set.ctx, set.job);
    if (fileHandle) {
      ostrelinPosixCloseFileHandle(sink);
    } else {
      ostrelinPosixClosePrinter(sink);
    }
    ostrelinClean(set.ctx, set.spool, set.job);
    Bytes bytes = Output(path);
    std::remove(path.c_str());
    return bytes;
  }

  RecordSet set_;
  Bytes settings_;
  std::vector<std::string> outputs_;
  CapturedMessages messages_;
};

TEST_F(SpoolDocuments, AHostThatMovesOnEndsAnUnterminatedDocument) {
  // Documents without a page end on printers the host closes at once, each followed by a complete one
  // on a new handle: the open job never reaches a closed handle (ASan), nothing of it reaches the
  // next document, and nothing stays held (LeakSanitizer, the scratch directory).
  // (The next printer is opened before the first is closed, so that the two handles differ: a host
  // that closes a printer and gets the same handle value back for the next one cannot be told apart
  // from one going on, which is why hosts end such documents with ostrelinClean.)
  const Bytes b = Alone(kPageB);
  for (int document = 0; document < 1000; ++document) {
    void* first = Open("first");
    Send(first, "IN;SP1;PU0,0;PD500,500;");
    void* second = Open("second");
    ASSERT_EQ(ostrelinPosixClosePrinter(first), 0);
    Send(second, kPageB);
    ASSERT_EQ(ostrelinPosixClosePrinter(second), 0);
    ASSERT_EQ(set_.ctx->jobOpenFlag, 0) << document;
    const Bytes got = Output(outputs_.back());
    if (got != b) {
      size_t at = 0;
      while (at < got.size() && at < b.size() && got[at] == b[at]) ++at;
      ADD_FAILURE() << "document " << document << ": " << got.size() << " vs " << b.size()
                    << " bytes, first difference at " << at;
      return;
    }
    outputs_.clear();
  }
  EXPECT_EQ(set_.spool->spoolBuffer, nullptr);
  EXPECT_EQ(set_.ctx->plotFile, nullptr);
  EXPECT_TRUE(messages_.texts.empty());
}

TEST_F(SpoolDocuments, AHostThatMovesOnLeavesTheFileHandleItLeftAlone) {
  // A machine written through file handles (kind 5): after a document without a page end the host
  // goes on with a new handle. The old one may be closed already: nothing of the aborted job reaches
  // it (under ASan a write there is a use after free), and the next document is as it is alone.
  SetU16(settings_, settings::kMachineKind, 5);
  const Bytes b = Alone(kPageB, true);
  ASSERT_FALSE(b.empty());
  outputs_ = {dir_ + "-left.out", dir_ + "-next.out"};
  void* left = ostrelinPosixOpenFileHandle(outputs_[0].c_str());
  Send(left, "IN;SP1;PU0,0;PD500,500;");
  void* next = ostrelinPosixOpenFileHandle(outputs_[1].c_str());
  Send(next, kPageB);
  ASSERT_EQ(ostrelinPosixCloseFileHandle(left), 0);
  ASSERT_EQ(ostrelinPosixCloseFileHandle(next), 0);
  EXPECT_EQ(set_.ctx->jobOpenFlag, 0);
  EXPECT_TRUE(Output(outputs_[0]).empty());
  EXPECT_EQ(Output(outputs_[1]), b);
  EXPECT_TRUE(messages_.texts.empty());
}

TEST_F(SpoolDocuments, CleanEndsTheOpenJobOnThePrinterTheHostStillHolds) {
  void* printer = Open("printer");
  Send(printer, kPageA);
  const Bytes done = Output(outputs_.back());
  Send(printer, "IN;SP1;PU0,0;PD500,500;");  // no page end
  ASSERT_EQ(set_.ctx->jobOpenFlag, 1);
  EXPECT_EQ(ostrelinClean(set_.ctx, set_.spool, set_.job), 0);
  EXPECT_EQ(set_.ctx->jobOpenFlag, 0);
  EXPECT_EQ(set_.spool->spoolBuffer, nullptr);
  ASSERT_EQ(ostrelinPosixClosePrinter(printer), 0);
  // The aborted job is cut back by the printer: the output holds the finished job only.
  EXPECT_EQ(Output(outputs_.back()), done);
  // The records serve the next document.
  void* next = Open("next");
  Send(next, kPageB);
  ostrelinPosixClosePrinter(next);
  EXPECT_EQ(Output(outputs_.back()), Alone(kPageB));
}

TEST_F(SpoolDocuments, TheRestOfAnAbortedPageIsPassedOverUpToItsPageEnd) {
  // A label longer than the threshold fails the job; the label's text, in later chunks, must not be
  // read as commands ("PD" in it would draw). What follows the page end is the next job.
  void* printer = Open("printer");
  const std::string label = "IN;SP1;PU0,0;LB" + std::string(5100000, 'x');
  Send(printer, label);
  ASSERT_FALSE(messages_.texts.empty());
  messages_.texts.clear();
  for (int i = 0; i < 3; ++i) Send(printer, "PU0,0;PD4000,4000;PD0,4000;" + std::string(100, 'y'));
  Send(printer, "PD9,9\x03;PU;P");  // the page end split between chunks
  Send(printer, "G;\r\n" + kPageB);
  ostrelinPosixClosePrinter(printer);
  EXPECT_TRUE(messages_.texts.empty());
  EXPECT_EQ(Output(outputs_.back()), Alone(kPageB));
}

TEST_F(SpoolDocuments, PaddingInAChunkOfItsOwnAfterAPageEndStartsNoJob) {
  // Line breaks, Ctrl-Z or NUL sent apart after the last page end: no job is left open, so ending the
  // document aborts nothing, and the printer keeps the page.
  void* printer = Open("printer");
  Send(printer, kPageA);
  for (const std::string& padding : {std::string("\r\n"), std::string("\x1a"), std::string(3, '\0')}) {
    Send(printer, padding);
    EXPECT_EQ(set_.ctx->jobOpenFlag, 0);
  }
  EXPECT_EQ(ostrelinClean(set_.ctx, set_.spool, set_.job), 0);
  ASSERT_EQ(ostrelinPosixClosePrinter(printer), 0);
  EXPECT_EQ(Output(outputs_.back()), Alone(kPageA));
}

TEST_F(SpoolDocuments, AFailedPageDoesNotTakeThePagesAfterItWithIt) {
  // One chunk: a page with a syntax error, then two good pages.
  void* printer = Open("printer");
  Send(printer, "IN;SP1;PA1;PU;PG;" + kPageA + kPageB);
  ostrelinPosixClosePrinter(printer);
  EXPECT_EQ(messages_.texts, std::vector<std::string>{"Syntax 2 error"});
  Bytes expected = Alone(kPageA);
  const Bytes b = Alone(kPageB);
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(Output(outputs_.back()), expected);
}

TEST_F(SpoolDocuments, AMessageIsShownOncePerJob) {
  std::string page = "IN;";
  for (int i = 0; i < 10000; ++i) page += "SP999;";
  page += "PG;";
  void* printer = Open("printer");
  CapturedTrace trace;
  Send(printer, page);
  Send(printer, page);
  ostrelinPosixClosePrinter(printer);
  EXPECT_EQ(messages_.texts, (std::vector<std::string>{"Syntax error", "Syntax error"}));
  ASSERT_FALSE(trace.texts.empty());
  EXPECT_NE(trace.texts.back().find("9999 repeats"), std::string::npos) << trace.texts.back();
}

TEST(JobBudget, SixtyFourMebibytesOrTenThousandBytesPerInputByteWithinTheRoomUnlessTheHostSetsOne) {
  struct Case {
    int64_t input, hostBudget, room, written;
    bool within;
  };
  constexpr int64_t kMiB = int64_t{1} << 20;
  const Case cases[] = {
      {0, 0, 0, int64_t{1} << 40, true},  // the rendering road: no budget
      {0, 0, 1000, 1001, true},           // nor a bound from the disk
      {1628, 0, 0, 64 * kMiB, true},
      {1628, 0, 0, 64 * kMiB + 1, false},
      {10000, 0, 0, 100000000, true},
      {10000, 0, 0, 100000001, false},
      {1628, 1000, 0, 1000, true},
      {1628, 1000, 0, 1001, false},
      {1628, 200 * kMiB, 0, 200 * kMiB, true},
      // The room of the scratch directory lowers the engine's bound, never raises it, and leaves the
      // host's own budget alone.
      {1628, 0, 5000, 5000, true},
      {1628, 0, 5000, 5001, false},
      {10000, 0, 80 * kMiB, 80 * kMiB, true},
      {10000, 0, 80 * kMiB, 80 * kMiB + 1, false},
      {10000, 0, 200 * kMiB, 100000000, true},
      {10000, 0, 200 * kMiB, 100000001, false},
      {1628, 200 * kMiB, 5000, 200 * kMiB, true},
  };
  for (const Case& c : cases) {
    RecordSet set;
    set.ctx->spoolInputBytes = c.input;
    set.ctx->spoolBudgetBytes = c.hostBudget;
    set.ctx->spoolRoomBytes = c.room;
    set.ctx->spoolWrittenBytes = c.written - 1;
    EXPECT_EQ(SpendBudget(*set.ctx, 1), c.within)
        << c.input << " " << c.hostBudget << " " << c.room << " " << c.written;
  }
}

TEST(JobBudget, TheRoomIsTheFreeSpaceLessFivePercentOfItAtMost256Mebibytes) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  struct Case {
    bool known;
    uint64_t freeBytes;
    int64_t room;
  };
  const Case cases[] = {
      {false, 1000, 0},  // not known: no bound from the disk
      {true, 0, 0},
      {true, 19, 19},
      {true, 20, 19},
      {true, 1000000, 950000},
      {true, 5 * kGiB, static_cast<int64_t>(5 * kGiB - 256 * kMiB)},  // where the two reserves meet
      {true, 100 * kGiB, static_cast<int64_t>(100 * kGiB - 256 * kMiB)},
      {true, UINT64_MAX, INT64_MAX},
  };
  for (const Case& c : cases) {
    FakeDiskSpace disk(c.freeBytes);
    disk.known = c.known;
    EXPECT_EQ(ScratchRoomBytes(), c.room) << c.known << " " << c.freeBytes;
    EXPECT_EQ(disk.queries, 1);
  }
}

TEST(JobBudget, TheNativeServiceKnowsTheFreeSpaceOfTheScratchDirectory) {
  uint64_t freeBytes = 0;
  ASSERT_TRUE(platform::NativeDiskSpace().FreeTemporaryBytes(&freeBytes));
  EXPECT_GT(freeBytes, 0u);
}

TEST_F(SpoolDocuments, AJobBeyondItsBudgetEndsThroughTheAbortPath) {
  // Arcs of a hundred turns in 0.5 degree chords: a few dozen bytes of HPGL that make megabytes of
  // plot command file and job stream. Under a budget the job ends before it fills the disk, with the
  // plot command file's or the stream's message; with room it is engraved.
  const std::string page = "IN;SP1;PU1000,1000;PD;AA0,0,36000,0.5;AA0,0,36000,0.5;PU;PG;";
  struct Case {
    int64_t budget;
    const char* message;
  };
  for (const Case& c :
       {Case{100000, "Temporary file error"}, Case{1500000, "Write file error"}, Case{0, nullptr}}) {
    RecordSet set;
    set.job->budgetBytes = c.budget;
    const std::string path = dir_ + "-budget.out";
    void* printer = ostrelinPosixOpenPrinter("budget", path.c_str(), nullptr);
    messages_.texts.clear();
    debut(printer, reinterpret_cast<const uint8_t*>(page.data()), static_cast<uint32_t>(page.size()),
          settings_.data(), set.spool, set.ctx, set.job);
    ostrelinPosixClosePrinter(printer);
    ostrelinClean(set.ctx, set.spool, set.job);
    const Bytes output = Output(path);
    std::remove(path.c_str());
    EXPECT_EQ(set.ctx->jobOpenFlag, 0);
    if (c.message == nullptr) {
      EXPECT_TRUE(messages_.texts.empty());
      EXPECT_GT(output.size(), 800000u);
    } else {
      EXPECT_EQ(messages_.texts, std::vector<std::string>{c.message}) << c.budget;
      EXPECT_TRUE(output.empty()) << c.budget;  // the printer's job was aborted
    }
  }
}

// A disk with little free space ends a job that would fill it through the abort path with the message
// of the file that outgrew the room: nothing reaches the printer and no scratch file is left (the
// fixture checks the directory). The host's own budget is its word: the disk is then not asked.
TEST_F(SpoolDocuments, AJobBeyondTheRoomOfTheScratchDirectoryEndsThroughTheAbortPath) {
  const std::string page = "IN;SP1;PU1000,1000;PD;AA0,0,36000,0.5;AA0,0,36000,0.5;PU;PG;";
  struct Case {
    bool known;
    uint64_t freeBytes;
    int64_t hostBudget;
    const char* message;
    int queries;
  };
  for (const Case& c :
       {Case{true, 100000, 0, "Temporary file error", 1}, Case{true, 1600000, 0, "Write file error", 1},
        // No free space at all bounds nothing: the writes themselves fail on such a disk.
        Case{true, 0, 0, nullptr, 1}, Case{false, 100000, 0, nullptr, 1}, Case{true, 10000000, 0, nullptr, 1},
        Case{true, 100000, 10000000, nullptr, 0}}) {
    const std::string where = std::to_string(c.freeBytes) + (c.known ? " free" : " unknown") + ", budget " +
                              std::to_string(c.hostBudget);
    FakeDiskSpace disk(c.freeBytes);
    disk.known = c.known;
    RecordSet set;
    set.job->budgetBytes = c.hostBudget;
    const std::string path = dir_ + "-room.out";
    void* printer = ostrelinPosixOpenPrinter("room", path.c_str(), nullptr);
    messages_.texts.clear();
    debut(printer, reinterpret_cast<const uint8_t*>(page.data()), static_cast<uint32_t>(page.size()),
          settings_.data(), set.spool, set.ctx, set.job);
    ostrelinPosixClosePrinter(printer);
    ostrelinClean(set.ctx, set.spool, set.job);
    const Bytes output = Output(path);
    std::remove(path.c_str());
    EXPECT_EQ(set.ctx->jobOpenFlag, 0) << where;
    EXPECT_EQ(disk.queries, c.queries) << where;
    if (c.message == nullptr) {
      EXPECT_TRUE(messages_.texts.empty()) << where;
      EXPECT_GT(output.size(), 800000u) << where;
    } else {
      EXPECT_EQ(messages_.texts, std::vector<std::string>{c.message}) << where;
      EXPECT_TRUE(output.empty()) << where;  // the printer's job was aborted
    }
  }
}

}  // namespace
}  // namespace ostrelin::test
