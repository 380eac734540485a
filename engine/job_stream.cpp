// Writers of the machine job stream and its sinks.
#include "engine/job_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/job_budget.h"
#include "engine/machine_kind.h"
#include "engine/scratch.h"
#include "platform/platform.h"

namespace ostrelin {

namespace {

// Host handles take at most this many bytes in one call.
constexpr size_t kLargestHandleWrite = 0x40000000u;

// Words are turned big-endian through a block of this many bytes on the stack.
constexpr size_t kWordBlockBytes = 16384;

}  // namespace

int32_t JobSink::FailureFile() const { return OSTRELIN_FILE_OUTPUT; }

bool StreamSink::Write(const void* data, size_t size) {
  // A null stream refuses every write, and a short write counts as a refusal; the caller is not
  // told how many bytes did arrive.
  return stream_ != nullptr && stream_->Write(data, size) == size;
}

bool FileHandleSink::Write(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // Each call takes at most 0x40000000 bytes, so a size beyond 32 bits still goes through: 2.5
    // GiB goes as two 1 GiB pieces and one of 0.5 GiB.
    const auto piece = static_cast<uint32_t>(std::min(size, kLargestHandleWrite));
    // A failed piece ends the write at once; pieces already written stay written.
    if (!platform::files().WriteFileHandle(handle_, bytes, piece)) return false;
    bytes += piece;
    size -= piece;
  }
  return true;
}

bool PrinterSink::Write(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const auto piece = static_cast<uint32_t>(std::min(size, kLargestHandleWrite));
    uint32_t written = 0;
    // A piece counts only when WritePrinter reports every byte of it written; a shorter count is
    // not retried.
    if (!platform::spooler().WritePrinter(printer_, bytes, piece, &written) || written != piece) return false;
    bytes += piece;
    size -= piece;
  }
  return true;
}

bool SinkIsHostHandle(const Job& job) {
  return job.outputToFile != 1 && job.seriesFlag == 0 && job.toScratch == 0;
}

bool SinkIsPrinter(const Job& job) { return SinkIsHostHandle(job) && !WritesToFileHandle(job.machineKind); }

JobSinkFor::JobSinkFor(const Job& job) {
  // Estimate-only is tested first, so such a job writes nothing even when it names a file, a
  // series or the scratch sink.
  if (job.estimateOnly != 0) {
    chosen_ = &sinks_.emplace<DiscardSink>();
  } else if (!SinkIsHostHandle(job)) {
    // The engine's own streams are written as streams whatever the machine kind.
    const bool scratch = job.toScratch != 0 || job.seriesFlag != 0;
    chosen_ = &sinks_.emplace<StreamSink>(AsStream(job.outputSink),
                                          scratch ? OSTRELIN_FILE_SCRATCH : OSTRELIN_FILE_OUTPUT);
  } else if (WritesToFileHandle(job.machineKind)) {
    chosen_ = &sinks_.emplace<FileHandleSink>(job.outputSink);
  } else {
    chosen_ = &sinks_.emplace<PrinterSink>(job.outputSink);
  }
}

JobSinkFor::JobSinkFor(void* hostHandle, int32_t machineKind) {
  if (WritesToFileHandle(machineKind)) {
    chosen_ = &sinks_.emplace<FileHandleSink>(hostHandle);
  } else {
    chosen_ = &sinks_.emplace<PrinterSink>(hostHandle);
  }
}

void WriteBytes(Context& ctx, JobSink& sink, const void* data, size_t size) {
  // The budget is charged before the write and only for sinks that keep bytes; Fail ends the job
  // through the error frame, so an over-budget write never reaches the sink.
  if (!sink.Discards() && !SpendBudget(ctx, size)) {
    platform::trace().Trace("The job stream would outgrow the job's budget\n");
    Fail(ctx, ErrorKind::kWriteFile);
  }
  // errno is cleared so that a value found after a refused write was set during that write.
  errno = 0;
  if (!sink.Write(data, size)) Fail(ctx, sink.FailureKind(), SystemFailure(sink.FailureFile()));
}

// Neither the budget nor Fail is touched, so a failed sink yields only false.
bool WriteRecordQuietly(JobSink& sink, const char* code, int32_t value) {
  uint8_t record[kRecordBytes];
  EncodeRecord(record, code, static_cast<uint16_t>(value));
  return sink.Write(record, sizeof record);
}

namespace {

// Writes buffer's host-order words of type Word most significant byte first, through a block on the
// stack; a last part shorter than a word goes as it is.
template <class Word>
void WriteWordsBigEndian(Context& ctx, JobSink& sink, const void* buffer, size_t size) {
  // A discarding sink gets the buffer as it is, skipping the byte reordering.
  if (sink.Discards()) return WriteBytes(ctx, sink, buffer, size);
  const auto* words = static_cast<const uint8_t*>(buffer);
  uint8_t block[kWordBlockBytes];
  while (size >= sizeof(Word)) {
    // Each block holds the largest whole number of words that fits both the remainder and the
    // 16384-byte block: 40002 bytes of 32-bit words go as 16384, 16384 and 7232 bytes, then a
    // 2-byte tail.
    const size_t bytes = std::min(size - size % sizeof(Word), sizeof block);
    for (size_t i = 0; i < bytes; i += sizeof(Word)) {
      Word word;
      std::memcpy(&word, words + i, sizeof word);
      for (size_t k = 0; k < sizeof(Word); ++k) {
        // Byte k takes the word's bits from the top down, so 0x12345678 goes out as 12 34 56 78 on
        // any host.
        block[i + k] = static_cast<uint8_t>(word >> (8 * (sizeof(Word) - 1 - k)));
      }
    }
    WriteBytes(ctx, sink, block, bytes);
    words += bytes;
    size -= bytes;
  }
  if (size != 0) WriteBytes(ctx, sink, words, size);
}

}  // namespace

void WriteWords16(Context& ctx, JobSink& sink, const void* buffer, size_t size) {
  WriteWordsBigEndian<uint16_t>(ctx, sink, buffer, size);
}

void WriteWords32(Context& ctx, JobSink& sink, const void* buffer, size_t size) {
  WriteWordsBigEndian<uint32_t>(ctx, sink, buffer, size);
}

// Code "AB" with value 300 encodes as FF FD 41 42 01 2C.
void EncodeRecord(uint8_t out[kRecordBytes], const char* code, uint16_t value) {
  out[0] = 0xFF;
  out[1] = 0xFD;
  out[2] = static_cast<uint8_t>(code[0]);
  out[3] = static_cast<uint8_t>(code[1]);
  out[4] = static_cast<uint8_t>(value >> 8);
  out[5] = static_cast<uint8_t>(value);
}

void WriteRecord(Context& ctx, JobSink& sink, const char* code, int32_t value) {
  uint8_t record[kRecordBytes];
  EncodeRecord(record, code, static_cast<uint16_t>(value));
  WriteBytes(ctx, sink, record, sizeof record);
}

void WriteRecord32(Context& ctx, JobSink& sink, const char* code, uint32_t value) {
  uint8_t records[2 * kRecordBytes];
  // Both halves go in one write, so the budget and a refusal are checked once for the 12 bytes;
  // 0x00012345 goes as values 0x0001 then 0x2345.
  EncodeRecord(records, code, static_cast<uint16_t>(value >> 16));
  EncodeRecord(records + kRecordBytes, code, static_cast<uint16_t>(value));
  WriteBytes(ctx, sink, records, sizeof records);
}

void WriteText(Context& ctx, JobSink& sink, const char* text) {
  WriteBytes(ctx, sink, text, std::strlen(text));
}

}  // namespace ostrelin
