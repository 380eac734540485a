// Pictures of a job stream: a PNG of the plate and an SVG of the vector moves.
#include "tools/preview.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>

#include "tools/file_io.h"
#include "tools/input_kind.h"
#include "tools/tool_error.h"

namespace ostrelin::tools {
namespace {

// Settings-group colours that GroupColour picks by group modulo eight, so group 9 gets the red
// entry and a negative group gets black.
constexpr std::array<std::array<uint8_t, 3>, 8> kGroupColours = {{
    {0, 0, 0},      // black
    {220, 0, 0},    // red
    {0, 150, 0},    // green
    {200, 160, 0},  // yellow, darkened to show on white
    {0, 0, 220},    // blue
    {200, 0, 200},  // magenta
    {0, 170, 190},  // cyan
    {255, 128, 0},  // orange
}};
// Travel moves get this colour both on the raster canvas and as dashed SVG polylines.
constexpr std::array<uint8_t, 3> kTravelColour = {40, 120, 230};
// Colour of the one-pixel border that an opaque picture gets, and of the stroke of the SVG plate
// rectangle.
constexpr std::array<uint8_t, 3> kPlateEdge = {200, 200, 200};
// Ink a travel line leaves per pixel of length, against 1 for a pen-down line.
constexpr double kTravelInk = 0.5;
// Travel lines are dashed: this many pixels drawn, as many left out.
constexpr double kDashPixels = 3.0;

// True for a value within [-tolerance, limit + tolerance]: with limit 100 and tolerance 0.01,
// 100.005 is inside and -0.02 is not.
bool Inside(double value, double limit, double tolerance) {
  return value >= -tolerance && value <= limit + tolerance;
}

// Accumulates the light that engraved dots and lines take out of the white plate, per pixel and
// colour channel: a dot engraved at power p over a fraction f of a pixel, in a colour c, takes out
// p * f * (1 - c / 255) of each channel. Pixels saturate at full absorption when the picture is made.
class InkCanvas {
 public:
  // Three floats per pixel, row by row, all zero (white) at the start; the size is multiplied in
  // size_t so that int width and height cannot overflow it.
  InkCanvas(const JobGeometry& geometry, const PreviewFrame& frame)
      : geometry_(geometry),
        frame_(frame),
        ink_(static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height) * 3, 0.0f) {}

  // Folds a run of dots of one row into the pixels it covers; returns the dots that lie beyond the plate.
  uint64_t AddSpan(const RasterSpan& span, const std::array<uint8_t, 3>& colour) {
    // Width of one dot and height of one row in pixels: a 0.1 mm pitch at 4 pixels per mm gives
    // 0.4 pixel.
    const double dotPx = geometry_.DotPitchMm() * frame_.pixelsPerMm;
    const double rowPx = geometry_.RowPitchMm() * frame_.pixelsPerMm;
    // Dots and rows within the plate, with one dot of tolerance for the rounding of the plate to dots.
    const int64_t plateDots = geometry_.PlateDots() + 1;
    // Dots at index plateDots - 1 and rows at plateRows - 1 still count as inside, absorbing the
    // rounding of the plate size to whole dots.
    const int64_t plateRows = geometry_.PlateRows() + 1;
    // Clips the span to the plate: xDot -3 with 10 dots against 1001 plate dots gives first 0 and
    // last 7, so 3 dots are reported as outside.
    const int64_t first = std::max<int64_t>(span.xDot, 0);
    const int64_t last = std::min<int64_t>(span.xDot + span.dots, plateDots);
    // A row above or below the plate draws nothing and reports every one of its dots as outside.
    if (span.yRow < 0 || span.yRow >= plateRows) return static_cast<uint64_t>(span.dots);
    const uint64_t outside = static_cast<uint64_t>(span.dots - std::max<int64_t>(last - first, 0));
    // A span entirely left or right of the plate has last <= first; the max with 0 above then
    // makes outside equal to all its dots.
    if (last <= first) return outside;
    // Power becomes a strength from 0 to 1; 150 percent is drawn as 1, a negative power as 0.
    const double strength = std::clamp(span.powerPercent / 100.0, 0.0, 1.0);
    const double x0 = static_cast<double>(first) * dotPx, x1 = static_cast<double>(last) * dotPx;
    const double y0 = static_cast<double>(span.yRow) * rowPx, y1 = y0 + rowPx;
    // Visits each pixel row that overlaps [y0, y1); wy is the overlapped height, so y0 = 1.2 and
    // y1 = 1.6 give pixel row 1 with wy 0.4.
    for (int py = std::max(0, static_cast<int>(y0)); py < frame_.height && py < y1; ++py) {
      const double wy = std::min<double>(py + 1, y1) - std::max<double>(py, y0);
      if (wy <= 0) continue;
      // Each pixel gets strength times the covered area: wx 0.4 and wy 0.4 at full power put 0.16
      // into it, so ink is conserved however the dots fall on pixels.
      for (int px = std::max(0, static_cast<int>(x0)); px < frame_.width && px < x1; ++px) {
        const double wx = std::min<double>(px + 1, x1) - std::max<double>(px, x0);
        if (wx > 0) Deposit(px, py, strength * wx * wy, colour);
      }
    }
    return outside;
  }

