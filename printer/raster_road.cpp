// The rendering road of the printer: PAPPL hands each page line by line at the engine resolution, the
// lines become bitmap rows of the engine (one-bit rows for bi-level printing, grey or colour rows
// otherwise), and the assembled job is read back and written to the device.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "printer/device_spooler.h"
#include "printer/engine_host.h"
#include "printer/job_options.h"
#include "printer/printer_app.h"
#include "tools/image_input.h"
#include "tools/render.h"

namespace ostrelin::printer {
namespace {

// Up to 1 MiB of the engine's assembled stream is read per call in RasterEndPage, so a larger page
// is read back over several calls.
constexpr uint32_t kReadBackBytes = 1u << 20;

// One raster job: its settings, the device, and the engine records of the page being engraved.
struct RasterJob {
  // The job's settings are moved into record, and the printer is told to keep a copy of what it
  // writes in copy, which RasterEndJob publishes only when no page failed.
  RasterJob(pappl_job_t* job, pappl_device_t* device, std::vector<uint8_t> settings)
      : record(std::move(settings)), printer(device, papplPrinterGetName(papplJobGetPrinter(job))) {
    printer.KeepCopy(&copy);
  }
  // Cleans the engine's records of a page still open when the job is deleted, for example after a
  // failure in the middle of a page.
  ~RasterJob() { ClosePage(); }

  void ClosePage() {
    // The engine's records are cleaned only when a page is open. They are released in every case,
    // so any later callback finds no records.
    if (records && pageOpen) ostrelinClean(records->ctx(), records->spool(), records->job());
    pageOpen = false;
    records.reset();
  }

  std::vector<uint8_t> record;
  JobCopy copy;  // declared before the printer that writes to it
  DevicePrinter printer;
  // Made anew by RasterStartPage for each page and released at the end of the page or on failure.
  std::unique_ptr<EngineRecords> records;
  // Set before ostrelinInit runs, so that an init ending in the engine's error frame is still
  // cleaned by ClosePage.
  bool pageOpen = false;
  bool bits = false;   // one-bit rows
  uint32_t width = 0;  // pixels of a line
  uint32_t bitsPerPixel = 0;
  // (width + 7) / 8 bytes for one-bit rows and width * 3 bytes otherwise. For example, 1000 pixels
  // gives 125 or 3000 bytes.
  std::vector<uint8_t> row;  // the line as the engine takes it
  // Once set, every later callback returns false, and Fail keeps the first message instead of
  // replacing it.
  bool failed = false;
  // The sum over all pages so far; the job message shows this running total.
  uint32_t estimatedSeconds = 0;
};

RasterJob* StateOf(pappl_job_t* job) { return static_cast<RasterJob*>(papplJobGetData(job)); }

// Marks the job failed with a message shown as job-state-message.
bool Fail(pappl_job_t* job, RasterJob* state, const std::string& message) {
  // A null state comes from RasterStartJob, before any job state exists; then only the message and
  // reasons are set.
  if (state != nullptr) {
    // A second failure leaves the first message in place.
    if (state->failed) return false;
    state->failed = true;
    state->ClosePage();
  }
  const std::string text = message.empty() ? "The engine stopped the job." : message;
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", text.c_str());
  papplJobSetMessage(job, "%s", text.c_str());
  papplJobSetReasons(job, PAPPL_JREASON_JOB_COMPLETED_WITH_ERRORS, PAPPL_JREASON_NONE);
  return false;
}

// Runs one engine call with its messages captured; false (and the job failed) when it ended through the
// engine's error frame.
template <typename Call>
bool EngineCall(pappl_job_t* job, RasterJob* state, Call call) {
  // The first message captured during the call becomes the failure text; when none was captured,
  // Fail falls back to its default text.
  MessageCapture messages;
  call(state->records->ctx(), state->records->spool(), state->records->job());
  if (state->records->TakeError()) return Fail(job, state, messages.first());
  return true;
}

}  // namespace

bool RasterStartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device) {
  return Guarded(job, [&]() -> bool {
    const Profile* profile = ProfileOfJob(job);
    if (profile == nullptr)
      return Fail(job, nullptr, "The printer's machine profile is no longer in the profiles directory.");
    auto* state = new RasterJob(
        job, device, ApplyJobChoices(profile->renderRecord, ChoicesForJob(job, options, profile->record)));
    papplJobSetData(job, state);
    return true;
  });
}

