// The tool's check of a settings record before a job starts.
#include "tools/settings_check.h"

#include <iostream>

#include "engine/settings.h"
#include "engine/settings_layout.h"
#include "tools/settings_json.h"
#include "tools/tool_error.h"

namespace ostrelin::tools {
namespace {

namespace s = settings;

// Machine kinds the engine distinguishes.
constexpr uint16_t kKnownMachineKinds[] = {0, 1, 2, 3, 4, 5, 11};
// Orientation values 0 through 7 are accepted.
constexpr uint16_t kMaxOrientation = 7;
// Speeds in tenths of mm/s: below this a class is doubtful (it burns deep and takes long).
constexpr uint32_t kLowSpeedTenths = 50;
// The "VD" record carries the speed word as a signed value.
constexpr uint32_t kSignedSpeedTenths = 32767;
// Pass counts 1 through 32767 are accepted.
constexpr uint32_t kMaxPasses = 32767;

// Formats tenths as a decimal: 50 gives "5" and 125 gives "12.5".
std::string Tenths(uint32_t tenths) {
  return std::to_string(tenths / 10) + (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "");
}

// Reads the record through a View and collects findings in check order. Refusals are marked
// refused and warnings are not, and each finding names its field from the offset checked.
class Checker {
 public:
  explicit Checker(const std::vector<uint8_t>& record) : view_(record.data()) {}

  void Refuse(size_t offset, const std::string& value, const std::string& accepted) {
    findings_.push_back({SettingsFieldName(offset), value, accepted, true});
  }
  void Warn(size_t offset, const std::string& value, const std::string& why) {
    findings_.push_back({SettingsFieldName(offset), value, why, false});
  }

  // The bounds are inclusive. For example, orientation 9 is refused with "0 to 7".
  void Range(size_t offset, uint32_t value, uint32_t low, uint32_t high, const char* unit) {
    if (value >= low && value <= high) return;
    Refuse(offset, std::to_string(value) + unit, std::to_string(low) + " to " + std::to_string(high) + unit);
  }

  std::vector<SettingsFinding> Run() {
    const uint16_t kind = view_.U16(s::kMachineKind);
    // Builds the accepted list "0, 1, 2, 3, 4, 5, 11" while testing membership, so a refusal shows
    // every known kind.
    bool known = false;
    std::string kinds;
    for (uint16_t k : kKnownMachineKinds) {
      known = known || k == kind;
      kinds += (kinds.empty() ? "" : ", ") + std::to_string(k);
    }
    if (!known) Refuse(s::kMachineKind, std::to_string(kind), kinds);
    Range(s::kOrientation, view_.U16(s::kOrientation), 0, kMaxOrientation, "");
    for (size_t offset : {s::kEngineRes, s::kEngravingResX, s::kEngravingResY}) {
      Range(offset, view_.U16(offset), 1, kMaxResolutionDpi, " dpi");
    }
    // The vector resolution scales strokes only for the machine kinds with a scaling frame.
    if (kind == 0 || kind == 1 || kind == 4)
      Range(s::kVectorRes, view_.U32(s::kVectorRes), 1, kMaxResolutionDpi, " dpi");
    for (size_t offset : {s::kPlateWidthUm, s::kPlateHeightUm}) {
      Range(offset, view_.U32(offset), kMinPlateUm, kMaxPlateUm, " micrometres");
    }
    // The flag word says whether the class speeds are already in tenths; this decides how each
    // speed is read.
    const bool converted = (view_.U16(s::kFlagWord) & s::kFlagSpeedsConverted) != 0;
    // All eight class blocks are checked, and their findings come after the machine-wide ones.
    for (int c = 0; c < 8; ++c) CheckClass(c, converted);
    return findings_;
  }

