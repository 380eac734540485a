// Inputs recognised: print refuses what is not HPGL and says what to do, an empty input fails, info,
// preview and dump name a file that is no job and the command that makes one, and a binary job is not
// written to a terminal unless asked for.
#include "tools/input_kind.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "tools/tool_runner.h"

namespace ostrelin::tools {
namespace {

using namespace testing;

// Each entry gives a file name, its first bytes and the kind that RecogniseInput must report for
// them; entries whose bytes hold NUL are built with an explicit length (57 for raster.hpgl, 16 for
// photo.png), because a plain literal would end the string at the first NUL.
const struct {
  const char* file;
  std::string bytes;
  InputKind kind;
} kInputs[] = {
    {"drawing.hpgl", "IN;SP1;PU0,0;PD100,100;PG;", InputKind::kText},
    {"escaped.hpgl", "\x1B%-12345X\x1B.(IN;PA0,0;PG;", InputKind::kText},
    {"labels.hpgl", "IN;LB\xE9t\xE9\x03;PG;\x1A", InputKind::kText},
    {"raster.hpgl",
     std::string("IN;SP2;PU200,200;PD1800,200;PU;LBRTL PAGE\x03\x1B%1A\x1B*v6W\0\0\x01\x08\x08\x08", 57),
     InputKind::kText},
    {"empty.hpgl", "", InputKind::kEmpty},
    {"paper.pdf", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj", InputKind::kPdf},
    {"paper.ps", "%!PS-Adobe-3.0\n", InputKind::kPostScript},
    {"photo.png", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), InputKind::kPng},
    {"photo.jpg", "\xFF\xD8\xFF\xE0\x00\x10JFIF", InputKind::kJpeg},
    {"anim.gif", "GIF89a\x01\x00", InputKind::kGif},
    {"drawing.svg", "\n<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\">", InputKind::kSvg},
    {"drawing.odg", "PK\x03\x04\x14\x00\x00\x00", InputKind::kZip},
    {"drawing.hpgl.gz", "\x1F\x8B\x08\x00", InputKind::kGzip},
    {"program",
     std::string("\x7F"
                 "ELF\x02\x01\x01\0\0\0",
                 10),
     InputKind::kExecutable},
    {"program.exe", "MZ\x90\x00\x03", InputKind::kExecutable},
    {"noise.bin", std::string("\x01\x02\0\0\0\x05\x06", 7), InputKind::kBinary},
    {"job.bin", "!LA 192;\0\0\0", InputKind::kJob},
};

TEST(InputKind, RecognisesInputsByTheirFirstBytes) {
  for (const auto& input : kInputs) {
    SCOPED_TRACE(input.file);
    // On failure the message also shows DescribeInput of the kind that was actually recognised,
    // which is easier to read than the bare enum value.
    EXPECT_EQ(RecogniseInput(input.bytes), input.kind) << DescribeInput(RecogniseInput(input.bytes));
  }
}

// The stream of a peeked input gives every byte, the head included, whatever the sizes.
TEST(InputKind, APeekedInputGivesEveryByte) {
  std::string bytes;
  // A repeating alphabet of 200000 bytes makes any lost, doubled or reordered byte show up as a
  // mismatch.
  for (int i = 0; i < 200000; ++i) bytes += static_cast<char>('a' + i % 26);
  // The heads are empty, one byte, the library's own head size, and 300000, which is larger than
  // the input; in that last case head() must hold the whole input, as substr clamps it.
  for (const size_t head : {size_t{0}, size_t{1}, kInputHeadBytes, size_t{300000}}) {
    std::istringstream source(bytes);
    PeekedInput peeked(source, head);
    EXPECT_EQ(peeked.head(), bytes.substr(0, head));
    std::stringstream all;
    // Draining the whole buffer checks that the bytes already taken for the head are given back
    // first, ahead of the rest of the source.
    all << peeked.stream().rdbuf();
    EXPECT_EQ(all.str(), bytes);
  }
}

class Inputs : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    // Every file of kInputs is written into the scratch directory before each test, so the
    // commands below can name them directly.
    for (const auto& input : kInputs) WriteText(dir_ / input.file, input.bytes);
  }
};