bool RasterStartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned page) {
  return Guarded(job, [&]() -> bool {
    RasterJob* state = StateOf(job);
    // After a failure every further page is refused, and so is a job without state.
    if (state == nullptr || state->failed) return false;
    const cups_page_header2_t& header = options->header;
    state->width = header.cupsWidth;
    state->bitsPerPixel = header.cupsBitsPerPixel;
    // The row kind follows the colour mode, not the depth. In bi-level mode 8- and 24-bit lines
    // are thresholded; otherwise 1-bit lines are widened to grey.
    state->bits = options->print_color_mode == PAPPL_COLOR_MODE_BI_LEVEL;
    if (state->bitsPerPixel != 1 && state->bitsPerPixel != 8 && state->bitsPerPixel != 24) {
      return Fail(job, state,
                  "Page " + std::to_string(page) + " has " + std::to_string(state->bitsPerPixel) +
                      " bits per pixel; the printer takes 8-bit grey and 24-bit colour raster.");
    }
    // One-bit and grey rows have separate width limits in the engine.
    const uint32_t limit = state->bits ? tools::kMaxBitRowPixels : tools::kMaxGreyRowPixels;
    if (state->width == 0 || state->width > limit) {
      return Fail(job, state,
                  "Page " + std::to_string(page) + " is " + std::to_string(state->width) +
                      " pixels wide at " + std::to_string(header.HWResolution[0]) +
                      " dpi; the engine takes " + (state->bits ? "one-bit" : "grey") + " rows of at most " +
                      std::to_string(limit) + " pixels.");
    }
    state->records = std::make_unique<EngineRecords>();
    if (!state->records->ok()) return Fail(job, state, "Not enough memory for the engine's records.");
    // The engine converts the record's speeds in place: each page starts from the job's settings.
    std::vector<uint8_t> record = state->record;
    state->pageOpen = true;
    if (!EngineCall(job, state, [&](auto* c, auto* s, auto* j) { ostrelinInit(c, s, j, record.data()); }))
      return false;
    // Each page opens the engine's bitmap intake for one row kind, and RasterWriteLine must then
    // feed rows of that same kind.
    if (state->bits) {
      state->row.assign((state->width + 7) / 8, 0);
      return EngineCall(job, state, [&](auto* c, auto* s, auto* j) {
        ostrelinGnfToHmapBitInit(c, s, j, 0.0, 0.0, state->width, 0);
      });
    }
    state->row.assign(static_cast<size_t>(state->width) * 3, 0);
    return EngineCall(job, state, [&](auto* c, auto* s, auto* j) {
      ostrelinGnfToHmapOctetInit(c, s, j, 0.0, 0.0, state->width);
    });
  });
}