  // A line between two plate points (mm), one pixel wide: points every half pixel along it each spread
  // over the four nearest pixels. Dashed lines leave every other kDashPixels out.
  void AddLine(double x0Mm, double y0Mm, double x1Mm, double y1Mm, const std::array<uint8_t, 3>& colour,
               double ink, bool dashed) {
    // Start point and direction in pixels; the line's length is measured in pixels too.
    const double s = frame_.pixelsPerMm;
    const double x0 = x0Mm * s, y0 = y0Mm * s, dx = (x1Mm - x0Mm) * s, dy = (y1Mm - y0Mm) * s;
    const double length = std::hypot(dx, dy);
    // One point every half pixel with both ends included: a 3-pixel line takes 6 steps and 7
    // points; a zero-length line still takes one step.
    const int steps = std::max(1, static_cast<int>(std::ceil(length / 0.5)));
    // The end points get half a share each, so the whole line deposits ink times its length:
    // length 3 and ink 1 give 5 x 0.5 + 2 x 0.25 = 3; a zero-length line still leaves 0.5.
    const double share = ink * std::max(length, 0.5) / steps;
    for (int i = 0; i <= steps; ++i) {
      const double t = static_cast<double>(i) / steps;
      // The dash phase counts dash lengths along the line; odd counts are skipped, so with phase 0
      // the first 3 pixels are drawn and the next 3 left out.
      if (dashed && static_cast<int64_t>(std::floor(dashPhase_ + t * length / kDashPixels)) % 2 != 0)
        continue;
      const double weight = (i == 0 || i == steps) ? share / 2 : share;
      Splat(x0 + t * dx, y0 + t * dy, weight, colour);
    }
    // The phase carries over to the next dashed line, so a chain of short travel moves keeps one
    // dash pattern instead of starting each move with a drawn dash.
    if (dashed) dashPhase_ += length / kDashPixels;
  }

