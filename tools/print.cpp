// The spool road driven from an HPGL file.
#include "tools/print.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include <sys/stat.h>

#include "engine/records.h"
#include "engine/settings_layout.h"
#include "ostrelin/ostrelin.h"
#include "ostrelin/ostrelin_posix.h"
#include "platform/platform.h"
#include "tools/file_io.h"
#include "tools/preview.h"
#include "tools/settings_json.h"
#include "tools/stderr_trace.h"
#include "tools/tool_error.h"

namespace ostrelin::tools {
namespace {

struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};

// Puts name into the record's output file name (UTF-16, one unit per byte of the name).
void SetOutputFileName(std::vector<uint8_t>& record, const std::string& name) {
  if (name.size() >= settings::kOutputFileNameUnits) {
    throw UsageError("output file name longer than " + std::to_string(settings::kOutputFileNameUnits - 1) +
                     " characters: " + name);
  }
  settings::Editor editor(record.data());
  for (size_t i = 0; i < settings::kOutputFileNameUnits; ++i) {
    editor.SetU16(settings::kOutputFileName + 2 * i,
                  i < name.size() ? static_cast<uint8_t>(name[i]) : static_cast<uint16_t>(0));
  }
  editor.SetU16(settings::kOutputToFile, 1);
}

// Jobs that the engine writes to a named file: each job opens its file anew, so the engine writes to a
// part file beside the output, and every part is appended to the output as soon as its call returns.
// A document of several pages thus gives one file holding every job in order.
class NamedFileJobs {
 public:
  explicit NamedFileJobs(const std::string& output) : output_(output), partPath_(output + ".part") {}
  ~NamedFileJobs() { std::remove(partPath_.c_str()); }
  NamedFileJobs(const NamedFileJobs&) = delete;
  NamedFileJobs& operator=(const NamedFileJobs&) = delete;

  const std::string& partPath() const { return partPath_; }

  // Moves the jobs the engine has finished in the part file to the output; call it between jobs only.
  void Collect() {
    std::ifstream part(partPath_, std::ios::binary);
    if (!part) return;
    if (part.peek() != std::char_traits<char>::eof()) {
      if (!output_) output_.emplace(outputPath());
      output_->stream() << part.rdbuf();
    }
    part.close();
    std::remove(partPath_.c_str());
  }
  // Puts the output in place; without any job nothing is written and an earlier file stays.
  void Commit() {
    if (output_) output_->Commit();
  }

 private:
  std::string outputPath() const { return partPath_.substr(0, partPath_.size() - 5); }

  std::optional<OutputFile> output_;
  std::string partPath_;
};

}  // namespace

