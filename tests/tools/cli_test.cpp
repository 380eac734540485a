// The built `ostrelin` program: exit statuses, messages, and no output or scratch file left behind by a
// command that failed.
#include <gtest/gtest.h>

#include "tools/settings_json.h"
#include "tools/tool_runner.h"

namespace ostrelin::tools {
namespace {

using namespace testing;

class Cli : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    WriteText(dir_ / "empty.txt", "# no strokes\n");
    WriteText(dir_ / "bad.txt", "pu 1 2\npd 1\n");
    WriteText(dir_ / "short.bin", std::string(1827, '\0'));
    WriteText(dir_ / "junk.bin", "\x01\x02\x03\xFF\xFD\x4A\x46\x00\x00");
    Json noDpi = SettingsToJson(DefaultSettingsRecord().data());
    noDpi["engravingResolutionXDpi"] = 0;
    WriteText(dir_ / "nodpi.json", noDpi.dump(2));
    WriteText(dir_ / "unknown.json", R"({"plateWidth": 600})");
    WriteText(dir_ / "page.hpgl", "IN;SP1;PU100,100;PD400,400;PU;PG;");
  }
};

TEST_F(Cli, ExitStatusesAndMessages) {
  const struct {
    const char* arguments;
    int status;
    const char* stderrHas;
  } kCases[] = {
      {"--version", 0, ""},
      {"--help", 0, ""},
      {"", 2, "subcommand"},
      {"frobnicate", 2, ""},
      {"dump", 2, "JOB"},
      {"dump junk.bin --motion-record-bytes 9", 2, ""},
      {"render empty.txt", 2, "--output"},
      {"settings", 2, "subcommand"},
      {"render missing.txt -o job.bin", 1, "missing.txt: cannot open"},
      {"render bad.txt -o job.bin", 2, "bad.txt:2: expected \"pd X Y\""},
      {"render empty.txt --settings short.bin -o job.bin", 2, "1827 bytes"},
      {"render empty.txt --settings unknown.json -o job.bin", 2, "unknown field \"plateWidth\""},
      {"render empty.txt --settings nodpi.json -o job.bin", 2,
       "nodpi.json: engravingResolutionXDpi is 0 dpi; accepted: 1 to 20000 dpi"},
      {"render empty.txt --settings nodpi.json -o job.bin --force", 1, "DPI error"},
      {"print page.hpgl --settings nodpi.json -o job.bin", 2, "engravingResolutionXDpi is 0 dpi"},
      {"print page.hpgl --settings nodpi.json -o job.bin --force", 1, "DPI error"},
      {"render - --settings - -o job.bin", 2, "standard input"},
      {"dump junk.bin", 1, "1 range of unknown bytes"},
      {"settings show missing.json", 1, "cannot open"},
      {"settings encode short.bin -o record.bin", 2, "not JSON"},
      {"settings encode unknown.json -o record.bin", 2, "plateWidth"},
      {"settings decode nodpi.json", 2, "holds JSON"},
      {"settings decode short.bin", 2, "1827 bytes"},
      {"print page.hpgl --printer Engraver -o /dev/full", 1, "did not take every byte"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.arguments);
    const Outcome outcome = Run(c.arguments);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_NE(outcome.err.find(c.stderrHas), std::string::npos) << outcome.err;
    EXPECT_FALSE(fs::exists(dir_ / "job.bin")) << "a failed render left its job";
    EXPECT_FALSE(fs::exists(dir_ / "record.bin")) << "a failed encode left its record";
  }
  EXPECT_EQ(Run("--version").out.rfind("ostrelin ", 0), 0u);
}

