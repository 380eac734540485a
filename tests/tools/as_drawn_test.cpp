// Drawings and pictures engrave as drawn with the tool's default settings: at their true size, upright
// and unmirrored in the plate's frame (origin at the top-left corner, x to the right, y down).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tools/job_info.h"
#include "tools/job_model.h"
#include "tools/preview.h"
#include "tools/print.h"
#include "tools/render.h"
#include "tools/settings_json.h"

namespace ostrelin::test {
namespace {

using tools::JobActions;
using tools::JobGeometry;

struct Segment {
  double x0, y0, x1, y1;  // millimetres in the plate's frame
  double Length() const { return std::hypot(x1 - x0, y1 - y0); }
  bool Vertical() const { return std::fabs(x1 - x0) < 0.01 * Length(); }
  bool Horizontal() const { return std::fabs(y1 - y0) < 0.01 * Length(); }
};

struct Extent {
  double x0 = std::numeric_limits<double>::max(), y0 = x0;
  double x1 = std::numeric_limits<double>::lowest(), y1 = x1;
  void Add(double x, double y) {
    x0 = std::min(x0, x);
    x1 = std::max(x1, x);
    y0 = std::min(y0, y);
    y1 = std::max(y1, y);
  }
  double Width() const { return x1 - x0; }
  double Height() const { return y1 - y0; }
  bool Empty() const { return x1 < x0; }
};

// Where a job engraves: its pen-down moves and the extent of its engraved raster dots, in millimetres.
class Engraved : public JobActions {
 public:
  void OnJob(const JobGeometry& geometry) override { geometry_ = geometry; }
  void OnPenMove(const tools::PenMove& move) override {
    if (!move.penDown) return;
    strokes.push_back({move.fromXMm, move.fromYMm, move.toXMm, move.toYMm});
    all.Add(move.fromXMm, move.fromYMm);
    all.Add(move.toXMm, move.toYMm);
  }
  void OnRasterSpan(const tools::RasterSpan& span) override {
    const double x = span.xDot * geometry_.DotPitchMm();
    const double y = span.yRow * geometry_.RowPitchMm();
    raster.Add(x, y);
    raster.Add(x + span.dots * geometry_.DotPitchMm(), y + geometry_.RowPitchMm());
    all.Add(x, y);
    all.Add(x + span.dots * geometry_.DotPitchMm(), y + geometry_.RowPitchMm());
  }

  std::vector<Segment> strokes;
  Extent raster;
  Extent all;

