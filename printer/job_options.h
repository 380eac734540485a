// Job options an operator sets per printer (web interface) or per job (any IPP client): laser power,
// speed, passes and the grey mode. Each overrides the matching fields of the machine profile for one job.
#pragma once

#include <pappl/pappl.h>

#include <cstdint>
#include <optional>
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

// The options chosen for one job: by the job itself, or as a printer default that the operator changed
// from the profile's. An option not chosen leaves the profile's fields as they are.
struct JobChoices {
  std::optional<int> powerPercent;
  std::optional<int> speedMmPerS;
  std::optional<int> passes;
  std::optional<GreyMode> grey;
};

// The record with the chosen options written over it (power, speed and passes in every colour class).
std::vector<uint8_t> ApplyJobChoices(const std::vector<uint8_t>& record, const JobChoices& choices);

// Declares the vendor attributes (names, -supported and -default from the profile) of a driver.
void AddJobOptionAttributes(const std::vector<uint8_t>& record, pappl_pr_driver_data_t* data,
                            ipp_t* attributes);

// The options chosen for a job; the printer's defaults count where they differ from those advertised
// for the profile's record.
JobChoices ChoicesForJob(pappl_job_t* job, pappl_pr_options_t* options,
                         const std::vector<uint8_t>& profileRecord);

const char* GreyModeKeyword(GreyMode mode);

}  // namespace ostrelin::printer
