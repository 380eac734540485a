// The tool's check of a settings record before a job starts: values no machine can work with are
// refused with the field, the value and the accepted range; doubtful values are warned about.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ostrelin::tools {

struct SettingsFinding {
  std::string field;     // JSON name, "classes[2].powerPercent"
  std::string value;     // as the user wrote it, with its unit
  std::string accepted;  // the accepted range or values; for a warning, why the value is doubtful
  bool refused = false;  // false: a warning
};

// Every refused and doubtful value of a record of settings::kRecordSize bytes. Class values are
// checked for the classes the job engraves (colour mode not 0).
std::vector<SettingsFinding> CheckSettings(const std::vector<uint8_t>& record);

// One line per finding, without the program's name: "<source>: <field> is <value>; accepted: <range>".
std::string FindingText(const SettingsFinding& finding, const std::string& source);

// Shows the warnings on standard error and throws a UsageError listing the refused values, unless
// force (then they are shown as warnings). source names the settings ("machine.json", "the default
// settings").
void RequireSoundSettings(const std::vector<uint8_t>& record, const std::string& source, bool force);

// How messages name the settings of a command's --settings value ("" for the defaults, "-").
std::string SettingsSourceName(const std::string& settingsPath);

}  // namespace ostrelin::tools