int Print(const PrintArguments& arguments) {
  if (arguments.chunkBytes == 0) throw UsageError("--chunk must be at least 1 byte");
  if (arguments.input == "-" && arguments.settings == "-") {
    throw UsageError("the HPGL input and the settings cannot both come from standard input");
  }
  std::vector<uint8_t> record =
      arguments.settings.empty() ? PrintDefaultSettingsRecord() : LoadSettingsFile(arguments.settings);
  const bool throughPrinter = !arguments.printer.empty() || arguments.output == "-";
  void* printer = nullptr;
  std::optional<NamedFileJobs> namedFile;
  if (throughPrinter) {
    settings::Editor(record.data()).SetU16(settings::kOutputToFile, 0);
    const std::string name = arguments.printer.empty() ? "Ostrelin" : arguments.printer;
    const char* data = arguments.printerData.empty() ? nullptr : arguments.printerData.c_str();
    printer = arguments.output == "-" ? ostrelinPosixOpenPrinterFd(name.c_str(), 1, data)
                                      : ostrelinPosixOpenPrinter(name.c_str(), arguments.output.c_str(), data);
    if (printer == nullptr) throw Failure("cannot open the output " + arguments.output);
  } else if (struct stat status{}; ::stat(arguments.output.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    // A device or a FIFO is written through by the engine itself, never replaced by a file beside it.
    SetOutputFileName(record, arguments.output);
  } else {
    namedFile.emplace(arguments.output);
    SetOutputFileName(record, namedFile->partPath());
  }

  int32_t spoolSize = 0, contextSize = 0, jobSize = 0;
  RechercheTailleDePiPgPo(&spoolSize, &contextSize, &jobSize);
  std::unique_ptr<void, FreeDeleter> spoolBlock(std::calloc(1, static_cast<size_t>(spoolSize)));
  std::unique_ptr<void, FreeDeleter> contextBlock(std::calloc(1, static_cast<size_t>(contextSize)));
  std::unique_ptr<void, FreeDeleter> jobBlock(std::calloc(1, static_cast<size_t>(jobSize)));
  if (!spoolBlock || !contextBlock || !jobBlock) throw Failure("out of memory for the engine's records");
  auto* spool = static_cast<OstrelinSpool*>(spoolBlock.get());
  auto* ctx = static_cast<OstrelinContext*>(contextBlock.get());
  auto* job = static_cast<OstrelinJob*>(jobBlock.get());
  job->budgetBytes = arguments.maxJobBytes;

  const StderrTrace trace(arguments.trace);

  int jobsWritten = 0;
  int jobsAborted = 0;
  bool outputFailed = false;  // the printer's output refused bytes it held back
  // Hands data to debut and counts the jobs that call ended: every page end it took in (one piece of
  // data may hold several pages) closed a job, the last one through the abort path when the call failed.
  const auto hand = [&](const uint8_t* data, uint32_t size) {
    const int32_t wasOpen = ctx->jobOpenFlag;
    const int32_t pagesBefore = ctx->pageCounter;
    debut(printer, data, size, record.data(), spool, ctx, job);
    const int32_t pages = ctx->pageCounter - pagesBefore;
    bool ended = false;
    if (ctx->lastError != 0) {
      ++jobsAborted;
      jobsWritten += std::max(0, pages - 1);
      ctx->lastError = 0;
      ended = true;
    } else if (ctx->jobOpenFlag == 0 && (wasOpen != 0 || pages > 0)) {
      jobsWritten += std::max(1, pages);
      ended = true;
    } else if (pages > 1) {
      jobsWritten += pages - 1;  // pages that ended before the one still open
      ended = true;
    }
    if (ended && printer != nullptr && ostrelinPosixEndDocPrinter(printer) != 0) outputFailed = true;
    if (namedFile && ctx->jobOpenFlag == 0) namedFile->Collect();
  };

  InputFile input(arguments.input);
  std::vector<uint8_t> chunk(arguments.chunkBytes);
  uint64_t bytesIn = 0;
  while (input.stream()) {
    input.stream().read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<uint32_t>(input.stream().gcount());
    if (got == 0) break;
    bytesIn += got;
    hand(chunk.data(), got);
  }
  if (input.stream().bad()) throw Failure(input.path() + ": read error");
  bool pageEndAdded = false;
  if (arguments.appendPageEnd && ctx->jobOpenFlag != 0) {
    // Many programs end their files without a page end ("PG;"), or with one that takes a parameter; a
    // driver host adds one, as here.
    const uint8_t pageEnd[] = {'P', 'G', ';'};
    hand(pageEnd, sizeof pageEnd);
    pageEndAdded = true;
  }
  // The document ends here. A job still waiting for its page end cannot be completed: ostrelinClean
  // ends it as an aborted one, on the printer that is still open.
  const bool unfinished = ctx->jobOpenFlag != 0;
  ostrelinClean(ctx, spool, job);
  if (namedFile) namedFile->Collect();
  if (printer != nullptr && ostrelinPosixClosePrinter(printer) != 0) outputFailed = true;
  if (namedFile && jobsWritten > 0) namedFile->Commit();

  if (pageEndAdded) std::cerr << "ostrelin: the input ended without a page end: \"PG;\" added\n";
  std::cerr << "ostrelin: " << bytesIn << " bytes of HPGL, " << jobsWritten << " job(s) written";
  if (jobsAborted > 0) std::cerr << ", " << jobsAborted << " aborted";
  std::cerr << '\n';
  if (unfinished) {
    std::cerr << "ostrelin: the input ended without a page end (\"PG;\"): the last job was aborted\n";
  }
  if (outputFailed) {
    std::cerr << "ostrelin: the output " << arguments.output << " did not take every byte of the jobs\n";
    return kExitFailed;
  }
  if (!arguments.preview.empty() && jobsWritten > 0) {
    if (arguments.output == "-") throw UsageError("--preview needs the job in a file (-o FILE)");
    WritePreviewFile(arguments.output, arguments.preview);
  }
  return jobsAborted > 0 || unfinished ? kExitFailed : kExitOk;
}

}  // namespace ostrelin::tools
