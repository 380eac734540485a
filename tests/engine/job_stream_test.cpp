// Command records, word writers and the choice of sink.
#include "engine/job_stream.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/error.h"
#include "engine/scratch.h"
#include "support/fakes.h"
#include "support/test_support.h"

namespace ostrelin::test {
namespace {

// Bytes the stream sink received.
std::vector<uint8_t> StreamBytes(platform::Stream* stream) {
  // Takes the current position as the length, which assumes the stream sits at the end of what was
  // written. Reading everything leaves it there again.
  const int64_t length = stream->Tell();
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  stream->Seek(0, platform::kSeekSet);
  if (length > 0) {
    EXPECT_EQ(stream->Read(bytes.data(), bytes.size()), bytes.size());
  }
  return bytes;
}

class JobStream : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    stream_ = OpenScratchStream(*set_.ctx);
    ASSERT_NE(stream_, nullptr);
    // With toScratch set, every sink made from this job writes to the scratch stream.
    set_.job->outputSink = stream_;
    set_.job->toScratch = 1;
  }
  void TearDown() override {
    platform::CloseStream(stream_);
    ScratchDirTest::TearDown();
  }
  RecordSet set_;
  platform::Stream* stream_ = nullptr;
};

TEST_F(JobStream, RecordsAreBigEndianWithTheMarker) {
  // Each record is six bytes: marker FF FD, the two command letters, then the 16-bit value
  // big-endian, with negatives in two's complement (-5 is FF FB).
  JobSinkFor sink(*set_.job);
  WriteRecord(*set_.ctx, sink, "JF", 0);
  WriteRecord(*set_.ctx, sink, "VD", 123);
  WriteRecord(*set_.ctx, sink, "RF", -5);
  // WriteRecord32 splits its value into two records of the same command, high word first: 70000
  // becomes 0x0001 and then 0x1170.
  WriteRecord32(*set_.ctx, sink, "TE", 70000);
  WriteRecord32(*set_.ctx, sink, "RX", static_cast<uint32_t>(-2));
  const std::vector<uint8_t> expected = {
      0xFF, 0xFD, 0x4A, 0x46, 0x00, 0x00,  // JF 0
      0xFF, 0xFD, 0x56, 0x44, 0x00, 0x7B,  // VD 123
      0xFF, 0xFD, 0x52, 0x46, 0xFF, 0xFB,  // RF -5
      0xFF, 0xFD, 0x54, 0x45, 0x00, 0x01,  // TE high word 1
      0xFF, 0xFD, 0x54, 0x45, 0x11, 0x70,  // TE low word 4,464
      0xFF, 0xFD, 0x52, 0x58, 0xFF, 0xFF,  // RX high word of -2
      0xFF, 0xFD, 0x52, 0x58, 0xFF, 0xFE,  // RX low word
  };
  EXPECT_EQ(StreamBytes(stream_), expected);
}

TEST_F(JobStream, WordWritersWriteBigEndianAndLeaveTheCallersBuffer) {
  const uint16_t words16[2] = {0x0102, 0xA0B0};
  const uint32_t words32[2] = {0x01020304u, 0xFFFFFFFEu};
  JobSinkFor sink(*set_.job);
  WriteWords16(*set_.ctx, sink, words16, sizeof words16);
  // Lengths are passed in bytes, not in words.
  WriteWords32(*set_.ctx, sink, words32, sizeof words32);
  const std::vector<uint8_t> expected = {0x01, 0x02, 0xA0, 0xB0, 0x01, 0x02,
                                         0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFE};
  EXPECT_EQ(StreamBytes(stream_), expected);
  // Words are put in big-endian order on the way out, while the caller's const arrays keep their
  // values.
  EXPECT_EQ(words16[0], 0x0102);  // the caller's words keep their values
  EXPECT_EQ(words32[1], 0xFFFFFFFEu);
}

