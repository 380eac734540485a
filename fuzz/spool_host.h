// A small host of the spool road for the fuzz targets: it allocates the records with the sizes the
// engine gives, keeps one settings record, opens and closes printers of the POSIX spooler (each writing
// to an in-memory file), a file handle for machines written through plain file writes, or a named
// output file, and calls only the exports, in the orders a host may use.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/settings_layout.h"
#include "fuzz/fuzz_platform.h"
#include "ostrelin/ostrelin.h"
#include "ostrelin/ostrelin_posix.h"

namespace ostrelin::fuzz {

// Where a job goes: the host's printer, the named output file of the settings (the printer handle is
// passed all the same), a file handle (machine kind 5), or nowhere (a null printer handle).
enum class Sink : uint8_t { kPrinter, kNamedFile, kFileHandle, kNoHandle };

// The chunks with which a host opens and closes a series of jobs.
constexpr char kSeriesStartText[] = "StartDoc_DebutSerieKvx";
constexpr char kSeriesEndText[] = "EndDoc_FinSerieKvx";

// A settings record for a 300 x 200 mm plate at 254 dots per inch, shaped by one byte: machine kind
// (value modulo 12), orientation (bits 4-6), motion controller (bit 7); the flag word's low byte as
// given, plus the series bit when asked.
inline std::vector<uint8_t> HostSettings(uint8_t shape, uint8_t flagsLow, bool series, Sink sink,
                                         const std::string& outputFile) {
  namespace s = settings;
  std::vector<uint8_t> record(s::kRecordSize, 0);
  settings::Editor e(record.data());
  uint16_t kind = static_cast<uint16_t>(shape % 12);
  // Kind 5 writes through a file handle: a host has one only for that kind.
  if (sink == Sink::kFileHandle)
    kind = 5;
  else if (kind == 5)
    kind = 1;
  e.SetU16(s::kLanguage, 1);
  e.SetU16(s::kMachineKind, kind);
  e.SetU16(s::kModel, 260);
  e.SetU32(s::kPlateWidthUm, 300000);
  e.SetU32(s::kPlateHeightUm, 200000);
  e.SetU16(s::kEngravingResX, 254);
  e.SetU16(s::kEngravingResY, 254);
  e.SetU16(s::kEngineRes, 254);
  e.SetU32(s::kVectorRes, 254);
  e.SetU16(s::kOrientation, static_cast<uint16_t>((shape >> 4) & 7));
  e.SetU16(s::kMotionWord, static_cast<uint16_t>((shape & 0x80) != 0 ? 0x0100 : 0));
  e.SetU16(s::kFlagWord, static_cast<uint16_t>(flagsLow | (series ? s::kFlagSeries : 0)));
  for (int c = 0; c < 8; ++c) {
    e.SetU16(s::ClassBlock(c) + s::kClassPower, 50);
    e.SetU16(s::ClassBlock(c) + s::kClassSpeed, 100);
    e.SetU16(s::ClassBlock(c) + s::kClassPasses, 1);
    e.SetU16(s::ClassBlock(c) + s::kClassColourMode, static_cast<uint16_t>(c % 2 == 0 ? 4 : 2));
  }
  if (sink == Sink::kNamedFile) {
    e.SetU16(s::kOutputToFile, 1);
    for (size_t i = 0; i < outputFile.size() && i + 1 < s::kOutputFileNameUnits; ++i) {
      e.SetU16(s::kOutputFileName + 2 * i, static_cast<uint8_t>(outputFile[i]));
    }
  }
  return record;
}

class SpoolHost {
 public:
  SpoolHost(Platform& platform, uint8_t shape, uint8_t flagsLow, bool series, Sink sink)
      : platform_(platform), sink_(sink) {
    if (sink == Sink::kNamedFile) {
      outputFile_ = platform.outputDir + "/job.out";
      platform.disk.outputFile = outputFile_;
    }
    settings_ = HostSettings(shape, flagsLow, series, sink, outputFile_);
    int32_t spoolSize = 0, contextSize = 0, jobSize = 0;
    RechercheTailleDePiPgPo(&spoolSize, &contextSize, &jobSize);
    spool_ = static_cast<OstrelinSpool*>(std::calloc(1, static_cast<size_t>(spoolSize)));
    context_ = static_cast<OstrelinContext*>(std::calloc(1, static_cast<size_t>(contextSize)));
    job_ = static_cast<OstrelinJob*>(std::calloc(1, static_cast<size_t>(jobSize)));
    if (spool_ == nullptr || context_ == nullptr || job_ == nullptr) std::abort();
    OpenHandle();
  }