 private:
  JobGeometry geometry_;
};

Engraved ReadJob(const std::string& path) {
  Engraved engraved;
  tools::JobWalker walker(engraved);
  std::ifstream in(path, std::ios::binary);
  tools::DecodeJobStream(in, walker);
  EXPECT_EQ(walker.jobs(), 1) << path;
  EXPECT_TRUE(walker.jobClosed()) << path;
  return engraved;
}

// The letter F: its stem is the longest stroke and stands upright; every long bar starts at the stem
// and runs to the right; the top bar meets the stem's top. A quarter turn lays the stem down, a mirror
// puts the bars left of the stem or the top bar at its foot.
void ExpectUprightF(const std::vector<Segment>& strokes, const std::string& name) {
  ASSERT_FALSE(strokes.empty()) << name;
  const Segment stem =
      *std::max_element(strokes.begin(), strokes.end(), [](auto& a, auto& b) { return a.Length() < b.Length(); });
  ASSERT_TRUE(stem.Vertical()) << name << ": the stem lies down";
  const double stemX = stem.x0;
  const double stemTop = std::min(stem.y0, stem.y1);  // y runs down the plate
  int bars = 0;
  double topBar = std::numeric_limits<double>::max();
  for (const Segment& s : strokes) {
    if (!s.Horizontal() || s.Length() < 0.3 * stem.Length()) continue;
    ++bars;
    EXPECT_NEAR(std::min(s.x0, s.x1), stemX, 0.2) << name << ": a bar does not start at the stem";
    EXPECT_GT(std::max(s.x0, s.x1), stemX + 0.2) << name << ": a bar runs left of the stem";
    topBar = std::min(topBar, s.y0);
  }
  ASSERT_GT(bars, 0) << name;
  EXPECT_NEAR(topBar, stemTop, 0.2) << name << ": the top bar is not at the stem's top";
}

void ExpectSize(const Extent& extent, double widthMm, double heightMm, const std::string& name) {
  ASSERT_FALSE(extent.Empty()) << name;
  EXPECT_NEAR(extent.Width(), widthMm, 0.01 * widthMm) << name;
  EXPECT_NEAR(extent.Height(), heightMm, 0.01 * heightMm) << name;
}

class AsDrawn : public ScratchDirTest {
 protected:
  void TearDown() override {
    for (const char* name : {"/job.bin", "/picture.bin", "/f.png"}) std::remove((dir_ + name).c_str());
    ScratchDirTest::TearDown();
  }
  std::string PrintWithDefaults(const std::string& input) {
    tools::PrintArguments arguments;
    arguments.input = input;
    arguments.output = dir_ + "/job.bin";
    EXPECT_EQ(tools::Print(arguments), 0) << input;
    return arguments.output;
  }
};

TEST_F(AsDrawn, ExportsOfDrawingProgramsEngraveAtTrueSizeUprightAndUnmirrored) {
  // Sizes of what hp2xx draws of the same files at their true size (hp2xx -t -m eps), strokes and fills.
  // The F exports end without a bare page end ("PG1;", "PG0;") or with none: the tool adds one.
  struct Case {
    const char* file;
    double widthMm, heightMm;
    bool letterF;
  };
  const Case cases[] = {
      {"tests/data/exports/f-pstoedit.hpgl", 38.80, 74.08, true},          // f.ps through pstoedit -f hpgl
      {"tests/data/exports/f-pstoedit-libplot.hpgl", 28.22, 53.89, true},  // f.ps through pstoedit -f plot-hpgl
      {"tests/data/exports/f-graph.hpgl", 48.77, 97.54, true},             // plotutils graph -T hpgl
      {"tests/data/exports/f-libreoffice.hpgl", 32.71, 65.45, true},       // LibreOffice Draw, pstoedit
      {"examples/inkscape-plate.hpgl", 110.25, 50.50, false},              // Inkscape
  };
  for (const Case& c : cases) {
    const std::string path = std::string(OSTRELIN_SOURCE_DIR) + "/" + c.file;
    const Engraved engraved = ReadJob(PrintWithDefaults(path));
    ExpectSize(engraved.all, c.widthMm, c.heightMm, c.file);
    if (c.letterF) ExpectUprightF(engraved.strokes, c.file);
  }
}

TEST_F(AsDrawn, KindsThatTurnThePageServePagesRotatedByRo) {
  // Machine kinds other than 3 place a page whose plot size is at least as long as it is wide at
  // (y, A + x): the inverse of "RO90;", which rotates the plotter's axes about their origin (the
  // x coordinates of the page become negative). A page rotated that way, as drivers send landscape
  // pages, is engraved upright, its origin A plotter units down the plate.
  const std::string input = dir_ + "/rotated.hpgl";
  std::ofstream(input) << "IN;PS8000,4000;RO90;SP1;PU400,400;PD400,2400,1400,2400;PU400,1400;PD1200,1400;PU;PG;";
  tools::PrintArguments arguments;
  arguments.input = input;
  arguments.settings = std::string(OSTRELIN_SOURCE_DIR) + "/examples/profiles/print-kind2-ro90.json";
  arguments.output = dir_ + "/job.bin";
  ASSERT_EQ(tools::Print(arguments), 0);
  const Engraved engraved = ReadJob(arguments.output);
  std::remove(input.c_str());
  ExpectUprightF(engraved.strokes, "RO90 page");
  // The stem from (400, 400) to (400, 2400): 10 mm from the left, 190 to 140 mm down the plate.
  EXPECT_NEAR(engraved.all.x0, 10.0, 0.05);
  EXPECT_NEAR(engraved.all.y1, (8000 - 400) * 0.025, 0.05);
  EXPECT_NEAR(engraved.all.y0, (8000 - 2400) * 0.025, 0.05);
}

TEST_F(AsDrawn, AFillStaysUnderItsOutline) {
  // A filled square at the foot of the stem, as f.ps draws it: fills go to raster rows, strokes to motion
  // records, and both must land at the same place on the plate.
  const Engraved engraved = ReadJob(PrintWithDefaults(std::string(OSTRELIN_SOURCE_DIR) + "/tests/data/exports/f-pstoedit.hpgl"));
  ASSERT_FALSE(engraved.raster.Empty());
  const Segment stem = *std::max_element(engraved.strokes.begin(), engraved.strokes.end(),
                                         [](auto& a, auto& b) { return a.Length() < b.Length(); });
  const double foot = std::max(stem.y0, stem.y1);
  // The square spans 20 points around the stem's foot: 7.06 mm. Its lower left corner is at (564, 564)
  // plotter units from the drawing's origin, which is the plate's bottom-left corner (the plate is 300 mm
  // high): 14.1 mm from the left edge and from the bottom.
  EXPECT_NEAR(engraved.raster.Width(), 7.06, 0.15);
  EXPECT_NEAR(engraved.raster.Height(), 7.06, 0.15);
  EXPECT_NEAR(engraved.raster.x0, 14.1, 0.15);
  EXPECT_NEAR(engraved.raster.y1, 300.0 - 14.1, 0.15);
  // The operator's summary gives the same place, in the same frame.
  std::ifstream in(dir_ + "/job.bin", std::ios::binary);
  const tools::JobSummary summary = tools::SummariseJob(in);
  EXPECT_NEAR(summary.workXMm[0], 14.1, 0.15);
  EXPECT_NEAR(summary.workYMm[1], 300.0 - 14.1, 0.15);
  EXPECT_NEAR(summary.workYMm[0], engraved.all.y0, 1e-9);
  EXPECT_NEAR((engraved.raster.x0 + engraved.raster.x1) / 2, stem.x0, 0.15);
  EXPECT_NEAR((engraved.raster.y0 + engraved.raster.y1) / 2, foot, 0.15);
}

// An F of 60 x 100 pixels: a stem 10 wide on the left, a bar 10 high at the top, a shorter one in the
// middle; rendered at (10, 20) mm with the settings, every dot the job engraves must be a pixel of the F
// at its place (at 500 dpi a pixel is a dot, 0.0508 mm).
void ExpectPictureUpright(const std::vector<uint8_t>& settings, const std::string& dir, const std::string& name) {
  tools::PreviewImage picture;
  picture.width = 60;
  picture.height = 100;
  picture.pixels.assign(60 * 100 * 3, 255);
  const auto ink = [&](int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) std::fill_n(picture.pixels.begin() + (y * 60 + x) * 3, 3, 0);
    }
  };
  ink(0, 0, 10, 100);
  ink(10, 0, 60, 10);
  ink(10, 45, 40, 55);
  const std::string image = dir + "/f.png";
  {
    std::ofstream out(image, std::ios::binary);
    tools::WritePng(picture, out);
  }
  tools::RenderPage page;
  page.images.push_back({image, 10.0, 20.0});
  const std::string jobPath = dir + "/picture.bin";
  {
    std::ofstream out(jobPath, std::ios::binary);
    tools::RenderPageJob(settings, page, out, {});
  }
  // Which dots the job engraves, row by row, back on a grid of picture pixels.
  struct Dots : JobActions {
    JobGeometry geometry;
    bool outside = false;
    std::vector<std::vector<bool>> ink = std::vector<std::vector<bool>>(100, std::vector<bool>(60, false));
    void OnJob(const JobGeometry& g) override { geometry = g; }
    void OnRasterSpan(const tools::RasterSpan& span) override {
      const double pixelMm = 25.4 / 500;
      const auto row = static_cast<int>(std::lround((span.yRow * geometry.RowPitchMm() - 20.0) / pixelMm));
      for (int64_t d = 0; d < span.dots; ++d) {
        const auto column =
            static_cast<int>(std::lround(((span.xDot + d) * geometry.DotPitchMm() - 10.0) / pixelMm));
        if (row < 0 || row >= 100 || column < 0 || column >= 60) {
          outside = true;
          continue;
        }
        ink[static_cast<size_t>(row)][static_cast<size_t>(column)] = true;
      }
    }
  } dots;
  tools::JobWalker walker(dots);
  std::ifstream in(jobPath, std::ios::binary);
  tools::DecodeJobStream(in, walker);
  EXPECT_FALSE(dots.outside) << name << ": dots engraved outside the picture's place";
  int wrong = 0;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 60; ++x) {
      if (dots.ink[static_cast<size_t>(y)][static_cast<size_t>(x)] != (*picture.Pixel(x, y) == 0)) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0) << name << ": pixels engraved where the picture is white or missed where it is black";
}

