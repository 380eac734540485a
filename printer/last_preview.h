// The preview of each printer's last job on its page of the web interface: the job's bytes are kept in
// an unlinked scratch file while they go to the device, and drawn with `ostrelin preview`'s renderer
// once the job has ended.
#pragma once

#include <pappl/pappl.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace ostrelin::printer {

// A copy of the bytes of one job (deleted when closed).
class JobCopy {
 public:
  JobCopy();
  ~JobCopy();
  JobCopy(const JobCopy&) = delete;
  JobCopy& operator=(const JobCopy&) = delete;

  void Add(const void* data, size_t size);
  // Hands the copy to a background thread that draws its first job as the printer's last preview
  // (drawing a long vector job takes a while; the print job does not wait for it). At most two
  // previews are drawn at a time; a job that ends while they run gets none.
  void Publish(pappl_job_t* job);

 private:
  std::FILE* file_;
  bool failed_ = false;
};

// Waits, at most longest, for the previews being drawn: the server calls it before it ends, so that no
// drawing thread runs while the program exits.
void WaitForPreviews(std::chrono::milliseconds longest);

// Adds the preview page and image to a new printer's web pages, with a link on its home page.
void AddPreviewPages(pappl_printer_t* printer, void* context);

// The PNG of a printer's last job, empty when none (yet).
std::string LastPreview(const std::string& printerName);

}  // namespace ostrelin::printer
