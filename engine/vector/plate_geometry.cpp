// Spool-road placement, orientation transform and unit conversions of the vector planners.
#include "engine/vector/plate_geometry.h"

#include "engine/machine_kind.h"
#include "engine/scratch.h"

namespace ostrelin::vector {

// kind5or11Flag wins over scalingFrameFlag; with neither set, coordinates are in plotter units.
FileUnit PlotFileUnit(const Context& ctx) {
  if (ctx.kind5or11Flag != 0) return FileUnit::kHundredths;
  if (ctx.scalingFrameFlag != 0) return FileUnit::kDots;
  return FileUnit::kPlotter;
}

void PlaceSpoolPoint(const Job& job, float& x, float& y) {
  if (job.renderingRoad != 0) return;
  // The job record's plot size (length A, width B) set by the HPGL interpreter.
  const float a = job.workValues[0];
  const float b = job.workValues[1];
  // Nothing is placed for these machine kinds, after a and b have been read.
  if (KeepsPlotterUnits(job.machineKind)) return;
  // A length at least the width rotates the point, x taking y and y becoming a plus old x: with a
  // 1000, b 500, (200, 300) goes to (300, 1200). Otherwise x is mirrored across b: b 800 takes x
  // 200 to 600.
  if (a >= b) {
    const float oldX = x;
    x = y;
    y = a + oldX;
  } else {
    x = b - x;
  }
  // A point outside the plot size lands on the edge instead of going negative.
  if (x < 0.0f) x = 0.0f;
  if (y < 0.0f) y = 0.0f;
}

void PlaceOnPlate(const Context& ctx, const Job& job, float& x, float& y) {
  PlaceSpoolPoint(job, x, y);

  float w = 0.0f;
  float h = 0.0f;
  // Plate size in the file's own unit; plotter units are hundredths over 2.5, so 25000 hundredths
  // gives 10000.
  switch (PlotFileUnit(ctx)) {
    case FileUnit::kDots:
      w = static_cast<float>(ctx.plateExtentWidth);
      h = static_cast<float>(ctx.plateExtentHeight);
      break;
    case FileUnit::kHundredths:
      w = static_cast<float>(ctx.plateWidthHmm);
      h = static_cast<float>(ctx.plateHeightHmm);
      break;
    case FileUnit::kPlotter:
      w = static_cast<float>(ctx.plateWidthHmm) / 2.5f;
      h = static_cast<float>(ctx.plateHeightHmm) / 2.5f;
      break;
  }
  // The originals are copied because the swapping cases read both after x changes.
  const float px = x;
  const float py = y;
  // Cases 1 to 3 mirror, 4 to 7 swap axes; any other value leaves the point. Case 5 with w 1000, h
  // 800 takes (100, 200) to (600, 100).
  switch (ctx.orientation) {
    case 1:
      x = w - px;
      break;
    case 2:
      y = h - py;
      break;
    case 3:
      x = w - px;
      y = h - py;
      break;
    case 4:
      x = py;
      y = px;
      break;
    case 5:
      x = h - py;
      y = px;
      break;
    case 6:
      x = py;
      y = w - px;
      break;
    case 7:
      x = h - py;
      y = w - px;
      break;
    default:
      break;
  }
  if (x < 0.0f) x = 0.0f;
  if (y < 0.0f) y = 0.0f;
}

int32_t TruncToInt32(double value) {
  if (!(value == value)) return 0;
  if (value >= 2147483647.0) return 2147483647;
  if (value <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(value);
}

// Plotter units are 2.5 hundredths, so this matches StepsFromHundredths: 4 units with divisor 10
// give 4 × 2.5 × 1600 / 10 = 1600.
int32_t StepsFromPlotter(double plotterUnits, double divisor) {
  return RoundHalfAway(plotterUnits * 2.5 * 200.0 * 8.0 / divisor);
}

// Dots become millimetres through 25.4 / dpi, then 160000 per millimetre: 100 dots at 254 dpi,
// divisor 1, give 1,600,000, as 1000 hundredths do below.
int32_t StepsFromDots(int32_t dots, float resolutionDpi, double divisor) {
  return RoundHalfAway(dots * 25.4 * 20000.0 * 8.0 / divisor / static_cast<double>(resolutionDpi));
}

int32_t StepsFromHundredths(double hundredths, double divisor) {
  return RoundHalfAway(hundredths * 200.0 * 8.0 / divisor);
}

}  // namespace ostrelin::vector