bool RasterWriteLine(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned,
                     const unsigned char* line) {
  return Guarded(job, [&]() -> bool {
    RasterJob* state = StateOf(job);
    if (state == nullptr || state->failed || !state->pageOpen) return false;
    const uint32_t width = state->width;
    uint8_t* row = state->row.data();
    if (state->bits) {
      // A dot is engraved where the pixel is darker than mid-grey.
      if (state->bitsPerPixel == 1) {
        // A one-bit line already has the engine's layout: a set bit, most significant first, is a
        // dark dot.
        std::memcpy(row, line, state->row.size());
      } else {
        // The row is cleared because only dark dots are ORed in below.
        std::memset(row, 0, state->row.size());
        for (uint32_t x = 0; x < width; ++x) {
          const uint8_t grey =
              state->bitsPerPixel == 8 ? line[x] : tools::GreyOf(line + 3 * static_cast<size_t>(x));
          // Bits run most significant first. Pixel x = 10 sets bit 0x80 >> 2 = 0x20 of byte 1.
          // Grey 127 makes a dot and 128 does not.
          if (grey < 128) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
      }
      return EngineCall(job, state, [&](auto* c, auto* s, auto* j) { ostrelinGnfToHmapBit(c, s, j, row); });
    }
    // A 24-bit line is already the engine's octet row and goes to it without a copy.
    if (state->bitsPerPixel == 24) {
      return EngineCall(job, state,
                        [&](auto* c, auto* s, auto* j) { ostrelinGnfToHmapOctet(c, s, j, line); });
    }
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t grey =
          state->bitsPerPixel == 8 ? line[x] : ((line[x / 8] & (0x80 >> (x % 8))) != 0 ? 0 : 255);
      row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = grey;
    }
    return EngineCall(job, state, [&](auto* c, auto* s, auto* j) { ostrelinGnfToHmapOctet(c, s, j, row); });
  });
}

bool RasterEndPage(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned) {
  return Guarded(job, [&]() -> bool {
    RasterJob* state = StateOf(job);
    if (state == nullptr || state->failed || !state->pageOpen) return false;
    // The engine assembles the page's job stream, whose size is then read back.
    if (!EngineCall(job, state, [&](auto* c, auto* s, auto* j) { ostrelinDoBinary(c, s, j); })) return false;
    EngineRecords& records = *state->records;
    const int32_t size = ostrelinGetBinarySize(records.ctx(), records.spool(), records.job());
    // A negative size is the only case refused before reading.
    if (size < 0)
      return Fail(job, state, "The job is larger than 2 GiB and cannot be read back from the engine.");
    std::vector<uint8_t> chunk(kReadBackBytes);
    int64_t sent = 0;
    state->printer.NextJob();
    while (sent < size) {
      const int32_t got =
          ostrelinGetBinary(records.ctx(), records.spool(), records.job(), chunk.data(), kReadBackBytes);
      // A short or failed read ends the loop; the check after it turns any missing bytes into a
      // failure.
      if (got <= 0) break;
      if (!state->printer.Write(chunk.data(), static_cast<uint32_t>(got))) {
        return Fail(job, state, "The device refused the job's bytes.");
      }
      sent += got;
    }
    if (sent != size) return Fail(job, state, "The engine's job stream could not be read back whole.");
    // pageOpen is cleared before ostrelinClean, so a Fail after this point does not clean the
    // records a second time through ClosePage.
    state->pageOpen = false;
    const bool closed = ostrelinClean(records.ctx(), records.spool(), records.job()) == 0;
    state->records.reset();
    if (!closed) return Fail(job, state, "Closing the engine's job stream failed.");
    if (!state->printer.Flush()) return Fail(job, state, "The device refused the job's bytes.");
    // Pages without an estimate add nothing; the message shows the total over the pages so far.
    if (auto seconds = state->printer.tail().EstimatedSeconds()) state->estimatedSeconds += *seconds;
    papplJobSetMessage(job, "%s", EstimateMessage(state->estimatedSeconds).c_str());
    return true;
  });
}

bool RasterEndJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*) {
  return Guarded(job, [&]() -> bool {
    RasterJob* state = StateOf(job);
    if (state == nullptr) return false;
    const bool ok = !state->failed;
    // The copy kept of the device's bytes is published only for a job where no step failed.
    if (ok) state->copy.Publish(job);
    // The data is cleared before the delete, so no callback can reach the freed state. The
    // destructor cleans any page still open.
    papplJobSetData(job, nullptr);
    delete state;
    return ok;
  });
}

}  // namespace ostrelin::printer
