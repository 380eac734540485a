// Job options an operator sets per printer (web interface) or per job (any IPP client): laser power,
// speed, passes and the grey mode. Each overrides the matching fields of the machine profile for one job.
#pragma once

#include <pappl/pappl.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ostrelin::printer {

// How grey pixels become engraving: the raster options of the profile that select a screen.
enum class GreyMode { kThreshold, kErrorDiffusion, kHalftone, kStamp };

struct JobSettings {
  int powerPercent = 0;  // every colour class
  int speedMmPerS = 0;   // every colour class
  int passes = 0;        // every colour class
  GreyMode grey = GreyMode::kThreshold;
};

// The job options as the profile has them (colour class 0 for the per-class values), within the ranges
// the printer advertises.
JobSettings ProfileJobSettings(const std::vector<uint8_t>& record);

// The record with the wanted options written over every field whose value differs from the profile's
// own: options left at the profile's values leave the record untouched.
std::vector<uint8_t> ApplyJobSettings(const std::vector<uint8_t>& record, const JobSettings& wanted);

// Declares the vendor attributes (names, -supported and -default from the profile) of a driver.
void AddJobOptionAttributes(const std::vector<uint8_t>& record, pappl_pr_driver_data_t* data,
                            ipp_t* attributes);

// The job's settings record: the profile with the job's options, or the printer's defaults for those the
// job does not give.
std::vector<uint8_t> SettingsForJob(pappl_job_t* job, pappl_pr_options_t* options,
                                    const std::vector<uint8_t>& profileRecord);

const char* GreyModeKeyword(GreyMode mode);

}  // namespace ostrelin::printer
