// Where a fatal error happened, as the engine notes it beside the message: the input offset and the
// command on the spool road, the setting and its value, the system's error of a file; and one message
// for one failure on both roads.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "engine/settings_layout.h"
#include "ostrelin/ostrelin.h"
#include "ostrelin/ostrelin_posix.h"
#include "support/fakes.h"
#include "support/test_support.h"

namespace ostrelin::test {
namespace {

namespace s = settings;

const std::string kPage = "IN;SP1;PU0,0;PD1000,0,1000,1000;PU;PG;";

class ErrorWhere : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    settings_ = DefaultSettings();
  }
  // Hands text to debut in chunks of chunkBytes (all at once for 0).
  void Send(const std::string& text, size_t chunkBytes = 0) {
    if (chunkBytes == 0) chunkBytes = text.size();
    for (size_t at = 0; at < text.size(); at += chunkBytes) {
      const size_t size = std::min(chunkBytes, text.size() - at);
      debut(spooler_.printerHandle, reinterpret_cast<const uint8_t*>(text.data() + at),
            static_cast<uint32_t>(size), settings_.data(), set_.spool, set_.ctx, set_.job);
    }
  }
  OstrelinErrorWhere Where() {
    OstrelinErrorWhere where{};
    EXPECT_EQ(ostrelinPosixErrorWhere(set_.ctx, &where), 0) << "no fatal error noted";
    return where;
  }
  size_t Jobs() const {
    size_t count = 0;
    const std::vector<uint8_t> header(reinterpret_cast<const uint8_t*>("!LA 192;"),
                                      reinterpret_cast<const uint8_t*>("!LA 192;") + 8);
    for (size_t at = Find(spooler_.job, header); at != std::string::npos;
         at = Find(spooler_.job, header, at + 1)) {
      ++count;
    }
    return count;
  }

  MemorySpooler spooler_;
  CapturedMessages messages_;
  RecordSet set_;
  std::vector<uint8_t> settings_;
};

// The offset counts every byte handed to debut with the records: earlier pages and a series escape
// included, whatever the chunks.
TEST_F(ErrorWhere, TheInputOffsetAndTheCommandOfASpoolRoadError) {
  const std::string kLong(5000000, 'x');
  const struct {
    std::string before;
    std::string failing;  // a page
    const char* command;
    int kind;
  } kCases[] = {
      {"", "IN;SP1;PD100,100;PA1e3,0;PG;", "PA", 13 + 1},  // "1e3" is a Syntax 2 error in PA
      {kPage, "IN;SP1;PD100,100;PA1e3,0;PG;", "PA", 13 + 1},
      // A "PG;" inside a label's text or counted data is no page end: these fail once the data held
      // reach the processing threshold, inside a label and a count longer than the data.
      {kPage + kPage, "IN;SP1;\x1B%1BIN;PU0,0;LB" + kLong + "PG;", "LB", 11 + 1},
      {"", "IN;PU0,0;!JH9999999;" + kLong + "PG;", "!JH", 11 + 1},
  };
  for (const size_t chunk : {size_t{0}, size_t{1}, size_t{7}}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.before + c.failing.substr(0, 40) + " in chunks of " + std::to_string(chunk));
      RecordSet set;
      std::swap(set_.ctx, set.ctx);
      std::swap(set_.spool, set.spool);
      std::swap(set_.job, set.job);
      Send(c.before, chunk);
      Send(c.failing, chunk);
      const OstrelinErrorWhere where = Where();
      EXPECT_EQ(where.kind, c.kind);
      ASSERT_TRUE(where.known & OSTRELIN_WHERE_INPUT);
      const std::string all = c.before + c.failing;
      const std::string command = c.command;
      EXPECT_EQ(where.inputOffset, static_cast<int64_t>(all.find(command, c.before.size())));
      EXPECT_EQ(std::string(where.command), command);
      std::swap(set_.ctx, set.ctx);
      std::swap(set_.spool, set.spool);
      std::swap(set_.job, set.job);
    }
  }
  // A call without a fatal error leaves nothing to report.
  Send(kPage);
  OstrelinErrorWhere where{};
  where.kind = 99;
  EXPECT_EQ(ostrelinPosixErrorWhere(set_.ctx, &where), -1);
  EXPECT_EQ(where.kind, 0);
}

