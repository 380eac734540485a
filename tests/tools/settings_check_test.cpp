// The settings check before a job: values the machine cannot work with are refused with the field,
// the value and the accepted range, doubtful ones are warned about, and --force lets a job run anyway.
#include "tools/settings_check.h"

#include <gtest/gtest.h>

#include "engine/settings_layout.h"
#include "support/test_support.h"
#include "tools/settings_json.h"
#include "tools/tool_runner.h"

namespace ostrelin::tools {
namespace {

namespace s = settings;

// Each case changes one field of the default record and expects exactly one finding, with its text
// and whether it refuses; the first ten cases refuse and the last three only warn.
TEST(SettingsCheck, RefusesWhatNoMachineDoesAndWarnsOfDoubtfulValues) {
  // offset picks the field and bytes picks a 16-bit or a 32-bit write; value is the number written
  // there.
  const struct {
    size_t offset;
    int bytes;
    uint32_t value;
    const char* text;  // the finding, after "settings: "
    bool refused;
  } kCases[] = {
      {s::ClassBlock(2) + s::kClassPower, 2, 150, "classes[2].powerPercent is 150 %; accepted: 0 to 100 %",
       true},
      {s::ClassBlock(0) + s::kClassSpeed, 2, 0, "classes[0].speedMmPerS is 0 mm/s; accepted: 1 to 6553 mm/s",
       true},
      {s::ClassBlock(1) + s::kClassSpeed, 2, 7000,
       "classes[1].speedMmPerS is 7000 mm/s; accepted: 1 to 6553 mm/s (ten times the speed must fit 16 bits)",
       true},
      {s::ClassBlock(7) + s::kClassPasses, 2, 0, "classes[7].passes is 0; accepted: 1 to 32767", true},
      {s::kOrientation, 2, 9, "orientation is 9; accepted: 0 to 7", true},
      {s::kMachineKind, 2, 99, "machineKind is 99; accepted: 0, 1, 2, 3, 4, 5, 11", true},
      {s::kEngravingResY, 2, 0, "engravingResolutionYDpi is 0 dpi; accepted: 1 to 20000 dpi", true},
      {s::kEngineRes, 2, 40000, "engineResolutionDpi is 40000 dpi; accepted: 1 to 20000 dpi", true},
      {s::kVectorRes, 4, 0, "vectorResolutionDpi is 0 dpi; accepted: 1 to 20000 dpi", true},
      {s::kPlateHeightUm, 4, 0,
       "plateHeightMicrometres is 0 micrometres; accepted: 1000 to 10000000 micrometres", true},
      {s::ClassBlock(5) + s::kClassPower, 2, 0,
       "classes[5].powerPercent is 0 %; the class is engraved (colour mode 4) but burns nothing", false},
      {s::ClassBlock(6) + s::kClassSpeed, 2, 2, "classes[6].speedMmPerS is 2 mm/s; very slow: below 5 mm/s",
       false},
      {s::ClassBlock(3) + s::kClassSpeed, 2, 4000,
       "classes[3].speedMmPerS is 4000 mm/s; above 3276.7 mm/s the \"VD\" record carries it as a negative "
       "speed",
       false},
  };
  // The unchanged default record gives no finding, so any finding in the loop comes from the one
  // field a case changes.
  EXPECT_TRUE(CheckSettings(DefaultSettingsRecord()).empty());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // A fresh copy for each case, so that earlier cases leave no changed field behind.
    std::vector<uint8_t> record = DefaultSettingsRecord();
    // Two-byte cases are cast to 16 bits; their values are all below 65536, so 40000 is written
    // unchanged.
    if (c.bytes == 2) {
      test::SetU16(record, c.offset, static_cast<uint16_t>(c.value));
    } else {
      test::SetU32(record, c.offset, c.value);
    }
    const std::vector<SettingsFinding> findings = CheckSettings(record);
    // Stops the case before findings[0] is read when the count is not one.
    ASSERT_EQ(findings.size(), 1u);
    // FindingText puts the given source name and ": " before the finding, which is why the
    // expected text starts with "settings: ".
    EXPECT_EQ(FindingText(findings[0], "settings"), std::string("settings: ") + c.text);
    EXPECT_EQ(findings[0].refused, c.refused);
  }
}

// Class values count only where the class is engraved; converted speeds are read in tenths; the vector
// resolution only where strokes are scaled by it.
TEST(SettingsCheck, LooksOnlyAtWhatTheJobUses) {
  // Class 4 gets colour mode 0, so its power of 300 and its 0 passes must go unreported; with
  // machine kind 2, the zero vector resolution must also go unreported.
  std::vector<uint8_t> record = DefaultSettingsRecord();
  test::SetU16(record, s::ClassBlock(4) + s::kClassColourMode, 0);
  test::SetU16(record, s::ClassBlock(4) + s::kClassPower, 300);
  test::SetU16(record, s::ClassBlock(4) + s::kClassPasses, 0);
  test::SetU16(record, s::kMachineKind, 2);
  test::SetU32(record, s::kVectorRes, 0);
  EXPECT_TRUE(CheckSettings(record).empty());

  // Writing the whole flag word sets only the converted flag, so every class speed is read in
  // tenths.
  test::SetU16(record, s::kFlagWord, s::kFlagSpeedsConverted);
  test::SetU16(record, s::ClassBlock(0) + s::kClassSpeed, 45);  // 4.5 mm/s
  const std::vector<SettingsFinding> findings = CheckSettings(record);
  ASSERT_EQ(findings.size(), 1u);  // the other classes' 100 read as 10.0 mm/s
  EXPECT_EQ(FindingText(findings[0], "s"),
            "s: classes[0].speedMmPerS is 4.5 mm/s (converted); very slow: below 5 mm/s");
}

using namespace testing;

// Each test gets its own temporary directory in dir_ and runs the tool there through Run.
class SettingsCheckCommands : public ToolTest {};

TEST_F(SettingsCheckCommands, RefusedSettingsWriteNothingUnlessForced) {
  // The faults are written into a JSON settings file, so the check is reached through the tool's
  // own loading of that file.
  Json json = SettingsToJson(DefaultSettingsRecord().data());
  json["classes"][2]["powerPercent"] = 150;
  json["classes"][3]["passes"] = 0;
  json["classes"][5]["speedMmPerS"] = 1;
  // Two values are refused (power 150 and 0 passes), and the speed of 1 mm/s only draws a warning.
  WriteText(dir_ / "hot.json", json.dump(2));
  WriteText(dir_ / "page.hpgl", "IN;SP3;PU100,100;PD400,400;PU;PG;");
  WriteText(dir_ / "strokes.txt", "colour 2\npu 10 10\npd 400 400\n");
  // Both the plot-file command and the stroke-file command must apply the same check.
  for (const char* command : {"print page.hpgl", "render strokes.txt"}) {
    SCOPED_TRACE(command);
    const Outcome refused = Run(std::string(command) + " --settings hot.json -o job.bin");
    // Exit status 2 marks a refusal: every finding is reported, the message points to --force, and
    // no job.bin is created.
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("hot.json: classes[2].powerPercent is 150 %; accepted: 0 to 100 %"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("hot.json: classes[3].passes is 0; accepted: 1 to 32767"), std::string::npos);
    EXPECT_NE(refused.err.find("warning: hot.json: classes[5].speedMmPerS is 1 mm/s"), std::string::npos);
    EXPECT_NE(refused.err.find("--force"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "job.bin"));

    // With --force the job is written and exits 0, while the refused values are still reported,
    // now as warnings.
    const Outcome forced = Run(std::string(command) + " --settings hot.json -o job.bin --force");
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(forced.err.find("warning: hot.json: classes[2].powerPercent is 150 %"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir_ / "job.bin"));
    // The output is removed so that the next command's refused run starts without a job.bin.
    fs::remove(dir_ / "job.bin");
  }
}

}  // namespace
}  // namespace ostrelin::tools
