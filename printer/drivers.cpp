// Drivers made from machine profiles: a printer's capabilities are its machine's plate, resolution and
// job options.
#include <cstdio>
#include <cstring>

#include "engine/settings_layout.h"
#include "printer/job_options.h"
#include "printer/printer_app.h"

namespace ostrelin::printer {
namespace {

namespace s = settings;

// SetProfiles replaces the whole store. Profiles and ProfileOfJob read it afterwards.
std::vector<Profile>& ProfileStore() {
  static std::vector<Profile> profiles;
  return profiles;
}

// Plate size in hundredths of a millimetre.
int PlateWidthHmm(const Profile& profile) {
  // Micrometres divided by 10: a plate of 300000 µm gives 30000 hundredths of a millimetre.
  return static_cast<int>(s::View(profile.renderRecord.data()).U32(s::kPlateWidthUm) / 10);
}
int PlateHeightHmm(const Profile& profile) {
  return static_cast<int>(s::View(profile.renderRecord.data()).U32(s::kPlateHeightUm) / 10);
}

}  // namespace

void SetProfiles(std::vector<Profile> profiles) {
  // Each profile gets a PWG custom media name built from "plate-" plus its name and its plate
  // size, before the store is replaced. Names are cut to fit the 128-byte buffer.
  for (Profile& profile : profiles) {
    char name[128];
    pwgFormatSizeName(name, sizeof name, "custom", ("plate-" + profile.name).c_str(), PlateWidthHmm(profile),
                      PlateHeightHmm(profile), nullptr);
    profile.media = name;
  }
  ProfileStore() = std::move(profiles);
}

const std::vector<Profile>& Profiles() { return ProfileStore(); }

// Null when the job's printer has no driver name or no profile of that name.
const Profile* ProfileOfJob(pappl_job_t* job) {
  const char* driver = papplPrinterGetDriverName(papplJobGetPrinter(job));
  return driver != nullptr ? FindProfile(Profiles(), driver) : nullptr;
}

bool DriverCallback(pappl_system_t* system, const char* driverName, const char*, const char*,
                    pappl_pr_driver_data_t* data, ipp_t** attributes, void*) {
  // A missing driver name is looked up as an empty name.
  const Profile* profile = FindProfile(Profiles(), driverName != nullptr ? driverName : "");
  if (profile == nullptr) {
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "No machine profile \"%s\" in the profiles directory.",
             driverName != nullptr ? driverName : "");
    return false;
  }
  const s::View view(profile->renderRecord.data());
  const int resolution = view.U16(s::kEngineRes);
  // A profile with a zero resolution or a zero plate dimension cannot describe a medium, so no
  // driver is made for it.
  if (resolution <= 0 || PlateWidthHmm(*profile) <= 0 || PlateHeightHmm(*profile) <= 0) {
    papplLog(system, PAPPL_LOGLEVEL_ERROR,
             "Machine profile \"%s\" has no engine resolution or no plate size.", profile->name.c_str());
    return false;
  }

  std::snprintf(data->make_and_model, sizeof data->make_and_model, "Ostrelin Engraver (%s)",
                profile->name.c_str());
  data->format = kJobFormat;
  data->printfile_cb = PrintJobFile;
  data->rstartjob_cb = RasterStartJob;
  data->rstartpage_cb = RasterStartPage;
  data->rwriteline_cb = RasterWriteLine;
  data->rendpage_cb = RasterEndPage;
  data->rendjob_cb = RasterEndJob;
  // One page per minute is the declared speed.
  data->ppm = 1;
  data->kind = static_cast<pappl_kind_t>(PAPPL_KIND_DOCUMENT | PAPPL_KIND_PHOTO);
  data->color_supported = static_cast<pappl_color_mode_t>(
      PAPPL_COLOR_MODE_BI_LEVEL | PAPPL_COLOR_MODE_MONOCHROME | PAPPL_COLOR_MODE_COLOR);
  data->color_default = PAPPL_COLOR_MODE_MONOCHROME;
  data->raster_types =
      static_cast<pappl_raster_type_t>(PAPPL_PWG_RASTER_TYPE_SGRAY_8 | PAPPL_PWG_RASTER_TYPE_SRGB_8);
  data->quality_default = IPP_QUALITY_NORMAL;
  data->orient_default = IPP_ORIENT_PORTRAIT;
  data->sides_supported = PAPPL_SIDES_ONE_SIDED;
  data->sides_default = PAPPL_SIDES_ONE_SIDED;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // A 16x16 threshold matrix with values ((x*7 + y*11) % 16) * 16 + 8, from 8 to 248. For x=1,
      // y=0 this gives 7*16+8 = 120. The photo matrix is the same.
      data->gdither[y][x] = static_cast<unsigned char>(((x * 7 + y * 11) % 16) * 16 + 8);
      data->pdither[y][x] = data->gdither[y][x];
    }
  }

  // One resolution: each raster pixel is one dot at the engine resolution.
  data->num_resolution = 1;
  // Both axes use the engine resolution, which is both the only choice and the default.
  data->x_resolution[0] = data->y_resolution[0] = resolution;
  data->x_default = data->y_default = resolution;

  // One medium: the plate, without margins.
  data->borderless = true;
  // Zero margins on every side, matching borderless.
  data->left_right = data->bottom_top = 0;
  data->num_media = 1;
  // The media name points into the stored profile's string.
  data->media[0] = profile->media.c_str();
  data->num_source = 1;
  data->source[0] = "main";
  data->num_type = 1;
  data->type[0] = "stationery";
  pappl_media_col_t plate{};
  std::snprintf(plate.size_name, sizeof plate.size_name, "%s", profile->media.c_str());
  std::snprintf(plate.source, sizeof plate.source, "main");
  std::snprintf(plate.type, sizeof plate.type, "stationery");
  plate.size_width = PlateWidthHmm(*profile);
  plate.size_length = PlateHeightHmm(*profile);
  // The plate is both the default medium and the one loaded in the only source.
  data->media_default = plate;
  data->media_ready[0] = plate;

  *attributes = ippNew();
  // Adds the four vendor options with ranges and defaults taken from the profile's record.
  AddJobOptionAttributes(profile->record, data, *attributes);
  return true;
}

}  // namespace ostrelin::printer