  // The host finishes as hosts do: its document ends with ostrelinClean, then its handle is closed.
  ~SpoolHost() {
    Clean();
    CloseHandle();
    if (!outputFile_.empty()) {
      ::unlink(outputFile_.c_str());
      platform_.disk.outputFile.clear();
    }
    std::free(spool_);
    std::free(context_);
    std::free(job_);
  }

  void Debut(const uint8_t* chunk, uint32_t length) {
    debut(handle_, chunk, length, settings_.data(), spool_, context_, job_);
    movedOnUntold_ = false;
  }
  void Debut(const char* text) {
    Debut(reinterpret_cast<const uint8_t*>(text),
          static_cast<uint32_t>(std::char_traits<char>::length(text)));
  }

  // Hands data over in chunks of the given size.
  void Send(const uint8_t* data, size_t size, size_t chunk) {
    for (size_t at = 0; at < size; at += chunk) {
      const size_t piece = size - at < chunk ? size - at : chunk;
      Debut(data + at, static_cast<uint32_t>(piece));
    }
  }

  // The print job of the host's printer is complete (its spooler's end of document).
  void EndDocPrinter() {
    if (printer_ != nullptr) ostrelinPosixEndDocPrinter(printer_);
  }
  // ostrelinClean ends an open document on the handle it was sent with, which must still be open: a
  // host that has closed that handle meanwhile first tells the engine with its new one (an empty chunk).
  int32_t Clean() {
    if (movedOnUntold_) Debut(nullptr, 0);
    return ostrelinClean(context_, spool_, job_);
  }

  // The host closes its handle and opens a new one: the engine hears of it with the next call only.
  void NewHandle() {
    CloseHandle();
    OpenHandle();
    movedOnUntold_ = true;
  }

  // Capture: the host asks for the coordinates of the next page once its first chunk is in.
  void AskForCapture() { job_->passMode = 1; }
  // Replay: when a page has been captured, its coordinates are moved by (dx, dy) and handed back.
  void ReplayCaptured(float dx, float dy) {
    if (context_->jobOpenFlag == 0 || job_->passMode != 1 || job_->captured == nullptr) return;
    for (int32_t i = 0; i < job_->capturedCount; ++i) {
      job_->captured[2 * i] += dx;
      job_->captured[2 * i + 1] += dy;
    }
    job_->passMode = 2;
    Debut(nullptr, 0);
  }

  // When set, what each printer holds when the host closes it is appended here.
  std::vector<uint8_t>* printerOutput = nullptr;

  // What the named output file holds now.
  std::vector<uint8_t> OutputFileBytes() const {
    std::vector<uint8_t> bytes;
    if (outputFile_.empty()) return bytes;
    if (FILE* file = std::fopen(outputFile_.c_str(), "rb")) {
      uint8_t block[65536];
      for (size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) {
        bytes.insert(bytes.end(), block, block + got);
      }
      std::fclose(file);
    }
    return bytes;
  }

 private:
  void OpenHandle() {
    if (sink_ == Sink::kNoHandle) return;
    if (sink_ == Sink::kFileHandle) {
      handle_ = ostrelinPosixOpenFileHandle("/dev/null");
    } else {
      outputFd_ = ::memfd_create("ostrelin-fuzz-printer", MFD_CLOEXEC);
      if (outputFd_ < 0) std::abort();
      printer_ = ostrelinPosixOpenPrinterFd("Fuzz", outputFd_, nullptr);
      handle_ = printer_;
    }
    if (handle_ == nullptr) std::abort();
  }
  void CloseHandle() {
    if (sink_ == Sink::kFileHandle && handle_ != nullptr) ostrelinPosixCloseFileHandle(handle_);
    if (printer_ != nullptr) ostrelinPosixClosePrinter(printer_);
    if (outputFd_ >= 0 && printerOutput != nullptr) {
      uint8_t block[65536];
      off_t at = 0;
      for (ssize_t got; (got = ::pread(outputFd_, block, sizeof block, at)) > 0; at += got) {
        printerOutput->insert(printerOutput->end(), block, block + got);
      }
    }
    if (outputFd_ >= 0) ::close(outputFd_);
    handle_ = nullptr;
    printer_ = nullptr;
    outputFd_ = -1;
  }

  Platform& platform_;
  Sink sink_;
  std::string outputFile_;
  std::vector<uint8_t> settings_;
  OstrelinSpool* spool_ = nullptr;
  OstrelinContext* context_ = nullptr;
  OstrelinJob* job_ = nullptr;
  void* handle_ = nullptr;
  void* printer_ = nullptr;
  int outputFd_ = -1;
  bool movedOnUntold_ = false;  // a new handle, not yet passed to debut
};

}  // namespace ostrelin::fuzz
