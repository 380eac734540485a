// Previews of the last job of every printer, served on the web interface.
#include "printer/last_preview.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ext/stdio_filebuf.h>
#include <istream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "tools/preview.h"
#include "tools/tool_error.h"

namespace ostrelin::printer {
namespace {

constexpr int kMaxDrawing = 2;

std::mutex gLock;
std::atomic<int> gDrawing{0};
std::atomic<uint64_t> gNextSequence{1};

// The last preview of each printer, with the sequence number of its job's end.
struct StoredPreview {
  uint64_t sequence = 0;
  std::string png;
};
// Never destroyed: a drawing thread that outlives the server's shutdown must not find it gone.
std::map<std::string, StoredPreview>& Previews() {
  static auto* previews = new std::map<std::string, StoredPreview>;
  return *previews;
}

// Draws the job in file (closed afterwards) and stores it unless a later job's preview is there.
void Draw(std::FILE* file, std::string printer, uint64_t sequence) {
  std::string png;
  {
    __gnu_cxx::stdio_filebuf<char> buffer(file, std::ios::in);
    std::istream in(&buffer);
    std::ostringstream out;
    try {
      tools::WritePng(tools::RenderPreview(in, tools::PreviewOptions{}), out);
      png = out.str();
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "ostrelin-printer: no preview of the last job of %s: %s\n", printer.c_str(),
                   failure.what());
    }
  }
  std::fclose(file);
  if (!png.empty()) {
    const std::lock_guard<std::mutex> guard(gLock);
    StoredPreview& stored = Previews()[printer];
    if (stored.sequence < sequence) stored = {sequence, std::move(png)};
  }
  --gDrawing;
}

// The printer whose page a request is for: the resource's first path segment.
std::string PrinterOfPath(const char* uri) {
  std::string path = uri != nullptr ? uri : "";
  if (!path.empty() && path[0] == '/') path.erase(0, 1);
  return path.substr(0, path.find('/'));
}

// The callbacks answer one request and return false: PAPPL then closes the connection, as after its
// own pages (otherwise it waits 30 seconds for another request).
bool ServeImage(pappl_client_t* client, void*) {
  const std::string png = LastPreview(PrinterOfPath(papplClientGetURI(client)));
  if (png.empty()) {
    papplClientRespond(client, HTTP_STATUS_NOT_FOUND, nullptr, nullptr, 0, 0);
  } else if (papplClientRespond(client, HTTP_STATUS_OK, nullptr, "image/png", 0, png.size())) {
    httpWrite2(papplClientGetHTTP(client), png.data(), png.size());
    httpFlushWrite(papplClientGetHTTP(client));
  }
  return false;
}

bool ServePage(pappl_client_t* client, void*) {
  const std::string name = PrinterOfPath(papplClientGetURI(client));
  if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, "text/html", 0, 0)) return false;
  papplClientHTMLHeader(client, "Last Job Preview", 0);
  papplClientHTMLPuts(client,
                      "<div class=\"content\"><div class=\"row\"><div class=\"col-12\"><h1 class=\"title\">");
  papplClientHTMLEscape(client, name.c_str(), 0);
  papplClientHTMLPuts(client, ": last job</h1>\n");
  if (LastPreview(name).empty()) {
    papplClientHTMLPuts(client, "<p>No job has been engraved since the server started.</p>\n");
  } else {
    papplClientHTMLPrintf(
        client,
        "<p>The plate as the engraver will work it: raster rows shaded by their power, vector "
        "moves as lines.</p>\n<img id=\"preview\" src=\"/%s/preview.png\" alt=\"Preview of the "
        "last job\" style=\"max-width: 100%%; border: 1px solid #888;\">\n",
        name.c_str());
  }
  papplClientHTMLPuts(client, "</div></div></div>\n");
  papplClientHTMLFooter(client);
  return false;
}

}  // namespace

JobCopy::JobCopy() : file_(std::tmpfile()) {}

JobCopy::~JobCopy() {
  if (file_ != nullptr) std::fclose(file_);
}

void JobCopy::Add(const void* data, size_t size) {
  if (file_ == nullptr || failed_) return;
  if (std::fwrite(data, 1, size, file_) != size) failed_ = true;
}

void JobCopy::Publish(pappl_job_t* job) {
  if (file_ == nullptr || failed_ || std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) return;
  if (++gDrawing > kMaxDrawing) {
    --gDrawing;
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "No preview of this job: other previews are being drawn.");
    return;
  }
  try {
    std::thread(Draw, file_, std::string(papplPrinterGetName(papplJobGetPrinter(job))), gNextSequence++)
        .detach();
    file_ = nullptr;  // the drawing thread closes it
  } catch (const std::exception& failure) {
    --gDrawing;
    papplLogJob(job, PAPPL_LOGLEVEL_WARN, "No preview of this job: %s", failure.what());
  }
}

void WaitForPreviews(std::chrono::milliseconds longest) {
  const auto until = std::chrono::steady_clock::now() + longest;
  while (gDrawing.load() > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void AddPreviewPages(pappl_printer_t* printer, void*) {
  char path[256];
  pappl_system_t* system = papplPrinterGetSystem(printer);
  papplPrinterGetPath(printer, "preview", path, sizeof path);
  papplSystemAddResourceCallback(system, path, "text/html", ServePage, nullptr);
  const std::string image = std::string(path) + ".png";
  papplSystemAddResourceCallback(system, image.c_str(), "image/png", ServeImage, nullptr);
  papplPrinterAddLink(printer, "Last Job Preview", path,
                      static_cast<pappl_loptions_t>(PAPPL_LOPTIONS_NAVIGATION | PAPPL_LOPTIONS_STATUS));
}

std::string LastPreview(const std::string& printerName) {
  const std::lock_guard<std::mutex> guard(gLock);
  const auto found = Previews().find(printerName);
  return found != Previews().end() ? found->second.png : std::string();
}

}  // namespace ostrelin::printer
