// The machine job stream: where its bytes go (the sink, chosen once per job), command records, word
// writers and ASCII commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>

#include "engine/error.h"
#include "engine/records.h"

namespace ostrelin {

namespace platform {
class Stream;
}

// Size in bytes of one command record: marker FF FD, two code letters, a 16-bit value.
constexpr size_t kRecordBytes = 6;

// Where the bytes of a job stream go. A sink takes bytes whole or says that it did not; the writers
// below turn a refusal into the job's failure, with the sink's error kind and the file it concerns.
class JobSink {
 public:
  virtual ~JobSink() = default;
  virtual bool Write(const void* data, size_t size) = 0;
  // The error a refused write ends the job with.
  virtual ErrorKind FailureKind() const { return ErrorKind::kWriteFile; }
  // The file (OSTRELIN_FILE_OUTPUT or OSTRELIN_FILE_SCRATCH) whose system error a refusal reports.
  virtual int32_t FailureFile() const;
  // True when nothing written is kept: the estimating run and estimate-only jobs. Writers may skip
  // preparing bytes for such a sink; a discarding sink spends none of the job's budget.
  virtual bool Discards() const { return false; }
};

// An engine-owned stream: the rendering road's scratch sink, a named output file or a series stream.
class StreamSink final : public JobSink {
 public:
  // file: OSTRELIN_FILE_SCRATCH for scratch and series streams, OSTRELIN_FILE_OUTPUT for named files.
  StreamSink(platform::Stream* stream, int32_t file) : stream_(stream), file_(file) {}
  bool Write(const void* data, size_t size) override;
  int32_t FailureFile() const override { return file_; }

 private:
  platform::Stream* stream_;
  int32_t file_;
};

// A file handle the host gave (machine kinds that write to a file handle): plain synchronous writes.
class FileHandleSink final : public JobSink {
 public:
  explicit FileHandleSink(void* handle) : handle_(handle) {}
  bool Write(const void* data, size_t size) override;

 private:
  void* handle_;
};

// The host's printer handle: WritePrinter, which must take every byte; a refusal is "Printer error".
class PrinterSink final : public JobSink {
 public:
  explicit PrinterSink(void* printer) : printer_(printer) {}
  bool Write(const void* data, size_t size) override;
  ErrorKind FailureKind() const override { return ErrorKind::kPrinter; }

 private:
  void* printer_;
};

// Takes every byte and keeps none.
class DiscardSink final : public JobSink {
 public:
  bool Write(const void*, size_t) override { return true; }
  bool Discards() const override { return true; }
};

// The sink is the host's printer handle (not an engine-owned stream, not a machine's file handle).
bool SinkIsPrinter(const Job& job);

// The sink is a handle the host gave: its printer, or the file handle of a machine that takes one.
bool SinkIsHostHandle(const Job& job);

// The sink of a job, chosen once from the job record's output fields: a discarding sink for an
// estimate-only job, the engine's stream for the scratch sink, a named file or a series, else the
// host's file handle or printer.
class JobSinkFor {
 public:
  explicit JobSinkFor(const Job& job);
  // The sink of a handle the host gave for a machine of that kind: its file handle or its printer.
  JobSinkFor(void* hostHandle, int32_t machineKind);
  JobSink& sink() { return *chosen_; }
  operator JobSink&() { return *chosen_; }

 private:
  std::variant<DiscardSink, StreamSink, FileHandleSink, PrinterSink> sinks_;
  JobSink* chosen_;
};

// Writes bytes unchanged to the sink and counts them against the job's budget. A sink that does not
// take every byte ends the job through the error frame with the sink's message.
void WriteBytes(Context& ctx, JobSink& sink, const void* data, size_t size);

// Writes buffer's 16-bit (32-bit) host-order words big-endian; the buffer is left as it is.
void WriteWords16(Context& ctx, JobSink& sink, const void* buffer, size_t size);
void WriteWords32(Context& ctx, JobSink& sink, const void* buffer, size_t size);

// Builds a command record: code is two ASCII letters, value the 16-bit value.
void EncodeRecord(uint8_t out[kRecordBytes], const char* code, uint16_t value);

// Writes one command record; a 32-bit value as two records (high 16 bits, then low).
void WriteRecord(Context& ctx, JobSink& sink, const char* code, int32_t value);
void WriteRecord32(Context& ctx, JobSink& sink, const char* code, uint32_t value);

// Writes one command record without showing anything: false when the sink did not take it. For the
// abort path, whose sink may have failed already and must not report that failure a second time.
bool WriteRecordQuietly(JobSink& sink, const char* code, int32_t value);

// Writes ASCII text without terminator.
void WriteText(Context& ctx, JobSink& sink, const char* text);

}  // namespace ostrelin
