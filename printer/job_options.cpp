// Job options as vendor IPP attributes and their effect on the settings record.
#include "printer/job_options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "engine/settings_layout.h"

namespace ostrelin::printer {
namespace {

namespace s = settings;

// The IPP names of these options; "-supported" and "-default" are added to them for the printer
// attributes.
constexpr const char* kPower = "laser-power";
constexpr const char* kSpeed = "laser-speed";
constexpr const char* kPasses = "engraving-passes";
constexpr const char* kGrey = "grey-mode";

// Upper bounds of the advertised ranges; power is 0 to 100 and the lower bounds are set where
// used.
constexpr int kMaxSpeedMmPerS = 1000;
constexpr int kMaxPasses = 100;
// The number of colour classes that ApplyJobChoices writes power, speed and passes into.
constexpr int kColourClasses = 8;

// This order is the order advertised in grey-mode-supported.
constexpr GreyMode kGreyModes[] = {GreyMode::kThreshold, GreyMode::kErrorDiffusion, GreyMode::kHalftone,
                                   GreyMode::kStamp};

// A null or unknown keyword gives nullopt, so the option counts as not chosen.
std::optional<GreyMode> GreyModeOf(const char* keyword) {
  for (GreyMode mode : kGreyModes) {
    if (keyword != nullptr && std::strcmp(keyword, GreyModeKeyword(mode)) == 0) return mode;
  }
  return std::nullopt;
}

// The vendor options of a job and the printer's defaults for them.
class OptionSource {
 public:
  OptionSource(pappl_job_t* job, pappl_pr_options_t* options)
      : options_(options), defaults_(papplPrinterGetDriverAttributes(papplJobGetPrinter(job))) {}
  // The destructor deletes the attributes it was given, so copying is deleted to avoid deleting
  // them twice.
  ~OptionSource() { ippDelete(defaults_); }
  OptionSource(const OptionSource&) = delete;
  OptionSource& operator=(const OptionSource&) = delete;

  // The job's own value of a vendor option.
  std::optional<int> JobInteger(const char* name) const {
    // Only a whole decimal string counts: "50" gives 50, while "" or "50%" gives nullopt.
    if (const char* value = cupsGetOption(name, options_->num_vendor, options_->vendor); value != nullptr) {
      char* end = nullptr;
      const long number = std::strtol(value, &end, 10);
      if (end != value && *end == '\0') return static_cast<int>(number);
    }
    return std::nullopt;
  }
  std::optional<GreyMode> JobGrey() const {
    return GreyModeOf(cupsGetOption(kGrey, options_->num_vendor, options_->vendor));
  }
  // The printer's default of a vendor option (as the operator set it, or the profile's).
  std::optional<int> DefaultInteger(const char* name) const {
    // Looks up the integer attribute "<name>-default", for example "laser-power-default".
    const std::string defaultName = std::string(name) + "-default";
    if (ipp_attribute_t* attribute = ippFindAttribute(defaults_, defaultName.c_str(), IPP_TAG_INTEGER)) {
      return ippGetInteger(attribute, 0);
    }
    return std::nullopt;
  }
  std::optional<GreyMode> DefaultGrey() const {
    const std::string defaultName = std::string(kGrey) + "-default";
    if (ipp_attribute_t* attribute = ippFindAttribute(defaults_, defaultName.c_str(), IPP_TAG_KEYWORD)) {
      return GreyModeOf(ippGetString(attribute, 0, nullptr));
    }
    return std::nullopt;
  }

