// Documents cut short in transit. PAPPL 1.3 reads a Print-Job document with httpRead2 until it returns 0
// and then submits what it has; libcups returns 0 both at the end of the body and when the client's
// connection closed or timed out mid-body (then with httpError set). This program defines httpRead2
// itself, so PAPPL's reads come here first: a read of a request's body that ends with an error returns
// -1, on which PAPPL removes the spooled part and aborts the job, and the job this thread is receiving
// is told why.
#include "printer/upload_guard.h"

#include <dlfcn.h>

#include <cinttypes>

namespace ostrelin::printer {
namespace {

using HttpRead = ssize_t (*)(http_t*, char*, size_t);

// The job whose document this thread is receiving, by printer and id (looked up again when needed: the
// job may have ended since); cleared when its body ends whole.
struct Receiving {
  pappl_printer_t* printer = nullptr;
  int jobId = 0;
  uint64_t bytes = 0;
};
thread_local Receiving tReceiving;

HttpRead LibraryHttpRead() {
  static const HttpRead read = reinterpret_cast<HttpRead>(dlsym(RTLD_NEXT, "httpRead2"));
  return read;
}

// The job being received by this thread when its connection broke: aborted with a message.
void ReportCutUpload() {
  if (tReceiving.printer == nullptr) return;
  pappl_job_t* job = papplPrinterFindJob(tReceiving.printer, tReceiving.jobId);
  tReceiving.printer = nullptr;
  if (job == nullptr) return;
  const ipp_jstate_t state = papplJobGetState(job);
  if (state != IPP_JSTATE_HELD && state != IPP_JSTATE_PENDING && state != IPP_JSTATE_PROCESSING) return;
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The connection ended after %" PRIu64 " bytes of the document.",
              tReceiving.bytes);
  papplJobSetMessage(job,
                     "The document did not arrive whole: the connection to the client ended after %" PRIu64
                     " bytes of it.",
                     tReceiving.bytes);
  papplJobSetReasons(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, PAPPL_JREASON_NONE);
}

}  // namespace

void NoteJobReceiving(pappl_job_t* job) { tReceiving = {papplJobGetPrinter(job), papplJobGetID(job), 0}; }

}  // namespace ostrelin::printer

extern "C" ssize_t httpRead2(http_t* http, char* buffer, size_t length) {
  namespace p = ostrelin::printer;
  const p::HttpRead read = p::LibraryHttpRead();
  if (read == nullptr) return -1;
  // Only the body of a request the server receives (a response read to its end is left as it is).
  const bool requestBody = httpGetState(http) == HTTP_STATE_POST_RECV;
  const ssize_t got = read(http, buffer, length);
  if (!requestBody) return got;
  if (got > 0) p::tReceiving.bytes += static_cast<uint64_t>(got);
  if (got != 0 || length == 0) return got;
  if (httpError(http) == 0) {
    // The body ended whole: a later request on this thread is no longer this job's.
    p::tReceiving.printer = nullptr;
    return 0;
  }
  p::ReportCutUpload();
  return -1;
}