// The engine's message comes first, once, and the tool adds where: the input, byte and command; the
// setting and its value; the file and the system's reason.
TEST_F(Cli, OneFatalErrorIsOneMessageThatSaysWhere) {
  WriteText(dir_ / "syntax.hpgl", "IN;SP1;PD100,100;PA1e3,0;PG;");
  const struct {
    const char* arguments;
    const char* line;  // the one line of the error
  } kCases[] = {
      {"print syntax.hpgl -o job.bin", "ostrelin: Syntax 2 error: syntax.hpgl, byte 17, command \"PA\"\n"},
      {"print syntax.hpgl -o job.bin --chunk 3",
       "ostrelin: Syntax 2 error: syntax.hpgl, byte 17, command \"PA\"\n"},
      {"print page.hpgl --settings nodpi.json --force -o job.bin --chunk 5",
       "ostrelin: DPI error: nodpi.json: engravingResolutionXDpi is 0\n"},
      {"print page.hpgl --settings nodpi.json --force --printer Engraver -o job.bin",
       "ostrelin: DPI error: nodpi.json: engravingResolutionXDpi is 0\n"},
      {"render empty.txt --settings nodpi.json --force -o job.bin",
       "ostrelin: DPI error: nodpi.json: engravingResolutionXDpi is 0; no job written (the engine stopped in "
       "ostrelinInit)\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.arguments);
    const Outcome outcome = Run(c.arguments);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find(c.line), std::string::npos) << outcome.err;
    const std::string kind = std::string(c.line).substr(10, std::string(c.line).find(':', 10) - 10);
    EXPECT_EQ(outcome.err.find(kind), outcome.err.rfind(kind)) << "more than one message: " << outcome.err;
    EXPECT_FALSE(fs::exists(dir_ / "job.bin"));
  }
}

// A raw record whose output file name has no terminating zero decodes to its raw form and encodes back
// to the same bytes.
TEST_F(Cli, ARecordWithAnUnterminatedNameRoundTrips) {
  std::string record = ReadText(dir_ / "short.bin") + '\0';
  for (size_t i = 0; i < 260; ++i) record[1308 + 2 * i] = 'k';
  WriteText(dir_ / "unterminated.bin", record);
  const Outcome decoded = Run("settings decode unterminated.bin -o unterminated.json");
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  const Json json = Json::parse(ReadText(dir_ / "unterminated.json"));
  EXPECT_EQ(json["outputFileNameHex"].get<std::string>().substr(0, 8), "6b006b00");
  ASSERT_EQ(Run("settings encode unterminated.json -o record.bin").status, 0);
  EXPECT_EQ(ReadText(dir_ / "record.bin"), record);
}

TEST_F(Cli, SettingsRoundTripAndRenderThenDump) {
  ASSERT_EQ(Run("settings defaults --road render -o defaults.json").status, 0);
  ASSERT_EQ(Run("settings encode defaults.json -o record.bin").status, 0);
  EXPECT_EQ(fs::file_size(dir_ / "record.bin"), 1828u);
  const Outcome decoded = Run("settings decode record.bin");
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  EXPECT_EQ(decoded.out, ReadText(dir_ / "defaults.json"));
  EXPECT_EQ(Run("settings show - < record.bin").out, decoded.out);

  const Outcome rendered = Run("render empty.txt --settings record.bin -o job.bin");
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  EXPECT_NE(rendered.err.find("wrote 236 bytes to job.bin"), std::string::npos) << rendered.err;
  EXPECT_EQ(Run("render empty.txt -o -").out, ReadText(dir_ / "job.bin"));

  const Outcome dumped = Run("dump job.bin --json");
  ASSERT_EQ(dumped.status, 0) << dumped.err;
  const Json json = Json::parse(dumped.out);
  EXPECT_EQ(json["summary"]["bytes"], 236);
  EXPECT_EQ(json["summary"]["endsWithJf"], true);
  EXPECT_EQ(json["elements"][1]["fields"]["plateWidthHmm"], 60000);
  const Outcome text = Run("dump - < job.bin");
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("ends with JF: yes"), std::string::npos) << text.out;
}