  // The picture: white where nothing was engraved, a light plate edge, or a transparent background.
  PreviewImage Image(bool transparent) const {
    PreviewImage image;
    image.width = frame_.width;
    image.height = frame_.height;
    image.alpha = transparent;
    // Transparent pictures are RGBA, opaque ones RGB, matching the colour type that WritePng
    // declares.
    const size_t channels = transparent ? 4 : 3;
    image.pixels.resize(static_cast<size_t>(frame_.width) * static_cast<size_t>(frame_.height) * channels);
    for (int y = 0; y < frame_.height; ++y) {
      for (int x = 0; x < frame_.width; ++x) {
        const size_t at = static_cast<size_t>(y) * static_cast<size_t>(frame_.width) + static_cast<size_t>(x);
        uint8_t* out = image.pixels.data() + at * channels;
        const float* ink = ink_.data() + at * 3;
        // Only opaque pictures use the edge colour; a transparent picture has no plate border.
        const bool edge = x == 0 || y == 0 || x == frame_.width - 1 || y == frame_.height - 1;
        float strongest = 0;
        for (int c = 0; c < 3; ++c) {
          const float a = std::min(ink[c], 1.0f);
          strongest = std::max(strongest, a);
          // Ink above 1 saturates: ink 0.5 on white gives lround(127.5) = 128, ink 1.5 gives 0.
          const float background = !transparent && edge ? kPlateEdge[static_cast<size_t>(c)] : 255.0f;
          out[c] = static_cast<uint8_t>(std::lround(background * (1.0f - a)));
        }
        // Opacity is the strongest channel's ink, and each channel becomes 255 (1 - a /
        // strongest); ink (0.6, 0.3, 0.3) gives alpha 153 and channels 0, 128, 128, which over
        // white gives the same 102, 179, 179 as the opaque picture.
        if (transparent) {
          // Over a white page the colour c with opacity o shows as 255 - o (255 - c); keep that look.
          out[3] = static_cast<uint8_t>(std::lround(255.0f * strongest));
          // A pixel without ink keeps the white colour and alpha 0, and the division by strongest
          // is skipped.
          if (strongest > 0) {
            for (int c = 0; c < 3; ++c) {
              const float a = std::min(ink[c], 1.0f);
              out[c] = static_cast<uint8_t>(std::lround(255.0f * (1.0f - a / strongest)));
            }
          }
        }
      }
    }
    return image;
  }

 private:
  // Each channel loses amount times the share of light the colour absorbs: black takes out the
  // full amount everywhere, red {220, 0, 0} takes out about 0.14 of it in red and all of it in
  // green and blue.
  void Deposit(int px, int py, double amount, const std::array<uint8_t, 3>& colour) {
    float* ink = ink_.data() +
                 (static_cast<size_t>(py) * static_cast<size_t>(frame_.width) + static_cast<size_t>(px)) * 3;
    for (size_t c = 0; c < 3; ++c) ink[c] += static_cast<float>(amount * (1.0 - colour[c] / 255.0));
  }

  // Pixel centres sit at half coordinates, so x = 2.5 falls wholly on pixel 2 and x = 3.0 splits
  // evenly between pixels 2 and 3.
  void Splat(double x, double y, double amount, const std::array<uint8_t, 3>& colour) {
    const double fx = x - 0.5, fy = y - 0.5;
    const int ix = static_cast<int>(std::floor(fx)), iy = static_cast<int>(std::floor(fy));
    const double tx = fx - ix, ty = fy - iy;
    const double weights[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
    for (int k = 0; k < 4; ++k) {
      // Bit 0 of k steps one pixel right and bit 1 one pixel down; shares falling outside the
      // frame are dropped, not moved inward.
      const int px = ix + (k & 1), py = iy + (k >> 1);
      if (px < 0 || py < 0 || px >= frame_.width || py >= frame_.height) continue;
      Deposit(px, py, amount * weights[k], colour);
    }
  }

  JobGeometry geometry_;
  PreviewFrame frame_;
  std::vector<float> ink_;
  double dashPhase_ = 0;
};

// Draws the machine actions of one job onto an ink canvas made when the job header arrives.
class CanvasActions : public JobActions {
 public:
  // Options and stats are held by reference and must outlive the actions.
  CanvasActions(const PreviewOptions& options, PreviewStats& stats) : options_(options), stats_(stats) {}

