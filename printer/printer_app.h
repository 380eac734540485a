// The printer application's shared pieces: the machine profiles the server loaded, the driver callback
// that turns a profile into a printer's capabilities, and the two roads into the engine.
#pragma once

#include <pappl/pappl.h>

#include <exception>
#include <string>
#include <vector>

#include "printer/profiles.h"

namespace ostrelin::printer {

// The native format: a finished machine job stream, sent to the device as it stands.
constexpr const char* kJobFormat = "application/vnd.ostrelin-job";
constexpr const char* kHpglFormat = "application/vnd.hp-HPGL";

// The profiles of the running server; set once by the system callback before any job runs.
void SetProfiles(std::vector<Profile> profiles);
const std::vector<Profile>& Profiles();
// The profile of a printer's driver, or nullptr (a profile removed since the printer was added).
const Profile* ProfileOfJob(pappl_job_t* job);

// Ends a job as aborted with a message in its job-state-message (and the log); returns false, which a
// filter callback returns to PAPPL.
inline bool Abort(pappl_job_t* job, const std::string& message) {
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", message.c_str());
  papplJobSetMessage(job, "%s", message.c_str());
  papplJobSetReasons(job, PAPPL_JREASON_JOB_COMPLETED_WITH_ERRORS, PAPPL_JREASON_NONE);
  return false;
}

// Runs the work of a callback from PAPPL: an exception (memory running out) ends the job with its
// message instead of crossing into PAPPL.
template <typename Work>
bool Guarded(pappl_job_t* job, Work work) noexcept {
  try {
    return work();
  } catch (const std::exception& failure) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Job stopped: %s", failure.what());
    papplJobSetMessage(job, "The printer could not go on with the job: %s", failure.what());
    return false;
  }
}

// Fills a driver's capabilities from its profile.
bool DriverCallback(pappl_system_t* system, const char* driverName, const char* deviceUri,
                    const char* deviceId, pappl_pr_driver_data_t* data, ipp_t** attributes, void* context);

// The spool road: an HPGL document through debut to the device.
bool HpglFilter(pappl_job_t* job, pappl_device_t* device, void* context);
// The document types recognised by content for application/octet-stream.
const char* DetectFormat(const unsigned char* header, size_t size, void* context);
// A finished job stream sent as it stands.
bool PrintJobFile(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);

// The rendering road: PNG documents read row by row, one pixel a dot.
bool PngFilter(pappl_job_t* job, pappl_device_t* device, void* context);
// The rendering road: PAPPL's raster callbacks (JPEG, PWG and Apple raster).
bool RasterStartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);
bool RasterStartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned page);
bool RasterWriteLine(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned y,
                     const unsigned char* line);
bool RasterEndPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned page);
bool RasterEndJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);

}  // namespace ostrelin::printer