 private:
  void CheckClass(int c, bool converted) {
    const size_t block = s::ClassBlock(c);
    // Classes with colour mode 0 are skipped entirely, so their power, speed and passes are never
    // judged.
    if (view_.U16(block + s::kClassColourMode) == 0) return;  // not engraved
    const uint16_t power = view_.U16(block + s::kClassPower);
    if (power > 100) {
      Refuse(block + s::kClassPower, std::to_string(power) + " %", "0 to 100 %");
    } else if (power == 0) {
      Warn(block + s::kClassPower, "0 %",
           "the class is engraved (colour mode " + std::to_string(view_.U16(block + s::kClassColourMode)) +
               ") but burns nothing");
    }
    // The engine keeps the speed in tenths of mm/s in 16 bits; an unconverted speed is multiplied by 10.
    const uint32_t raw = view_.U16(block + s::kClassSpeed);
    // An unconverted 700 mm/s becomes 7000 tenths and passes. An unconverted 7000 becomes 70,000,
    // which exceeds 65,535 and is refused. The highest unconverted speed, 6553, gives 65,530.
    const uint32_t tenths = converted ? raw : raw * 10;
    const std::string shown = converted ? Tenths(raw) + " mm/s (converted)" : std::to_string(raw) + " mm/s";
    const std::string highest = converted ? "6553.5" : "6553";
    // The order matters: zero and overflow are refused first. Only a speed that fits gets a
    // warning, either for being below 5 mm/s or above 3276.7 mm/s. For example, a converted 40
    // (4.0 mm/s) is warned as slow.
    if (raw == 0) {
      Refuse(block + s::kClassSpeed, shown,
             std::string(converted ? "0.1" : "1") + " to " + highest + " mm/s");
    } else if (tenths > 0xFFFF) {
      Refuse(block + s::kClassSpeed, shown,
             std::string(converted ? "0.1" : "1") + " to " + highest +
                 " mm/s (ten times the speed must fit 16 bits)");
    } else if (tenths < kLowSpeedTenths) {
      Warn(block + s::kClassSpeed, shown, "very slow: below " + Tenths(kLowSpeedTenths) + " mm/s");
    } else if (tenths > kSignedSpeedTenths) {
      Warn(block + s::kClassSpeed, shown,
           "above " + Tenths(kSignedSpeedTenths) + " mm/s the \"VD\" record carries it as a negative speed");
    }
    const uint16_t passes = view_.U16(block + s::kClassPasses);
    Range(block + s::kClassPasses, passes, 1, kMaxPasses, "");
  }

  s::View view_;
  std::vector<SettingsFinding> findings_;
};

}  // namespace

std::vector<SettingsFinding> CheckSettings(const std::vector<uint8_t>& record) {
  if (record.size() != s::kRecordSize)
    throw Failure("a settings record of " + std::to_string(record.size()) + " bytes");
  return Checker(record).Run();
}

std::string FindingText(const SettingsFinding& finding, const std::string& source) {
  // A refusal reads "source: field is 120 %; accepted: 0 to 100 %"; a warning shows its reason
  // without "accepted: ".
  return source + ": " + finding.field + " is " + finding.value + "; " +
         (finding.refused ? "accepted: " : "") + finding.accepted;
}

std::string SettingsSourceName(const std::string& settingsPath) {
  if (settingsPath.empty()) return "the default settings";
  return settingsPath == "-" ? "<stdin>" : settingsPath;
}

void RequireSoundSettings(const std::vector<uint8_t>& record, const std::string& source, bool force) {
  std::string refused;
  for (const SettingsFinding& finding : CheckSettings(record)) {
    if (finding.refused && !force) {
      // Refusals without --force are joined with "\nostrelin: ", so each one after the first
      // starts its own prefixed line.
      refused += (refused.empty() ? "" : "\nostrelin: ") + FindingText(finding, source);
    } else {
      std::cerr << "ostrelin: warning: " << FindingText(finding, source)
                << (finding.refused ? " (used as given: --force)" : "") << '\n';
    }
  }
  // The throw comes only after every finding has been seen, so warnings and forced refusals are
  // printed even when the settings are refused.
  if (!refused.empty()) {
    throw UsageError(
        refused +
        "\nostrelin: no job written; correct the settings, or give --force to use them as they are");
  }
}

}  // namespace ostrelin::tools