TEST_F(Cli, PrintEndsAPageLeftOpenAndKeepsEveryPageInTheJobFile) {
  // Most exports end without a bare page end: print adds one and says so, unless told not to.
  WriteText(dir_ / "open.hpgl", "IN;SP1;PU0,0;PD400,400;PU;PG1;\r\n");
  const Outcome added = Run("print open.hpgl -o open.job");
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_NE(added.err.find("ended without a page end: \"PG;\" added"), std::string::npos) << added.err;
  EXPECT_NE(added.err.find("1 job(s) written"), std::string::npos) << added.err;
  const Outcome strict = Run("print open.hpgl --no-page-end -o strict.job");
  EXPECT_EQ(strict.status, 1);
  EXPECT_NE(strict.err.find("the last job was aborted"), std::string::npos) << strict.err;
  EXPECT_FALSE(fs::exists(dir_ / "strict.job"));
  // A file whose last "PG;" is the text of a label left open: no page ends, and print names the
  // command the input ended inside, whatever the chunks.
  WriteText(dir_ / "label.hpgl", "IN;SP1;PU0,0;PD400,400;LBopen PG;");
  for (const char* chunk : {"", " --chunk 30"}) {
    const Outcome label = Run(std::string("print label.hpgl -o label.job") + chunk);
    EXPECT_EQ(label.status, 1) << label.err;
    EXPECT_NE(
        label.err.find("the input ended inside a command that no page end follows: label.hpgl, byte 23, "
                       "command \"LB\"; the last job was aborted"),
        std::string::npos)
        << label.err;
    EXPECT_FALSE(fs::exists(dir_ / "label.job"));
  }

  // Three pages, the second one ending in the same chunk as the first and the third in a chunk of
  // its own: three jobs, in order, in the one file; the same bytes as three files printed alone.
  const std::string pages[] = {"IN;SP1;PU0,0;PD400,0;PU;PG;\n", "IN;SP1;PU0,0;PD0,400;PU;PG;\n",
                               "IN;SP1;PU0,0;PD400,400;PU;PG;\n"};
  std::string alone;
  for (int i = 0; i < 3; ++i) {
    WriteText(dir_ / ("page" + std::to_string(i) + ".hpgl"), pages[i]);
    ASSERT_EQ(Run("print page" + std::to_string(i) + ".hpgl -o page.job").status, 0);
    alone += ReadText(dir_ / "page.job");
  }
  WriteText(dir_ / "pages.hpgl", pages[0] + pages[1] + pages[2]);
  const auto chunk = std::to_string(pages[0].size() + pages[1].size());
  const Outcome all = Run("print pages.hpgl --chunk " + chunk + " -o pages.job");
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_NE(all.err.find("3 job(s) written"), std::string::npos) << all.err;
  EXPECT_EQ(ReadText(dir_ / "pages.job"), alone);
  EXPECT_FALSE(fs::exists(dir_ / "pages.job.part"));

  // A device is written through, and one that refuses the job's last bytes fails the print.
  if (fs::exists("/dev/full")) {
    const Outcome full = Run("print page0.hpgl -o /dev/full");
    EXPECT_EQ(full.status, 1) << full.err;
    EXPECT_NE(full.err.find("Write file error"), std::string::npos) << full.err;
    EXPECT_FALSE(fs::exists("/dev/full.part"));
  }
}

TEST_F(Cli, AnOutputThatClosesEndsTheCommandWithStatusOne) {
  // A job far longer than a pipe's buffer, read only in part: the write after the reader has gone
  // fails, and print says so and exits 1 instead of dying of the signal.
  std::string page = "IN;SP1;";
  for (int i = 0; i < 60000; ++i)
    page += "PU" + std::to_string(i % 5000) + ",0;PD0," + std::to_string(i % 3000) + ";";
  WriteText(dir_ / "long.hpgl", page + "PG;");
  const std::string command =
      "cd '" + dir_.string() + "' && (TMPDIR='" + (dir_ / "scratch").string() + "' '" + OSTRELIN_TOOL +
      "' print long.hpgl -o - 2>err.txt; echo $? >status.txt) | head -c 100 >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadText(dir_ / "status.txt"), "1\n") << ReadText(dir_ / "err.txt");
  EXPECT_TRUE(fs::is_empty(dir_ / "scratch"));
}

}  // namespace
}  // namespace ostrelin::tools
