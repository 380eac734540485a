// PNG documents on the rendering road as `ostrelin render` takes them: read row by row (memory stays at
// a few rows), each pixel one dot at the engine resolution from the plate's origin, and the finished
// job written to the device. PAPPL's own PNG path scales the whole image in memory instead, and loops
// on some damaged files.
#include <cstring>
#include <streambuf>
#include <string>
#include <vector>

#include "printer/device_spooler.h"
#include "printer/engine_host.h"
#include "printer/job_options.h"
#include "printer/printer_app.h"
#include "tools/render.h"
#include "tools/tool_error.h"

namespace ostrelin::printer {
namespace {

// A stream buffer that hands every byte to the device printer.
class DeviceStreamBuffer final : public std::streambuf {
 public:
  explicit DeviceStreamBuffer(DevicePrinter& printer) : printer_(printer) {}

 protected:
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    return printer_.Write(data, static_cast<uint32_t>(size)) ? size : 0;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return printer_.Write(&byte, 1) ? c : traits_type::eof();
  }

 private:
  DevicePrinter& printer_;
};

// How the job's rows go: one-bit rows for bi-level, grey rows for monochrome and colour, and as
// `ostrelin render` chooses (one-bit rows for black-and-white images) when the job does not say.
tools::ImageRows RowsOfJob(pappl_job_t* job) {
  ipp_attribute_t* mode = papplJobGetAttribute(job, "print-color-mode");
  const char* keyword = mode != nullptr ? ippGetString(mode, 0, nullptr) : nullptr;
  if (keyword == nullptr || std::strcmp(keyword, "auto") == 0) return tools::ImageRows::kAuto;
  return std::strcmp(keyword, "bi-level") == 0 ? tools::ImageRows::kBits : tools::ImageRows::kGrey;
}

// The tool's message with the spool file's name replaced by "The image".
std::string Readable(std::string message, const std::string& path) {
  if (message.rfind(path, 0) == 0) message = "The image" + message.substr(path.size());
  return message;
}

}  // namespace

bool PngFilter(pappl_job_t* job, pappl_device_t* device, void*) {
  return Guarded(job, [&]() -> bool {
    const Profile* profile = ProfileOfJob(job);
    if (profile == nullptr)
      return Abort(job, "The printer's machine profile is no longer in the profiles directory.");
    pappl_pr_options_t* options = papplJobCreatePrintOptions(job, 1, false);
    const std::vector<uint8_t> record =
        ApplyJobChoices(profile->renderRecord, ChoicesForJob(job, options, profile->record));
    papplJobDeletePrintOptions(options);

    const std::string path = papplJobGetFilename(job);
    DevicePrinter printer(device, papplPrinterGetName(papplJobGetPrinter(job)));
    JobCopy copy;
    printer.KeepCopy(&copy);
    DeviceStreamBuffer buffer(printer);
    std::ostream out(&buffer);
    tools::RenderOptions renderOptions;
    renderOptions.rows = RowsOfJob(job);
    renderOptions.holdMessages = false;  // each job's thread captures its own
    tools::RenderPage page;
    page.images.push_back({path, 0.0, 0.0});
    MessageCapture messages;
    try {
      tools::RenderPageJob(record, page, out, renderOptions);
    } catch (const tools::ToolError& failure) {
      // The engine's own message where it stopped the job, else the reason the image was refused.
      return Abort(job, !messages.first().empty() ? messages.first() : Readable(failure.what(), path));
    }
    if (!printer.Flush() || !out) return Abort(job, "The device refused the job's bytes.");
    if (auto seconds = printer.tail().EstimatedSeconds()) {
      papplJobSetMessage(job, "%s", EstimateMessage(*seconds).c_str());
    }
    copy.Publish(job);
    return true;
  });
}

}  // namespace ostrelin::printer
