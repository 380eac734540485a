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

#include "engine/records.h"
#include "engine/settings_layout.h"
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
// The name may be that of a file beside the output the user named (given).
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

// Moves the jobs the engine has finished in the part file to the output; call it between jobs only.
// Each job opens its named file anew, so the engine writes to a part file beside the output and every
// finished part is appended to the output, in order: a document of several pages gives one file that
// holds every job.
void CollectPart(const std::string& part, OutputTarget& target) {
  std::ifstream in(part, std::ios::binary);
  if (!in) return;
  std::vector<char> block(1 << 16);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = static_cast<size_t>(in.gcount());
    if (got > 0 && !target.WriteAll(block.data(), got)) {
      throw Failure(target.name() + ": " + std::strerror(errno));
    }
  }
  in.close();
  std::remove(part.c_str());
}

}  // namespace

JobsEnded JobsEndedByCall(const OstrelinContext& ctx, int32_t wasOpen, int32_t pagesBefore, bool failed) {
  const int32_t pages = ctx.pageCounter - pagesBefore;
  JobsEnded ended;
  if (failed) {
    ended.aborted = 1;
    ended.written = std::max(0, pages - 1);
  } else if (ctx.jobOpenFlag == 0 && (wasOpen != 0 || pages > 0)) {
    ended.written = std::max(1, pages);
  } else if (pages > 1) {
    ended.written = pages - 1;  // pages that ended before the one still open
  }
  return ended;
}

int Print(const PrintArguments& arguments) {
  if (arguments.chunkBytes == 0) throw UsageError("--chunk must be at least 1 byte");
  if (arguments.input == "-" && arguments.settings == "-") {
    throw UsageError("the HPGL input and the settings cannot both come from standard input");
  }
  if (!arguments.preview.empty() && arguments.output == "-") {
    throw UsageError("--preview needs the job in a file (-o FILE)");
  }
  std::vector<uint8_t> record =
      arguments.settings.empty() ? PrintDefaultSettingsRecord() : LoadSettingsFile(arguments.settings);
  RequireSoundSettings(record, SettingsSourceName(arguments.settings), arguments.force);
  InputFile input(arguments.input);
  PeekedInput peeked(input.stream(), kInputHeadBytes);
  const InputKind inputKind = RecogniseInput(peeked.head());
  if (!arguments.force || inputKind == InputKind::kEmpty) RequireHpglInput(inputKind, input.path());
  const bool throughPrinter = !arguments.printer.empty() || arguments.output == "-";
  // A regular file is written beside itself and put in place when every job is written; anything else
  // takes the bytes as they come.
  OutputTarget target(arguments.output, throughPrinter);
  if (arguments.output == "-" && !arguments.outputGiven && target.isTerminal()) {
    throw UsageError("the job is binary and standard output is a terminal: give -o FILE (or -o - to insist)");
  }
  if (!arguments.preview.empty() && !target.replaces()) {
    throw UsageError("--preview needs the job in a regular file, not " + arguments.output);
  }
  void* printer = nullptr;
  std::optional<PendingFile> part;  // the engine's file of the jobs not yet in a regular output
  if (throughPrinter) {
    settings::Editor(record.data()).SetU16(settings::kOutputToFile, 0);
    const std::string name = arguments.printer.empty() ? "Ostrelin" : arguments.printer;
    const char* data = arguments.printerData.empty() ? nullptr : arguments.printerData.c_str();
    printer = ostrelinPosixOpenPrinterFd(name.c_str(), target.fd(), data);
    if (printer == nullptr) throw Failure("cannot open the printer " + name);
  } else if (target.replaces()) {
    part.emplace(target.writePath() + ".part");
    SetOutputFileName(record, part->path(), arguments.output);
  } else {
    // A device or a FIFO: the engine opens it by its name and writes it through.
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
  job->budgetBytes = arguments.maxJobBytes;

  const StderrTrace trace(arguments.trace);
  EngineMessages messages({input.path(), SettingsSourceName(arguments.settings),
                           target.replaces() || !target.writePath().empty() ? arguments.output : "",
                           platform::posix::TemporaryDirectory()});

  int jobsWritten = 0;
  int jobsAborted = 0;
  bool outputFailed = false;  // the printer's output refused bytes it held back
  // Hands data to debut and counts the jobs that call ended.
  const auto hand = [&](const uint8_t* data, uint32_t size) {
    const int32_t wasOpen = ctx->jobOpenFlag;
    const int32_t pagesBefore = ctx->pageCounter;
    debut(printer, data, size, record.data(), spool, ctx, job);
    const bool failed = ctx->lastError != 0;
    messages.Flush(*ctx, failed);
    ctx->lastError = 0;
    const JobsEnded ended = JobsEndedByCall(*ctx, wasOpen, pagesBefore, failed);
    jobsWritten += ended.written;
    jobsAborted += ended.aborted;
    if (ended.any() && printer != nullptr && ostrelinPosixEndDocPrinter(printer) != 0) outputFailed = true;
    if (part && ctx->jobOpenFlag == 0) CollectPart(part->path(), target);
  };

  std::istream& in = peeked.stream();
  std::vector<uint8_t> chunk(arguments.chunkBytes);
  uint64_t bytesIn = 0;
  while (in) {
    in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<uint32_t>(in.gcount());
    if (got == 0) break;
    bytesIn += got;
    hand(chunk.data(), got);
  }
  if (peeked.bad()) throw Failure(input.path() + ": read error");
  bool pageEndAdded = false;
  if (arguments.appendPageEnd && ctx->jobOpenFlag != 0) {
    // Many programs end their files without a page end, or with one that takes a parameter; a driver
    // host adds one, as here.
    const uint8_t pageEnd[] = {'P', 'G', ';'};
    hand(pageEnd, sizeof pageEnd);
    pageEndAdded = true;
  }
  // The document ends here. A job still waiting for its page end cannot be completed: ostrelinClean
  // ends it as an aborted one, on the printer that is still open.
  const bool unfinished = ctx->jobOpenFlag != 0;
  // With the page end added, what the engine still holds is the command the input ended inside.
  const std::string pending =
      unfinished && pageEndAdded ? DescribePendingCommand(*ctx, *spool, messages.inputs()) : "";
  ostrelinClean(ctx, spool, job);
  messages.Flush(*ctx, false);
  if (part) CollectPart(part->path(), target);
  if (printer != nullptr && ostrelinPosixClosePrinter(printer) != 0) outputFailed = true;

  if (pageEndAdded) std::cerr << "ostrelin: the input ended without a page end: \"PG;\" added\n";
  std::cerr << "ostrelin: " << bytesIn << " bytes of HPGL, " << jobsWritten << " job(s) written";
  if (jobsAborted > 0) std::cerr << ", " << jobsAborted << " aborted";
  std::cerr << '\n';
  if (unfinished && !pending.empty()) {
    std::cerr << "ostrelin: the input ended inside a command that no page end follows: " << pending
              << "; the last job was aborted\n";
  } else if (unfinished) {
    std::cerr << "ostrelin: the input ended without a page end (\"PG;\"): the last job was aborted\n";
  }
  if (outputFailed) {
    std::cerr << "ostrelin: the output " << target.name() << " did not take every byte of the jobs\n";
    return kExitFailed;
  }
  if (jobsAborted > 0 || unfinished) return kExitFailed;
  if (jobsWritten == 0) throw Failure(input.path() + ": no job in the input");
  target.Commit();
  if (!arguments.preview.empty()) WritePreviewFile(target.finalPath(), arguments.preview);
  return kExitOk;
}

}  // namespace ostrelin::tools