TEST_F(AsDrawn, APictureOnTheRenderingRoadIsEngravedUpright) {
  ExpectPictureUpright(tools::DefaultSettingsRecord(), dir_, "render defaults");
}

TEST_F(AsDrawn, EveryReadyProfileEngravesAsDrawn) {
  // examples/profiles/: print-* for HPGL, render-* for pictures. print-kind2-ro90 serves pages rotated by
  // "RO90;" with their plot size, as drivers send landscape pages.
  const std::string rotated = dir_ + "/rotated.hpgl";
  std::ofstream(rotated) << "IN;PS8000,4000;RO90;SP1;PU400,400;PD400,2400,1400,2400;PU400,1400;PD1200,1400;PU;PG;";
  const std::string exported = std::string(OSTRELIN_SOURCE_DIR) + "/tests/data/exports/f-pstoedit.hpgl";
  struct Case {
    const char* profile;
    std::string input;  // empty: the picture
  };
  const Case cases[] = {{"print-kind3.json", exported},
                        {"print-kind2.json", exported},
                        {"print-kind2-ro90.json", rotated},
                        {"render-kind1.json", ""},
                        {"render-kind3.json", ""}};
  for (const Case& c : cases) {
    const std::string profile = std::string(OSTRELIN_SOURCE_DIR) + "/examples/profiles/" + c.profile;
    if (c.input.empty()) {
      ExpectPictureUpright(tools::LoadSettingsFile(profile), dir_, c.profile);
      continue;
    }
    tools::PrintArguments arguments;
    arguments.input = c.input;
    arguments.settings = profile;
    arguments.output = dir_ + "/job.bin";
    ASSERT_EQ(tools::Print(arguments), 0) << c.profile;
    const Engraved engraved = ReadJob(arguments.output);
    ExpectUprightF(engraved.strokes, c.profile);
    // The header gives the machine's 600 x 300 mm plate, whatever the orientation.
    std::ifstream in(arguments.output, std::ios::binary);
    const tools::JobSummary summary = tools::SummariseJob(in);
    EXPECT_EQ(summary.geometry.plateWidthHmm, 60000) << c.profile;
    EXPECT_EQ(summary.geometry.plateHeightHmm, 30000) << c.profile;
  }
  std::remove(rotated.c_str());
}

}  // namespace
}  // namespace ostrelin::test