 private:
  pappl_pr_options_t* options_;
  ipp_t* defaults_;
};

}  // namespace

const char* GreyModeKeyword(GreyMode mode) {
  switch (mode) {
    case GreyMode::kThreshold:
      return "threshold";
    case GreyMode::kErrorDiffusion:
      return "error-diffusion";
    case GreyMode::kHalftone:
      return "halftone";
    case GreyMode::kStamp:
      return "stamp";
  }
  // Reached only for a value outside the four named modes.
  return "threshold";
}

JobSettings ProfileJobSettings(const std::vector<uint8_t>& record) {
  const s::View view(record.data());
  JobSettings settings;
  // Values are read from colour class 0 and clamped to the advertised ranges. For example, a
  // stored speed of 0 becomes 1, and passes of 250 become 100.
  settings.powerPercent = std::clamp<int>(view.U16(s::ClassBlock(0) + s::kClassPower), 0, 100);
  settings.speedMmPerS = std::clamp<int>(view.U16(s::ClassBlock(0) + s::kClassSpeed), 1, kMaxSpeedMmPerS);
  settings.passes = std::clamp<int>(view.U16(s::ClassBlock(0) + s::kClassPasses), 1, kMaxPasses);
  // The stamp flag (B1) wins over halftone (A4), which wins over error diffusion (A6). With none
  // set the mode stays threshold.
  if (view.U16(s::kRasterOptionsB + 0) != 0) {
    settings.grey = GreyMode::kStamp;
  } else if (view.U16(s::kRasterOptionsA + 6) != 0) {
    settings.grey = GreyMode::kHalftone;
  } else if (view.U16(s::kRasterOptionsA + 10) != 0) {
    settings.grey = GreyMode::kErrorDiffusion;
  }
  return settings;
}

std::vector<uint8_t> ApplyJobChoices(const std::vector<uint8_t>& record, const JobChoices& choices) {
  // Works on a copy; the profile's record is not changed.
  std::vector<uint8_t> result = record;
  s::Editor editor(result.data());
  // Writes the same value into classes 0 to 7.
  const auto setEveryClass = [&](size_t field, int value) {
    for (int c = 0; c < kColourClasses; ++c)
      editor.SetU16(s::ClassBlock(c) + field, static_cast<uint16_t>(value));
  };
  if (choices.powerPercent) setEveryClass(s::kClassPower, std::clamp(*choices.powerPercent, 0, 100));
  if (choices.speedMmPerS)
    setEveryClass(s::kClassSpeed, std::clamp(*choices.speedMmPerS, 1, kMaxSpeedMmPerS));
  if (choices.passes) setEveryClass(s::kClassPasses, std::clamp(*choices.passes, 1, kMaxPasses));
  if (choices.grey) {
    const GreyMode grey = *choices.grey;
    // Each mode sets at most one of the three flags and clears the others, and threshold clears
    // all three. ProfileJobSettings therefore reads back the mode written here.
    editor.SetU16(s::kRasterOptionsA + 6, grey == GreyMode::kHalftone ? 1 : 0);         // A4
    editor.SetU16(s::kRasterOptionsA + 10, grey == GreyMode::kErrorDiffusion ? 1 : 0);  // A6
    editor.SetU16(s::kRasterOptionsB + 0, grey == GreyMode::kStamp ? 1 : 0);            // B1
  }
  return result;
}

void AddJobOptionAttributes(const std::vector<uint8_t>& record, pappl_pr_driver_data_t* data,
                            ipp_t* attributes) {
  // The advertised defaults are the clamped profile values that ChoicesForJob compares against
  // later.
  const JobSettings profile = ProfileJobSettings(record);
  // Appends four vendor option names after any already in data->vendor.
  data->vendor[data->num_vendor++] = kPower;
  ippAddRange(attributes, IPP_TAG_PRINTER, "laser-power-supported", 0, 100);
  ippAddInteger(attributes, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "laser-power-default", profile.powerPercent);
  data->vendor[data->num_vendor++] = kSpeed;
  ippAddRange(attributes, IPP_TAG_PRINTER, "laser-speed-supported", 1, kMaxSpeedMmPerS);
  ippAddInteger(attributes, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "laser-speed-default", profile.speedMmPerS);
  data->vendor[data->num_vendor++] = kPasses;
  ippAddRange(attributes, IPP_TAG_PRINTER, "engraving-passes-supported", 1, kMaxPasses);
  ippAddInteger(attributes, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "engraving-passes-default", profile.passes);
  data->vendor[data->num_vendor++] = kGrey;
  const char* keywords[std::size(kGreyModes)];
  for (size_t i = 0; i < std::size(kGreyModes); ++i) keywords[i] = GreyModeKeyword(kGreyModes[i]);
  ippAddStrings(attributes, IPP_TAG_PRINTER, IPP_CONST_TAG(IPP_TAG_KEYWORD), "grey-mode-supported",
                static_cast<int>(std::size(keywords)), nullptr, keywords);
  ippAddString(attributes, IPP_TAG_PRINTER, IPP_CONST_TAG(IPP_TAG_KEYWORD), "grey-mode-default", nullptr,
               GreyModeKeyword(profile.grey));
}

JobChoices ChoicesForJob(pappl_job_t* job, pappl_pr_options_t* options,
                         const std::vector<uint8_t>& profileRecord) {
  const OptionSource source(job, options);
  const JobSettings profile = ProfileJobSettings(profileRecord);
  JobChoices choices;
  // A job value always wins. A printer default counts only when it differs from the profile's
  // value. For example, with profile power 40 and default 40 there is no choice, while a default
  // of 60 gives 60.
  const auto choose = [](auto jobValue, auto printerDefault, auto profileValue) -> decltype(jobValue) {
    if (jobValue) return jobValue;
    if (printerDefault && *printerDefault != profileValue) return printerDefault;
    return std::nullopt;
  };
  // Job values are not clamped here; ApplyJobChoices clamps them when it writes the record.
  choices.powerPercent =
      choose(source.JobInteger(kPower), source.DefaultInteger(kPower), profile.powerPercent);
  choices.speedMmPerS = choose(source.JobInteger(kSpeed), source.DefaultInteger(kSpeed), profile.speedMmPerS);
  choices.passes = choose(source.JobInteger(kPasses), source.DefaultInteger(kPasses), profile.passes);
  choices.grey = choose(source.JobGrey(), source.DefaultGrey(), profile.grey);
  return choices;
}

}  // namespace ostrelin::printer