  // Each job header replaces the frame and canvas; the drawing callbacks below reach canvas_
  // without a null check.
  void OnJob(const JobGeometry& geometry) override {
    geometry_ = geometry;
    frame_ = FramePreview(geometry, options_.pixelsPerMm);
    canvas_ = std::make_unique<InkCanvas>(geometry, frame_);
  }
  // Only rows of the drawn group or groups are counted.
  void OnRasterRow(const RasterRow& row) override {
    if (Drawn(row.group)) ++stats_.rasterRows;
  }
  void OnRasterSpan(const RasterSpan& span) override {
    if (!Drawn(span.group)) return;
    stats_.engravedDots += static_cast<uint64_t>(span.dots);
    stats_.dotsOutside += canvas_->AddSpan(span, GroupColour(span.group));
  }
  // Head moves carry no group, so they are drawn only when all groups are shown and travel is
  // asked for.
  void OnHeadMove(const HeadMove& move) override {
    if (options_.travel && options_.group < 0) {
      canvas_->AddLine(move.fromXMm, move.fromYMm, move.toXMm, move.toYMm, kTravelColour, kTravelInk, true);
    }
  }
  // Counting and the plate check happen before the drawVectors_ test, so SvgActions still gets the
  // counts while drawing moves itself; only the end point is checked.
  void OnPenMove(const PenMove& move) override {
    if (!Drawn(move.group)) return;
    ++stats_.penMoves;
    // One motion unit of slack, so an end point rounded just past the plate edge is not reported.
    const double slack = geometry_.MotionUnitMm();
    if (!Inside(move.toXMm, geometry_.PlateWidthMm(), slack) ||
        !Inside(move.toYMm, geometry_.PlateHeightMm(), slack)) {
      ++stats_.pointsOutside;
    }
    if (!drawVectors_) return;
    if (move.penDown) {
      canvas_->AddLine(move.fromXMm, move.fromYMm, move.toXMm, move.toYMm, GroupColour(move.group), 1.0,
                       false);
    } else if (options_.travel) {
      canvas_->AddLine(move.fromXMm, move.fromYMm, move.toXMm, move.toYMm, kTravelColour, kTravelInk, true);
    }
  }

  // Leaves the motion records out of the canvas (they are drawn elsewhere); they are still counted.
  void KeepVectorsOff() { drawVectors_ = false; }
  const InkCanvas& canvas() const { return *canvas_; }
  const JobGeometry& geometry() const { return geometry_; }

 private:
  // A negative group option selects every group.
  bool Drawn(int group) const { return options_.group < 0 || options_.group == group; }

  const PreviewOptions& options_;
  PreviewStats& stats_;
  JobGeometry geometry_;
  PreviewFrame frame_;
  std::unique_ptr<InkCanvas> canvas_;
  bool drawVectors_ = true;
};

// Decodes the stream with the walker feeding actions; throws when no job header was found.
void Walk(std::istream& job, int jobIndex, JobActions& actions, PreviewStats& stats) {
  // Only the job with index jobIndex is passed on to the actions; the others are decoded and
  // skipped.
  JobWalker walker(actions, jobIndex);
  stats.decode = DecodeJobStream(job, walker);
  if (!walker.sawSelectedJob()) {
    // No header at all is a broken stream (Failure); headers present but none at jobIndex is a
    // usage mistake: two jobs and index 5 give "holds 2 job(s), not 5".
    if (walker.jobs() == 0) throw Failure("no job header (\"!LA 192;\") in the stream");
    throw UsageError("the stream holds " + std::to_string(walker.jobs()) + " job(s), not " +
                     std::to_string(jobIndex));
  }
  // Preview checks the --class option against this count once the drawing is done.
  stats.groups = static_cast<int>(walker.groups().size());
}

// Writes go to the std::ostream given to png_set_write_fn; failures stay in the stream's state,
// which OutputFile::Commit checks for a file output.
void PngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::ostream*>(png_get_io_ptr(png));
  out->write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
}
void PngFlush(png_structp png) { static_cast<std::ostream*>(png_get_io_ptr(png))->flush(); }
// Throwing unwinds out of libpng, whose error callback must not return; the Release guard in
// WritePng frees the structures.
[[noreturn]] void PngError(png_structp, png_const_charp message) {
  throw Failure(std::string("PNG: ") + message);
}
// Warnings are dropped.
void PngWarning(png_structp, png_const_charp) {}

// Standard base64 with '=' padding; four bytes give 8 characters: 4 for the first three bytes, 2
// digits and "==" for the last.
std::string Base64(const std::string& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
    text += kDigits[(v >> 18) & 63];
    text += kDigits[(v >> 12) & 63];
    // A missing second or third byte becomes '=' rather than a digit built from zero bits.
    text += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
    text += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
  }
  return text;
}

// Lower-case "#rrggbb"; the buffer holds its 7 characters and the terminating NUL.
std::string Hex(const std::array<uint8_t, 3>& colour) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", colour[0], colour[1], colour[2]);
  return text;
}

