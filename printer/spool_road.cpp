// The spool road of the printer: an HPGL document handed to debut in 64 KiB chunks, as a spooler hands
// it over, with the device as the printer; and finished job streams passed through as they stand.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/settings_layout.h"
#include "printer/device_spooler.h"
#include "printer/engine_host.h"
#include "printer/job_options.h"
#include "printer/printer_app.h"
#include "tools/engine_messages.h"
#include "tools/print.h"

namespace ostrelin::printer {
namespace {

constexpr size_t kChunkBytes = 65536;

// Two-letter HPGL commands that start a drawing after the initialisation programs usually send.
constexpr const char* kHpglCommands[] = {"IN", "DF", "SP", "PU", "PD", "PA", "PR", "SC", "IP", "PS", "RO",
                                         "LT", "PW", "WU", "VS", "CI", "AA", "PG", "BP", "PM", "SD", "DT"};

}  // namespace

const char* DetectFormat(const unsigned char* header, size_t size, void*) {
  // After white space: ";" (a command separator), ESC "%" (the switch into HP-GL/2), or a command that
  // drawings usually start with.
  size_t i = 0;
  while (i < size && std::isspace(header[i]) != 0) ++i;
  if (i < size && header[i] == ';') return kHpglFormat;
  if (i + 1 < size && header[i] == 0x1B && header[i + 1] == '%') return kHpglFormat;
  if (i + 2 < size) {
    const char command[3] = {static_cast<char>(std::toupper(header[i])),
                             static_cast<char>(std::toupper(header[i + 1])), 0};
    const unsigned char next = header[i + 2];
    // A command is followed by its parameters or a separator (text such as "Print ..." is not HPGL).
    const bool commandEnds = next == ';' || next == ',' || next == '-' || next == '+' || next == '.' ||
                             std::isdigit(next) != 0 || std::isspace(next) != 0;
    for (const char* known : kHpglCommands) {
      if (commandEnds && std::strcmp(command, known) == 0) return kHpglFormat;
    }
  }
  return nullptr;
}

bool HpglFilter(pappl_job_t* job, pappl_device_t* device, void*) {
  return Guarded(job, [&]() -> bool {
    const Profile* profile = ProfileOfJob(job);
    if (profile == nullptr)
      return Abort(job, "The printer's machine profile is no longer in the profiles directory.");
    pappl_pr_options_t* options = papplJobCreatePrintOptions(job, 1, false);
    std::vector<uint8_t> record =
        ApplyJobChoices(profile->record, ChoicesForJob(job, options, profile->record));
    papplJobDeletePrintOptions(options);
    // The device is the printer: the engine never writes a file of its own here.
    settings::Editor(record.data()).SetU16(settings::kOutputToFile, 0);

    std::ifstream input(papplJobGetFilename(job), std::ios::binary);
    if (!input) return Abort(job, "The document cannot be read from the spool directory.");
    EngineRecords records;
    if (!records.ok()) return Abort(job, "Not enough memory for the engine's records.");
    MessageCapture messages;
    DevicePrinter printer(device, papplPrinterGetName(papplJobGetPrinter(job)));
    JobCopy copy;
    printer.KeepCopy(&copy);
    OstrelinContext* ctx = records.ctx();

    std::vector<uint8_t> chunk(kChunkBytes);
    uint64_t bytesIn = 0;
    int jobsWritten = 0;
    int jobsAborted = 0;
    // Hands data to debut as `ostrelin print` does: every page end taken in closed a job (several may end in
    // one call), the last one through the abort path when the call failed; the engine then passes over the
    // rest of that page and goes on with the next. Each ended job leaves the device's buffer.
    const auto feed = [&](const uint8_t* bytes, uint32_t length) {
      const int32_t wasOpen = ctx->jobOpenFlag;
      const int32_t pagesBefore = ctx->pageCounter;
      debut(printer.handle(), bytes, length, record.data(), records.spool(), ctx, records.job());
      const tools::JobsEnded ended = tools::JobsEndedByCall(*ctx, wasOpen, pagesBefore, records.TakeError());
      jobsWritten += ended.written;
      jobsAborted += ended.aborted;
      if (ended.any()) printer.Flush();
    };
    bool canceled = false;
    while (input) {
      if (papplJobIsCanceled(job)) {
        canceled = true;
        break;
      }
      input.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
      const auto got = static_cast<uint32_t>(input.gcount());
      if (got == 0) break;
      bytesIn += got;
      feed(chunk.data(), got);
    }
    const bool readError = input.bad();
    if (!canceled && !readError && ctx->jobOpenFlag != 0) {
      // Programs often end their files without a page end; the page ends with the document.
      static const uint8_t kPageEnd[] = {'P', 'G', ';'};
      feed(kPageEnd, sizeof kPageEnd);
    }
    // The document ends here: a job still waiting for its page end ends as an aborted one.
    const bool unfinished = ctx->jobOpenFlag != 0;
    // With the page end added, what the engine still holds is the command the document ended inside.
    const std::string pending = unfinished && !canceled && !readError
                                    ? tools::DescribePendingCommand(
                                          *ctx, *records.spool(), tools::EngineInputs{"document", "", "", ""})
                                    : "";
    ostrelinClean(ctx, records.spool(), records.job());
    records.TakeError();
    printer.Flush();
    papplLogJob(job, PAPPL_LOGLEVEL_INFO,
                "%llu bytes of HPGL, %d job(s) written, %d aborted, %llu bytes to the device.",
                static_cast<unsigned long long>(bytesIn), jobsWritten, jobsAborted,
                static_cast<unsigned long long>(printer.bytes()));
    if (canceled) return true;
    if (readError) return Abort(job, "Read error in the spooled document.");
    if (jobsAborted > 0) {
      std::string message = messages.first();
      if (message.empty()) message = "The engine stopped the job.";
      if (printer.writeFailed()) message += " (the device refused the job's bytes)";
      return Abort(job, message);
    }
    if (printer.writeFailed()) return Abort(job, "The device refused the job's bytes.");
    if (unfinished && !pending.empty()) {
      return Abort(job, "The document ended inside a command that no page end follows (" + pending + ").");
    }
    if (unfinished) return Abort(job, "The document ended inside a page that the engine could not close.");
    if (bytesIn == 0) return Abort(job, "The document is empty.");
    papplJobSetMessage(job, "%s", EstimateMessage(printer.tail().EstimatedSecondsTotal()).c_str());
    copy.Publish(job);
    return true;
  });
}

bool PrintJobFile(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device) {
  return Guarded(job, [&]() -> bool {
    std::ifstream input(papplJobGetFilename(job), std::ios::binary);
    if (!input) return Abort(job, "The document cannot be read from the spool directory.");
    DevicePrinter printer(device, papplPrinterGetName(papplJobGetPrinter(job)));
    std::vector<char> chunk(kChunkBytes);
    while (input && !papplJobIsCanceled(job)) {
      input.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      const auto got = static_cast<uint32_t>(input.gcount());
      if (got == 0) break;
      if (!printer.Write(chunk.data(), got)) break;
    }
    if (!printer.Flush()) return Abort(job, "The device refused the job's bytes.");
    if (auto seconds = printer.tail().EstimatedSeconds()) {
      papplJobSetMessage(job, "%s", EstimateMessage(*seconds).c_str());
    }
    return true;
  });
}

}  // namespace ostrelin::printer