TEST_F(JobStream, WordWriterTurnsEveryWordOfLongBuffers) {
  // Buffers of 1 to 13 words, and buffers longer than the writer's block, a word or so either side.
  std::vector<uint8_t> expected;
  JobSinkFor sink(*set_.job);
  std::vector<size_t> counts;
  for (size_t count = 1; count <= 13; ++count) counts.push_back(count);
  // Counts either side of 8192 words, and one well past it, check that a final partial block is
  // turned as well as the whole ones.
  for (size_t count : {8191, 8192, 8193, 20000}) counts.push_back(count);
  for (size_t count : counts) {
    std::vector<uint16_t> words(count);
    for (size_t i = 0; i < count; ++i) {
      // Each buffer's words depend on its count and index, so a word that is misplaced, repeated
      // or left unturned changes the expected bytes. The value wraps to 16 bits.
      words[i] = static_cast<uint16_t>(0x1100 * (count + 1) + 0x0101 * i + 1);
      expected.push_back(static_cast<uint8_t>(words[i] >> 8));
      expected.push_back(static_cast<uint8_t>(words[i] & 0xFF));
    }
    WriteWords16(*set_.ctx, sink, words.data(), count * sizeof(uint16_t));
  }
  EXPECT_EQ(StreamBytes(stream_), expected);
}

TEST_F(JobStream, EstimateOnlyWritesNothing) {
  // estimateOnly makes the sink discard text, records and words alike, so the stream stays empty.
  set_.job->estimateOnly = 1;
  JobSinkFor sink(*set_.job);
  const uint16_t words[3] = {1, 2, 3};
  WriteText(*set_.ctx, sink, "!LA 192;");
  WriteRecord(*set_.ctx, sink, "JF", 0);
  WriteWords16(*set_.ctx, sink, words, sizeof words);
  EXPECT_TRUE(sink.sink().Discards());
  EXPECT_TRUE(StreamBytes(stream_).empty());
}

TEST_F(JobStream, EngineStreamsAreWrittenAsStreamsWhateverTheMachineKind) {
  FailingFiles files;
  // Kind 5 would choose the host file handle, but toScratch from SetUp still sends the record to
  // the stream.
  set_.job->machineKind = 5;
  JobSinkFor sink(*set_.job);
  WriteRecord(*set_.ctx, sink, "JF", 0);
  EXPECT_EQ(StreamBytes(stream_), Record("JF", 0));
  EXPECT_EQ(files.fileHandleWrites, 0);
}

TEST(JobStreamSinks, KindFiveWritesToTheHostFileHandleAndOthersToThePrinter) {
  FailingFiles files;
  MemorySpooler spooler;
  RecordSet set;
  int hostFile = 0;
  set.job->machineKind = 5;
  // For kind 5, outputSink is treated as a host file handle. The fake captures its bytes, so the
  // int only supplies an address.
  set.job->outputSink = &hostFile;
  JobSinkFor fileSink(*set.job);
  WriteRecord(*set.ctx, fileSink, "OP", 0);
  EXPECT_EQ(files.fileHandleBytes, Record("OP", 0));
  EXPECT_TRUE(spooler.job.empty());

  set.job->machineKind = 1;
  // Any other kind writes through the printer handle.
  set.job->outputSink = spooler.printerHandle;
  JobSinkFor printerSink(*set.job);
  WriteRecord(*set.ctx, printerSink, "AI", 7);
  EXPECT_EQ(spooler.job, Record("AI", 7));
}

TEST(JobStreamSinks, AFailingSinkIsAFatalErrorNotASilentlyShortStream) {
  struct Case {
    int machineKind;
    bool toScratch;
    const char* message;
  };
  for (const Case& c : {Case{1, false, "Printer error"}, Case{5, false, "Write file error"},
                        Case{1, true, "Write file error"}}) {
    FailingFiles files;
    MemorySpooler spooler;
    CapturedMessages messages;
    RecordSet set;
    // Both fakes fail together, so whichever sink the case picks fails on its first write.
    spooler.failWrites = true;
    files.streamWritesBeforeFailure = 0;
    int hostFile = 0;
    platform::Stream* stream = c.toScratch ? OpenScratchStream(*set.ctx) : nullptr;
    set.job->machineKind = c.machineKind;
    set.job->toScratch = c.toScratch ? 1 : 0;
    set.job->outputSink = c.toScratch
                              ? static_cast<void*>(stream)
                              : (c.machineKind == 5 ? static_cast<void*>(&hostFile) : spooler.printerHandle);
    JobSinkFor sink(*set.job);
    // The failure ends the call with EngineAbort and exactly one message. The printer gives
    // "Printer error"; the host file or a scratch stream gives "Write file error".
    EXPECT_THROW(WriteRecord(*set.ctx, sink, "JF", 0), EngineAbort);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], c.message);
    platform::CloseStream(stream);
  }
}

}  // namespace
}  // namespace ostrelin::test