TEST_F(ErrorWhere, TheSettingAndItsValueOnBothRoads) {
  const struct {
    size_t offset;
    int bytes;
    uint32_t value;
    const char* message;
  } kCases[] = {
      {s::kEngravingResX, 2, 0, "DPI error"},
      {s::kEngineRes, 2, 40000, "DPI error"},
      {s::kVectorRes, 4, 0, "DPI error"},
      {s::kPlateHeightUm, 4, 999, "Plate size error"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.offset);
    for (const bool spoolRoad : {true, false}) {
      std::vector<uint8_t> record = DefaultSettings();
      if (c.bytes == 2) {
        SetU16(record, c.offset, static_cast<uint16_t>(c.value));
      } else {
        SetU32(record, c.offset, c.value);
      }
      RecordSet set;
      messages_.texts.clear();
      if (spoolRoad) {
        // In small chunks: the rest of the page is dropped with no message of its own.
        for (size_t at = 0; at < kPage.size(); at += 5) {
          debut(spooler_.printerHandle, reinterpret_cast<const uint8_t*>(kPage.data() + at),
                static_cast<uint32_t>(std::min<size_t>(5, kPage.size() - at)), record.data(), set.spool,
                set.ctx, set.job);
        }
      } else {
        ostrelinInit(set.ctx, set.spool, set.job, record.data());
        const uint8_t row[2] = {0xFF, 0xFF};
        ostrelinGnfToHmapBitInit(set.ctx, set.spool, set.job, 1.0, 1.0, 16, 0);
        ostrelinGnfToHmapBit(set.ctx, set.spool, set.job, row);
        ostrelinGnfToTdPu2dA(set.ctx, set.spool, set.job, 0, 0);
        ostrelinGnfToTdPd2dA(set.ctx, set.spool, set.job, 100, 100);
        ostrelinGnfToTdEof(set.ctx, set.spool, set.job);
        ostrelinDoBinary(set.ctx, set.spool, set.job);
        EXPECT_EQ(ostrelinGetBinarySize(set.ctx, set.spool, set.job), 0);
      }
      EXPECT_EQ(messages_.texts, std::vector<std::string>{c.message})
          << (spoolRoad ? "spool road" : "rendering road");
      OstrelinErrorWhere where{};
      ASSERT_EQ(ostrelinPosixErrorWhere(set.ctx, &where), 0);
      EXPECT_EQ(where.known, OSTRELIN_WHERE_SETTING);
      EXPECT_EQ(where.settingOffset, static_cast<int32_t>(c.offset));
      EXPECT_EQ(where.settingValue, c.value);
      if (!spoolRoad) ostrelinClean(set.ctx, set.spool, set.job);
    }
  }
}

// A page long enough to be read in rounds fails in its first round: the rest of it is dropped in
// silence, and the next page is a job again.
TEST_F(ErrorWhere, OneFailureShowsOneMessageAndTheNextPageIsEngraved) {
  std::string failing = "IN;SP1;PD100,100;PA1e3,0;";
  while (failing.size() < 6000000) failing += "PA1000,2000;PA3000,4000;";
  failing += "PU;PG;";
  Send(failing, 65536);
  EXPECT_EQ(set_.spool->discarding, 0);  // the page's last chunk ended it
  Send(kPage);
  EXPECT_EQ(messages_.texts, std::vector<std::string>{"Syntax 2 error"});
  EXPECT_EQ(set_.ctx->jobOpenFlag, 0);
  EXPECT_EQ(Jobs(), 1u);
  EXPECT_EQ(set_.ctx->inputBytes, static_cast<int64_t>(failing.size() + kPage.size()));
}

TEST_F(ErrorWhere, TheFileAndTheSystemsReasonOfAnOutputFile) {
  const std::string path = dir_ + "/no-such-directory/job.bin";
  SetU16(settings_, s::kOutputToFile, 1);
  for (size_t i = 0; i <= path.size(); ++i) {
    SetU16(settings_, s::kOutputFileName + 2 * i, i < path.size() ? static_cast<uint8_t>(path[i]) : 0);
  }
  Send(kPage);
  EXPECT_EQ(messages_.texts, std::vector<std::string>{"Create file error"});
  const OstrelinErrorWhere where = Where();
  EXPECT_EQ(where.kind, 1 + 1);
  EXPECT_EQ(where.known, OSTRELIN_WHERE_SYSTEM);
  EXPECT_EQ(where.systemError, ENOENT);
  EXPECT_EQ(where.file, OSTRELIN_FILE_OUTPUT);
}

}  // namespace
}  // namespace ostrelin::test