// The exit statuses are 0 for a written job, 1 for an empty input and 2 for an input of a
// recognised kind that is not HPGL.
TEST_F(Inputs, PrintTakesOnlyHpgl) {
  const struct {
    const char* file;
    int status;
    const char* says;
  } kCases[] = {
      {"drawing.hpgl", 0, "1 job(s) written"},
      {"empty.hpgl", 1, "empty.hpgl: no data"},
      {"paper.pdf", 2, "paper.pdf: a PDF document, not HPGL; print it as HPGL first"},
      {"paper.ps", 2, "a PostScript document, not HPGL"},
      {"photo.png", 2,
       "photo.png: a PNG image, not HPGL; pictures are engraved with \"ostrelin render --image photo.png"},
      {"photo.jpg", 2, "a JPEG image, not HPGL; convert it to PNG"},
      {"drawing.svg", 2, "an SVG drawing, not HPGL"},
      {"drawing.odg", 2, "a ZIP archive"},
      {"drawing.hpgl.gz", 2, "gzip-compressed data, not HPGL; unpack it"},
      {"program", 2, "program: a program, not HPGL"},
      {"program.exe", 2, "a program, not HPGL"},
      {"job.bin", 2, "an engraver job stream, not HPGL; it is a job already"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    const Outcome outcome = Run(std::string("print ") + c.file + " -o out.bin");
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
    // Only a successful run may leave out.bin, so a refused input creates no output file at all.
    EXPECT_EQ(fs::exists(dir_ / "out.bin"), c.status == 0);
    fs::remove(dir_ / "out.bin");
    // Standard input is recognised the same way.
    EXPECT_EQ(Run(std::string("print - -o out.bin < ") + c.file).status, c.status);
    fs::remove(dir_ / "out.bin");
  }
  // --force reads a look-alike as HPGL (here it holds no page end), but never an empty input.
  EXPECT_EQ(Run("print photo.jpg --force -o out.bin").err.find("not HPGL"), std::string::npos);
  // The empty input keeps status 1 even with --force.
  EXPECT_EQ(Run("print empty.hpgl --force -o out.bin").status, 1);
}

TEST_F(Inputs, InfoPreviewAndDumpNameAFileThatIsNoJob) {
  ASSERT_EQ(Run("print drawing.hpgl -o job.bin").status, 0);
  const struct {
    const char* file;
    const char* says;
  } kCases[] = {
      {"drawing.hpgl",
       "drawing.hpgl: text (HPGL or another), not a job stream; make a job of HPGL with "
       "\"ostrelin print drawing.hpgl -o job.bin\""},
      {"photo.png",
       "photo.png: a PNG image, not a job stream; make a job of a picture with \"ostrelin render "
       "--image photo.png -o job.bin\""},
      {"paper.pdf", "paper.pdf: a PDF document, not a job stream; jobs are made by \"ostrelin print\""},
      {"empty.hpgl", "empty.hpgl: empty, not a job stream"},
  };
  for (const std::string command :
       {"info FILE", "info FILE --json", "dump FILE", "preview FILE -o out.png"}) {
    const auto on = [&command](const std::string& file) {
      // Replaces only the first FILE; for example "preview FILE -o out.png" with "photo.png"
      // becomes "preview photo.png -o out.png".
      return command.substr(0, command.find("FILE")) + file + command.substr(command.find("FILE") + 4);
    };
    for (const auto& c : kCases) {
      SCOPED_TRACE(on(c.file));
      const Outcome outcome = Run(on(c.file));
      EXPECT_EQ(outcome.status, 1) << outcome.err;
      EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
      EXPECT_EQ(outcome.out, "");
      EXPECT_FALSE(fs::exists(dir_ / "out.png"));
    }
    EXPECT_EQ(Run(on("job.bin")).status, 0) << on("job.bin");
  }
}

// print with no -o on a terminal refuses to write the binary job there; "-o -" insists.
TEST_F(Inputs, PrintWritesNoJobToATerminalUnlessAsked) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  // The master must be granted and unlocked before its slave side can be opened; where that fails
  // the test is skipped, not failed.
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
  }
  // Redirecting standard output to the slave device makes the tool see a terminal there.
  const std::string terminal = ::ptsname(master);
  const Outcome refused = Run("print drawing.hpgl > '" + terminal + "'");
  // The refusal uses status 2, the same as for a refused input.
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("standard output is a terminal: give -o FILE"), std::string::npos)
      << refused.err;
  // "-o -" names standard output explicitly, so the job is written even to a terminal.
  const Outcome insisted = Run("print drawing.hpgl -o - > '" + terminal + "'");
  EXPECT_EQ(insisted.status, 0) << insisted.err;
  ::close(master);
}

}  // namespace
}  // namespace ostrelin::tools
