// Fuzz target for the image intake of the printer application and of `ostrelin render --image`: the
// input is a picture file, rendered with the rendering road's default settings as the printer renders
// a PNG document (RenderPageJob: the picture checked, decoded row by row, on a second thread when it is
// large, and fed to the engine). A crash, leak or sanitizer report is a finding; a picture refused or
// found damaged (a ToolError) is an answer, not a finding.
//
// The row mode comes from the input's length (automatic, one-bit rows, grey rows). Pictures whose
// header declares more than 2 Mpixel of rows the engine would take are passed over: rendering them is
// slow by their size alone (a printer takes them in time proportional to their pixels), which would
// only make the fuzzer report slow inputs.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "tools/render.h"
#include "tools/settings_json.h"
#include "tools/tool_error.h"

namespace {

constexpr uint64_t kMostPixels = 2u << 20;

uint32_t BigEndian32(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

// Whether the PNG header declares a picture the engine would take rows of that is larger than the
// bound (a picture wider than the engine's rows is refused before it is decoded).
bool TooLargeToRender(const uint8_t* data, size_t size) {
  if (size < 24) return false;
  const uint64_t width = BigEndian32(data + 16);
  const uint64_t height = BigEndian32(data + 20);
  return width <= ostrelin::tools::kMaxBitRowPixels && width * height > kMostPixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (TooLargeToRender(data, size)) return 0;
  static const std::vector<uint8_t> settings = ostrelin::tools::DefaultSettingsRecord();
  const char* directory = std::getenv("TMPDIR");
  std::string path = std::string(directory != nullptr ? directory : "/tmp") + "/image-intake-XXXXXX.png";
  const int fd = mkstemps(path.data(), 4);
  if (fd < 0) std::abort();
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  close(fd);

  ostrelin::tools::RenderOptions options;
  const ostrelin::tools::ImageRows modes[] = {ostrelin::tools::ImageRows::kAuto,
                                              ostrelin::tools::ImageRows::kBits,
                                              ostrelin::tools::ImageRows::kGrey};
  options.rows = modes[size % 3];
  ostrelin::tools::RenderPage page;
  page.images.push_back({path, 0.0, 0.0});
  std::ostringstream out;
  try {
    ostrelin::tools::RenderPageJob(settings, page, out, options);
  } catch (const ostrelin::tools::ToolError&) {
    // refused or damaged: the tool and the printer say so
  }
  std::remove(path.c_str());
  return 0;
}
