// The spool road driven from an HPGL file.
#include "tools/print.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "engine/records.h"
#include "engine/settings_layout.h"
#include "engine/spool_intake.h"
#include "ostrelin/ostrelin.h"
#include "ostrelin/ostrelin_posix.h"
#include "platform/platform.h"
#include "platform/posix/posix.h"
#include "tools/engine_messages.h"
#include "tools/file_io.h"
#include "tools/input_kind.h"
#include "tools/output_file.h"
#include "tools/preview.h"
#include "tools/settings_check.h"
#include "tools/settings_json.h"
#include "tools/stderr_trace.h"
#include "tools/tool_error.h"

namespace ostrelin::tools {
namespace {

struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};

// Puts name into the record's output file name (UTF-16, one unit per byte of the name).
// The name may be that of a temporary file beside the output the user named (given).
void SetOutputFileName(std::vector<uint8_t>& record, const std::string& name, const std::string& given) {
  if (name.size() >= settings::kOutputFileNameUnits) {
    throw UsageError("output file name longer than " + std::to_string(settings::kOutputFileNameUnits - 1) +
                     " characters" + (name == given ? "" : " with its temporary name " + name) + ": " +
                     given);
  }
  settings::Editor editor(record.data());
  for (size_t i = 0; i < settings::kOutputFileNameUnits; ++i) {
    editor.SetU16(settings::kOutputFileName + 2 * i,
                  i < name.size() ? static_cast<uint8_t>(name[i]) : static_cast<uint16_t>(0));
  }
  editor.SetU16(settings::kOutputToFile, 1);
}

}  // namespace

int Print(const PrintArguments& arguments) {
  if (arguments.chunkBytes == 0) throw UsageError("--chunk must be at least 1 byte");
  if (arguments.input == "-" && arguments.settings == "-") {
    throw UsageError("the HPGL input and the settings cannot both come from standard input");
  }
  if (!arguments.preview.empty() && arguments.output == "-") {
    throw UsageError("--preview needs the job in a file (-o FILE)");
  }
  std::vector<uint8_t> record =
      arguments.settings.empty() ? DefaultSettingsRecord() : LoadSettingsFile(arguments.settings);
  RequireSoundSettings(record, SettingsSourceName(arguments.settings), arguments.force);
  InputFile input(arguments.input);
  PeekedInput peeked(input.stream(), kInputHeadBytes);
  const InputKind inputKind = RecogniseInput(peeked.head());
  if (!arguments.force || inputKind == InputKind::kEmpty) RequireHpglInput(inputKind, input.path());
  const bool throughPrinter = !arguments.printer.empty() || arguments.output == "-";
  // A regular file is written beside itself and put in place when every job is written; anything else
  // takes the bytes as they come. Without a printer the engine opens the file by the name it is given.
  OutputTarget target(arguments.output, throughPrinter);
  if (arguments.output == "-" && !arguments.outputGiven && target.isTerminal()) {
    throw UsageError("the job is binary and standard output is a terminal: give -o FILE (or -o - to insist)");
  }
  if (!arguments.preview.empty() && !target.replaces()) {
    throw UsageError("--preview needs the job in a regular file, not " + arguments.output);
  }
  void* printer = nullptr;
  if (throughPrinter) {
    settings::Editor(record.data()).SetU16(settings::kOutputToFile, 0);
    const std::string name = arguments.printer.empty() ? "Ostrelin" : arguments.printer;
    const char* data = arguments.printerData.empty() ? nullptr : arguments.printerData.c_str();
    printer = ostrelinPosixOpenPrinterFd(name.c_str(), target.fd(), data);
    if (printer == nullptr) throw Failure("cannot open the printer " + name);
  } else {
    target.Close();
    SetOutputFileName(record, target.writePath(), arguments.output);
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

  const StderrTrace trace(arguments.trace);
  EngineMessages messages({input.path(), SettingsSourceName(arguments.settings),
                           target.replaces() || !target.writePath().empty() ? arguments.output : "",
                           platform::posix::TemporaryDirectory()});

  std::istream& in = peeked.stream();
  std::vector<uint8_t> chunk(arguments.chunkBytes);
  int jobsWritten = 0;
  int jobsAborted = 0;
  bool outputFailed = false;  // the printer's output refused bytes it held back
  uint64_t bytesIn = 0;
  while (in) {
    in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<uint32_t>(in.gcount());
    if (got == 0) break;
    bytesIn += got;
    const int32_t wasOpen = ctx->jobOpenFlag;
    const bool skipping = ctx->pageSkipFlag != 0;
    debut(printer, chunk.data(), got, record.data(), spool, ctx, job);
    messages.Flush(*ctx, ctx->lastError != 0);
    if (skipping) continue;  // the rest of a failed page, dropped by the engine
    if (ctx->lastError != 0) {
      ++jobsAborted;
      ctx->lastError = 0;
    } else if (ctx->jobOpenFlag == 0 && (wasOpen != 0 || got > 0)) {
      ++jobsWritten;
      if (printer != nullptr && ostrelinPosixEndDocPrinter(printer) != 0) outputFailed = true;
    }
  }
  if (peeked.bad()) throw Failure(input.path() + ": read error");
  if (arguments.appendPageEnd && ctx->jobOpenFlag != 0) {
    // Some programs end their files without a page end; a driver host adds one, as here.
    const uint8_t pageEnd[] = {'P', 'G', ';'};
    debut(printer, pageEnd, sizeof pageEnd, record.data(), spool, ctx, job);
    messages.Flush(*ctx, ctx->lastError != 0);
    if (ctx->lastError != 0) {
      ++jobsAborted;
    } else if (ctx->jobOpenFlag == 0) {
      ++jobsWritten;
      if (printer != nullptr && ostrelinPosixEndDocPrinter(printer) != 0) outputFailed = true;
    }
  }
  bool unfinished = false;
  if (ctx->jobOpenFlag != 0) {
    // The data ended before a page end: the job cannot be completed and ends as an aborted one.
    AbortSpoolJob(*ctx, *spool, *job, printer);
    messages.Flush(*ctx, false);
    unfinished = true;
  }
  if (printer != nullptr && ostrelinPosixClosePrinter(printer) != 0) outputFailed = true;

  std::cerr << "ostrelin: " << bytesIn << " bytes of HPGL, " << jobsWritten << " job(s) written";
  if (jobsAborted > 0) std::cerr << ", " << jobsAborted << " aborted";
  std::cerr << '\n';
  if (unfinished) {
    std::cerr << "ostrelin: the input ended without a page end (\"PG;\"): the last job was aborted\n";
  }
  if (outputFailed) {
    std::cerr << "ostrelin: the output " << target.name() << " did not take every byte of the jobs\n";
    return kExitFailed;
  }
  if (jobsAborted > 0 || unfinished) {
    return kExitFailed;
  }
  if (jobsWritten == 0) throw Failure(input.path() + ": no job in the input");
  target.Commit();
  if (!arguments.preview.empty()) WritePreviewFile(target.finalPath(), arguments.preview);
  return kExitOk;
}

}  // namespace ostrelin::tools