// Three decimals, then trailing zeros and the point removed: 12.500 gives "12.5", 3.000 gives "3",
// and -0.0004 prints "-0.000", which ends as "0".
std::string Mm(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

// Writes the vector moves as polylines while they arrive, and the raster rows, folded into a canvas,
// as a transparent image at the end.
class SvgActions : public CanvasActions {
 public:
  // Its own references to options and stats are kept because the base's are private; vectors are
  // kept off the canvas since pen moves become polylines, and OnHeadMove below does not call the
  // base, so the canvas gets raster dots only.
  SvgActions(const PreviewOptions& options, PreviewStats& stats, std::ostream& out)
      : CanvasActions(options, stats), options_(options), out_(out), stats_(stats) {
    KeepVectorsOff();
  }

  // The viewBox is the plate in mm, so polyline points are written in mm; the line width is the
  // largest plate side over 1500, at least 0.1: a 600 mm plate gives 0.4.
  void OnJob(const JobGeometry& geometry) override {
    CanvasActions::OnJob(geometry);
    const std::string w = Mm(geometry.PlateWidthMm()), h = Mm(geometry.PlateHeightMm());
    lineWidth_ = std::max(0.1, std::max(geometry.PlateWidthMm(), geometry.PlateHeightMm()) / 1500.0);
    out_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << w << "mm\" height=\"" << h
         << "mm\" viewBox=\"0 0 " << w << ' ' << h << "\">\n"
         << "<rect x=\"0\" y=\"0\" width=\"" << w << "\" height=\"" << h << "\" fill=\"white\" stroke=\""
         << Hex(kPlateEdge) << "\" stroke-width=\"" << Mm(lineWidth_) << "\"/>\n";
  }
  // Travel head moves join travel polylines with group -1.
  void OnHeadMove(const HeadMove& move) override {
    if (options_.travel && options_.group < 0)
      Add(move.fromXMm, move.fromYMm, move.toXMm, move.toYMm, -1, true);
  }
  // The base call counts the move even when the group filter below leaves it out.
  void OnPenMove(const PenMove& move) override {
    CanvasActions::OnPenMove(move);
    if (options_.group >= 0 && move.group != options_.group) return;
    // A pen-up move without travel drawing ends the open polyline, so the next pen-down move
    // starts a new one.
    if (move.penDown || options_.travel) {
      Add(move.fromXMm, move.fromYMm, move.toXMm, move.toYMm, move.penDown ? move.group : -1, !move.penDown);
    } else {
      Flush();
    }
  }

  // The last polyline must be flushed before the raster image and the closing tag; a caller that
  // skips Finish gets an unfinished document.
  void Finish() {
    Flush();
    // The raster canvas goes in as a base64 PNG only when dots were engraved; preserveAspectRatio
    // none stretches it over the plate, since the frame's pixel size is rounded up.
    if (stats_.engravedDots > 0) {
      std::ostringstream png;
      WritePng(canvas().Image(true), png);
      out_ << "<image x=\"0\" y=\"0\" width=\"" << Mm(geometry().PlateWidthMm()) << "\" height=\""
           << Mm(geometry().PlateHeightMm())
           << "\" preserveAspectRatio=\"none\" href=\"data:image/png;base64," << Base64(png.str())
           << "\"/>\n";
    }
    out_ << "</svg>\n";
  }

 private:
  // Adds a move to the open polyline when it continues it, else starts a new one.
  void Add(double x0, double y0, double x1, double y1, int group, bool travel) {
    // A move continues the polyline only with the same group and kind and an exactly equal start
    // point; points_ is measured in characters against kMaxPoints.
    const bool continues = !points_.empty() && group == group_ && travel == travel_ && x0 == lastX_ &&
                           y0 == lastY_ && points_.size() < kMaxPoints;
    if (!continues) {
      Flush();
      group_ = group;
      travel_ = travel;
      // A new polyline begins at the move's start, so a broken-off polyline repeats the shared
      // point.
      points_ = Mm(x0) + "," + Mm(y0);
    }
    points_ += " " + Mm(x1) + "," + Mm(y1);
    lastX_ = x1;
    lastY_ = y1;
  }
  void Flush() {
    if (points_.empty()) return;
    // Travel lines are half as wide and dashed with dashes of four line widths.
    if (travel_) {
      out_ << "<polyline class=\"travel\" points=\"" << points_ << "\" fill=\"none\" stroke=\""
           << Hex(kTravelColour) << "\" stroke-width=\"" << Mm(lineWidth_ / 2) << "\" stroke-dasharray=\""
           << Mm(lineWidth_ * 4) << "\"/>\n";
    } else {
      out_ << "<polyline data-group=\"" << group_ << "\" points=\"" << points_ << "\" fill=\"none\" stroke=\""
           << Hex(GroupColour(group_)) << "\" stroke-width=\"" << Mm(lineWidth_)
           << "\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/>\n";
    }
    points_.clear();
  }

  // A polyline whose points text passes this length is ended, and the next move starts a new one.
  static constexpr size_t kMaxPoints = 64 * 1024;  // characters of one polyline's points
  const PreviewOptions& options_;
  std::ostream& out_;
  double lineWidth_ = 0.25;
  const PreviewStats& stats_;
  std::string points_;
  int group_ = 0;
  bool travel_ = false;
  double lastX_ = 0, lastY_ = 0;
};

// Only text's characters are lowered, so tail must be lower case: "plate.PNG" matches ".png".
bool EndsWith(const std::string& text, const std::string& tail) {
  if (text.size() < tail.size()) return false;
  return std::equal(tail.rbegin(), tail.rend(), text.rbegin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// Warnings only, written after the output is in place; they do not change the exit code.
void Report(const std::string& name, const PreviewStats& stats) {
  if (stats.dotsOutside > 0 || stats.pointsOutside > 0) {
    std::cerr << "ostrelin: " << name << ": " << stats.dotsOutside << " raster dots and "
              << stats.pointsOutside << " motion end points lie beyond the plate (not drawn)\n";
  }
  if (!stats.decode.Clean()) std::cerr << "ostrelin: " << name << ": " << stats.decode.Problems() << '\n';
}

}  // namespace

// Negative groups map to index 0; others wrap around modulo 8.
std::array<uint8_t, 3> GroupColour(int group) {
  return kGroupColours[static_cast<size_t>(group < 0 ? 0 : group) % kGroupColours.size()];
}

// A missing plate size or resolution throws Failure; a zero or negative pixelsPerMm asks for the
// automatic scale.
PreviewFrame FramePreview(const JobGeometry& geometry, double pixelsPerMm) {
  const double width = geometry.PlateWidthMm(), height = geometry.PlateHeightMm();
  if (width <= 0 || height <= 0 || geometry.resolutionXDpi <= 0 || geometry.resolutionYDpi <= 0) {
    throw Failure("the job header gives no plate size or resolution");
  }
  PreviewFrame frame;
  frame.pixelsPerMm = pixelsPerMm;
  if (frame.pixelsPerMm <= 0) {
    // The automatic scale is the default pixel count over the longest side, but never finer than
    // the finer machine resolution: 600 dpi caps it at about 23.6 pixels per mm.
    const double finest = std::max(geometry.resolutionXDpi, geometry.resolutionYDpi) / 25.4;
    frame.pixelsPerMm = std::min(kDefaultPreviewPixels / std::max(width, height), finest);
  }
  // The product is checked in double before any int conversion, so an oversized frame is refused
  // rather than wrapped.
  const double w = std::ceil(width * frame.pixelsPerMm), h = std::ceil(height * frame.pixelsPerMm);
  if (w * h > static_cast<double>(kMaxPreviewPixels)) {
    throw UsageError("a preview of " + Mm(width) + " x " + Mm(height) + " mm at " + Mm(frame.pixelsPerMm) +
                     " pixels per mm exceeds " + std::to_string(kMaxPreviewPixels / 1'000'000) +
                     " million pixels; choose a smaller --scale");
  }
  // At least one pixel each way, even for a tiny plate at a coarse scale.
  frame.width = std::max(1, static_cast<int>(w));
  frame.height = std::max(1, static_cast<int>(h));
  return frame;
}

// Stats are optional; without them a local set is filled and dropped.
PreviewImage RenderPreview(std::istream& job, const PreviewOptions& options, PreviewStats* stats) {
  PreviewStats local;
  PreviewStats& s = stats != nullptr ? *stats : local;
  CanvasActions actions(options, s);
  Walk(job, options.job, actions, s);
  return actions.canvas().Image(false);
}

// Writes one non-interlaced 8-bit RGB or RGBA image at the strongest compression level.
void WritePng(const PreviewImage& image, std::ostream& out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (png == nullptr) throw Failure("PNG: cannot start the writer");
  png_infop info = png_create_info_struct(png);
  // Frees both structures on every exit, also when PngError throws; it holds their addresses so it
  // sees info once it has been set.
  struct Release {
    png_structp* png;
    png_infop* info;
    ~Release() { png_destroy_write_struct(png, info); }
  } release{&png, &info};
  // Checked after the guard is built, so the write structure is freed even when the info structure
  // could not be made.
  if (info == nullptr) throw Failure("PNG: cannot start the writer");
  png_set_write_fn(png, &out, PngWrite, PngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               image.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 9);
  png_write_info(png, info);
  // Row length in bytes, matching the packing of PreviewImage::pixels; rows are written top first.
  const size_t stride = static_cast<size_t>(image.width) * (image.alpha ? 4 : 3);
  for (int y = 0; y < image.height; ++y) {
    png_write_row(png, const_cast<png_bytep>(image.pixels.data() + static_cast<size_t>(y) * stride));
  }
  png_write_end(png, nullptr);
}

// A throw from Walk leaves the SVG unfinished; Preview then never commits the output, so no
// partial file appears.
void WriteSvgPreview(std::istream& job, const PreviewOptions& options, std::ostream& out,
                     PreviewStats* stats) {
  PreviewStats local;
  PreviewStats& s = stats != nullptr ? *stats : local;
  SvgActions actions(options, s, out);
  Walk(job, options.job, actions, s);
  // Finish must run after the walk, since it needs the raster dot count and the canvas.
  actions.Finish();
}

// Checks run in order: extension, scale, input kind, rendering into a temporary output, read
// error, group range, then Commit; a throw before Commit leaves any previous output file as it
// was.
int Preview(const PreviewArguments& arguments) {
  const bool svg = EndsWith(arguments.output, ".svg");
  if (!svg && !EndsWith(arguments.output, ".png")) {
    throw UsageError(arguments.output + ": the preview is written as .png or .svg");
  }
  // A scale of 0 is allowed and means the automatic scale of FramePreview.
  if (arguments.options.pixelsPerMm < 0) throw UsageError("--scale must be positive");
  InputFile input(arguments.job);
  PeekedInput peeked(input.stream(), kInputHeadBytes);
  RequireJobInput(RecogniseInput(peeked.head()), input.path());
  PreviewStats stats;
  OutputFile out(arguments.output);
  if (svg) {
    WriteSvgPreview(peeked.stream(), arguments.options, out.stream(), &stats);
  } else {
    const PreviewImage image = RenderPreview(peeked.stream(), arguments.options, &stats);
    WritePng(image, out.stream());
  }
  // A read error also discards the output, even when the picture was drawn.
  if (peeked.bad()) throw Failure(input.path() + ": read error");
  // The group count is known only after decoding, so this check comes after drawing; a negative
  // group (all) always passes.
  if (arguments.options.group >= stats.groups) {
    throw UsageError("--class " + std::to_string(arguments.options.group) + ": the job has " +
                     (stats.groups == 0 ? std::string("no settings groups")
                                        : std::to_string(stats.groups) + " settings group(s), 0 to " +
                                              std::to_string(stats.groups - 1)));
  }
  // Commit flushes the stream and throws when a write, the close or the rename failed, before
  // Report runs.
  out.Commit();
  Report(input.path(), stats);
  return kExitOk;
}

// Errors arrive as exceptions from Preview; its exit code is not used.
void WritePreviewFile(const std::string& jobPath, const std::string& imagePath,
                      const PreviewOptions& options) {
  PreviewArguments arguments;
  arguments.job = jobPath;
  arguments.output = imagePath;
  arguments.options = options;
  Preview(arguments);
}

}  // namespace ostrelin::tools
