// Machine profiles: every *.json file of the profiles directory holds one machine's settings in the JSON
// form of `ostrelin settings` and becomes a driver named after the file; "default" holds the tool's
// defaults (those of `print` for HPGL, those of `render` for pictures) unless a default.json replaces it.
// HPGL's y runs up and a picture's rows run down, so a machine may need another orientation for
// pictures: NAME.render.json, when present, holds the settings of NAME for the rendering road.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ostrelin::printer {

struct Profile {
  std::string name;                   // driver name: the file name without ".json"
  std::string description;            // shown in driver lists and on the web interface
  std::vector<uint8_t> record;        // the driver settings record of the spool road (HPGL)
  std::vector<uint8_t> renderRecord;  // that of the rendering road (pictures)
  std::string media;                  // PWG name of the plate as a custom media size (set by the server)
};

// The profiles of directory (which may be missing), sorted by name, with the built-in default first.
// A file that does not parse is left out and its message (the one `ostrelin settings show FILE` gives)
// is added to problems.
std::vector<Profile> LoadProfiles(const std::string& directory, std::vector<std::string>* problems);

// The profile of a driver name among the loaded ones, or nullptr.
const Profile* FindProfile(const std::vector<Profile>& profiles, const std::string& name);

// Where profiles live when the server is not told: /etc/ostrelin-printer/profiles for root, else
// $XDG_CONFIG_HOME/ostrelin-printer/profiles or ~/.config/ostrelin-printer/profiles.
std::string DefaultProfilesDirectory();

}  // namespace ostrelin::printer
