// Machine profiles read from the profiles directory with the tool's settings JSON reader.
#include "printer/profiles.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "tools/settings_json.h"
#include "tools/tool_error.h"

namespace ostrelin::printer {
namespace {

// NAME.render.json: the rendering road's settings of profile NAME.
constexpr std::string_view kRenderSuffix = ".render";

// Driver names travel in IPP keywords and URLs: letters, digits, '-', '_' and '.' only.
bool ValidDriverName(const std::string& name) {
  // Names of 1 to 63 characters pass; an empty name or a 64-character one is refused before any
  // character is checked.
  if (name.empty() || name.size() > 63) return false;
  // ASCII ranges are compared byte by byte, so any byte of a non-ASCII (UTF-8) character fails,
  // whatever the locale.
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
}

}  // namespace

std::vector<Profile> LoadProfiles(const std::string& directory, std::vector<std::string>* problems) {
  std::vector<Profile> profiles;
  namespace fs = std::filesystem;
  std::error_code error;
  // A missing or unreadable directory leaves the list empty, so only the built-in default is
  // returned; filesystem errors land in error instead of throwing.
  if (!directory.empty() && fs::is_directory(directory, error)) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
      if (entry.path().extension() == ".json" && entry.is_regular_file(error)) files.push_back(entry.path());
    }
    // Sorting the paths makes the driver order follow the file names, not the directory's own
    // order.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      const std::string name = file.stem().string();
      // Skips companion files: "laser.render.json" has stem "laser.render" and is read only as
      // laser's render settings below.
      if (name.size() > kRenderSuffix.size() && name.ends_with(kRenderSuffix)) continue;
      if (!ValidDriverName(name)) {
        problems->push_back(file.string() + ": profile names use letters, digits, '-', '_' and '.' only");
        continue;
      }
      try {
        std::vector<uint8_t> record = tools::LoadSettingsFile(file.string());
        // Without a companion, renderRecord is a copy of record, so both roads share one machine's
        // settings.
        const fs::path renderFile = file.parent_path() / (name + std::string(kRenderSuffix) + ".json");
        std::vector<uint8_t> renderRecord =
            fs::exists(renderFile, error) ? tools::LoadSettingsFile(renderFile.string()) : record;
        profiles.push_back(
            {name, "Engraver profile " + name, std::move(record), std::move(renderRecord), ""});
      } catch (const tools::ToolError& failure) {
        problems->push_back(failure.what());
      }
    }
  }
  // The built-in default uses the print defaults for HPGL and the render defaults for pictures.
  if (FindProfile(profiles, "default") == nullptr) {
    profiles.insert(profiles.begin(),
                    Profile{"default", "Engraver with default settings", tools::PrintDefaultSettingsRecord(),
                            tools::DefaultSettingsRecord(), ""});
  } else {
    // Moves default.json's profile to the front while the others keep their sorted order.
    std::stable_partition(profiles.begin(), profiles.end(),
                          [](const Profile& p) { return p.name == "default"; });
  }
  return profiles;
}

// The returned pointer points into profiles and is valid only while that vector is unchanged.
const Profile* FindProfile(const std::vector<Profile>& profiles, const std::string& name) {
  for (const Profile& profile : profiles) {
    if (profile.name == name) return &profile;
  }
  return nullptr;
}

std::string DefaultProfilesDirectory() {
  if (::getuid() == 0) return "/etc/ostrelin-printer/profiles";
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] != '\0') {
    return std::string(config) + "/ostrelin-printer/profiles";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return std::string(home) + "/.config/ostrelin-printer/profiles";
  }
  // A relative path, resolved against the server's working directory.
  return "profiles";
}

}  // namespace ostrelin::printer
