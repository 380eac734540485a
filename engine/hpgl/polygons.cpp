// Polygon buffer commands and polygon fills.
#include "engine/hpgl/polygons.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/error.h"
#include "engine/plot_file.h"
#include "engine/hpgl/plotter_state.h"
#include "engine/machine_kind.h"
#include "engine/raster/bitmap_intake.h"
#include "engine/raster/layer_io.h"
#include "engine/scratch.h"
#include "engine/vector/plate_geometry.h"
#include "platform/platform.h"

namespace ostrelin::hpgl {
namespace {

using platform::PolygonPoint;

int32_t StoredPoints(const Job& job) { return std::clamp(job.pointCount, 0, OSTRELIN_MAX_POINTS); }

// Empties the buffer and stores (x, y) as its first point, marked pen-up when asked; polygon mode on.
void StartBuffer(Context& ctx, Job& job, float x, float y, bool penUp) {
  job.polygonMode = 1;
  job.subpolygonCount = 0;
  ctx.subpolygonStart = 0;
  job.points[0][0] = penUp ? x + kPolygonPenUpMark : x;
  job.points[0][1] = y;
  job.pointCount = 1;
  job.polygonMinX = job.polygonMaxX = x;
  job.polygonMinY = job.polygonMaxY = y;
}

// Closes the points from the subpolygon start to the point count as one subpolygon. A full list of
// subpolygons is a "Memory error": dropping a part would fill a different shape without a word.
void AppendSubpolygon(Context& ctx, Job& job, int32_t length) {
  const int32_t count = std::clamp(job.subpolygonCount, 0, OSTRELIN_MAX_SUBPOLYGONS);
  if (count == OSTRELIN_MAX_SUBPOLYGONS) {
    Trace("Polygon buffer: more than %d subpolygons\n", OSTRELIN_MAX_SUBPOLYGONS);
    Fail(ctx, ErrorKind::kMemory);
  }
  job.subpolygonCounts[count] = length;
  job.subpolygonCount = count + 1;
  ctx.subpolygonStart = StoredPoints(job);
}

// PM1 and PM2: the open subpolygon is closed, or dropped when it holds fewer than 2 points.
void CloseSubpolygon(Context& ctx, Job& job) {
  const int32_t count = StoredPoints(job);
  const int32_t start = std::clamp(ctx.subpolygonStart, 0, count);
  if (count - start < 2) {
    job.pointCount = start;
    ctx.subpolygonStart = start;
    return;
  }
  AppendSubpolygon(ctx, job, count - start);
}

// A stored point without its pen-up mark.
void StoredPoint(const Job& job, int32_t i, float* x, float* y) {
  *x = job.points[i][0];
  *y = job.points[i][1];
  if (*x > kPolygonPenUpThreshold) *x -= kPolygonPenUpMark;
}

// Buffer coordinates to engine dots. Without the scaling frame the buffer holds plotter units; with
// it, dots at the vector resolution, f of them to one engine dot.
struct Units {
  bool frame;
  double f;
  float resolution;
  int64_t Dots(double value) const {
    return frame ? RoundHalfAway(value / f) : DotsFromPlu(value, resolution);
  }
};

// One axis of the fill box: its first dot and its size in dots; narrow when, in the scaling frame,
// the box is thinner than one engine dot.
struct Axis {
  int64_t origin = 0;
  int64_t size = 0;
  bool narrow = false;
};

/* The box from v0 to v1 on one axis. Without the scaling frame the size is the dots of v1 - v0. In
 * the scaling frame the span v1 - v0 in vector dots becomes round(span / f) engine dots, at least 1,
 * and one more when the rounded end lies beyond the rounded start plus that size, so that the box
 * reaches the dot where its end falls. */
Axis BoxAxis(const Units& units, double v0, double v1) {
  Axis axis;
  axis.origin = units.Dots(v0);
  if (!units.frame) {
    axis.size = units.Dots(v1 - v0);
    return axis;
  }
  const double span = v1 - v0;
  if (span == 0.0) return axis;
  axis.narrow = span < units.f;
  axis.size = std::max<int64_t>(RoundHalfAway(span / units.f), 1);
  if (RoundHalfAway(v1 / units.f) > axis.origin + axis.size) axis.size += 1;
  return axis;
}

// A pixel coordinate for the graphics service, which refuses those beyond its coordinate limit.
int32_t Pixel(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// A closed subpolygon of the buffer: the index of its first point and its length.
struct Part {
  int32_t first;
  int32_t length;
};

// The closed subpolygons of at least 2 points. A list of lengths that reaches past the stored points
// ends there.
std::vector<Part> ClosedParts(const Job& job) {
  std::vector<Part> parts;
  const int32_t stored = StoredPoints(job);
  const int32_t count = std::clamp(job.subpolygonCount, 0, OSTRELIN_MAX_SUBPOLYGONS);
  int64_t first = 0;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t length = job.subpolygonCounts[k];
    if (length < 0 || first + length > stored) break;
    if (length >= 2) parts.push_back(Part{static_cast<int32_t>(first), length});
    first += length;
  }
  return parts;
}

// Rows of the fill that must lie on the layer of the current colour class (or the grey layer), as
// the raster intake would require them row by row; checked before any bitmap is made.
void CheckOnLayer(Context& ctx, int64_t originX, int64_t rowPixels, int64_t rowBytes, int64_t firstRow,
                  int64_t lastRow) {
  if (rowBytes > OSTRELIN_PLANE_BYTES) Fail(ctx, ErrorKind::kBitmap);
  bool fits = originX >= 0 && firstRow >= 0 && lastRow < raster::LayerRows(ctx);
  if (ctx.greyPipelineFlag != 0) {
    fits = fits && originX + rowPixels <= raster::GreyLayerStride(ctx);
  } else {
    fits = fits && originX / 8 + (originX % 8 != 0 ? 1 : 0) + rowBytes <= raster::ColourLayerStride(ctx);
  }
  if (!fits) Fail(ctx, ErrorKind::kPlateSize);
}

// The row state of the records that a fill borrows, put back when it ends, whichever way it ends.
class BorrowedRowState {
 public:
  BorrowedRowState(Spool& spool, Job& job)
      : spool_(spool),
        job_(job),
        opaqueSource_(spool.opaqueSource),
        rowPixels_(spool.rowPixels),
        rowBytes_(spool.rowBytes),
        pendingPlane_(spool.pendingPlane),
        rowOriginX_(job.rowOriginX),
        currentRow_(job.currentRow) {}
  ~BorrowedRowState() {
    spool_.opaqueSource = opaqueSource_;
    spool_.rowPixels = rowPixels_;
    spool_.rowBytes = rowBytes_;
    spool_.pendingPlane = pendingPlane_;
    job_.rowOriginX = rowOriginX_;
    job_.currentRow = currentRow_;
  }
  BorrowedRowState(const BorrowedRowState&) = delete;
  BorrowedRowState& operator=(const BorrowedRowState&) = delete;

 private:
  Spool& spool_;
  Job& job_;
  int32_t opaqueSource_;
  int32_t rowPixels_;
  int32_t rowBytes_;
  int32_t pendingPlane_;
  int32_t rowOriginX_;
  int32_t currentRow_;
};

// What a fill draws: the closed subpolygons of the buffer (or the stored rectangle), the units they
// are in, and their box on the plate in engine dots.
struct FillShape {
  const Job& job;
  bool rectangle;
  std::vector<Part> parts;
  Units units;
  float x0 = 0.0f;  // smallest placed point, buffer units
  float y0 = 0.0f;
  Axis boxX;
  Axis boxY;

  // The pixel of every point drawn, from the box corner, handed to visit(x, y); the polygons in turn.
  // In the scaling frame every subpolygon is converted from its own minimum.
  template <class Visit>
  void ForEachPixel(Visit&& visit) const {
    if (rectangle) {
      const int64_t w = boxX.size;
      const int64_t h = boxY.size;
      visit(0, 0);
      visit(w, 0);
      visit(w, h);
      visit(0, h);
      visit(0, 0);
      return;
    }
    for (const Part& part : parts) {
      float mx = 0.0f, my = 0.0f;
      if (units.frame) {
        for (int32_t i = part.first; i < part.first + part.length; ++i) {
          float x, y;
          StoredPoint(job, i, &x, &y);
          vector::PlaceSpoolPoint(job, x, y);
          mx = i == part.first ? x : std::min(mx, x);
          my = i == part.first ? y : std::min(my, y);
        }
      }
      const int64_t ax = units.frame ? RoundHalfAway((static_cast<double>(mx) - x0) / units.f) : 0;
      const int64_t ay = units.frame ? RoundHalfAway((static_cast<double>(my) - y0) / units.f) : 0;
      for (int32_t i = part.first; i < part.first + part.length; ++i) {
        float x, y;
        StoredPoint(job, i, &x, &y);
        vector::PlaceSpoolPoint(job, x, y);
        if (units.frame) {
          visit(RoundHalfAway((static_cast<double>(x) - mx) / units.f) + ax,
                RoundHalfAway((static_cast<double>(y) - my) / units.f) + ay);
        } else {
          visit(units.Dots(static_cast<double>(x) - x0), units.Dots(static_cast<double>(y) - y0));
        }
      }
    }
  }
};

// The box: of the stored box's corners for a rectangle, of the points drawn for a polygon. False when
// the box is empty (or, in the scaling frame, thinner than a dot both ways): nothing is filled.
bool FindBox(FillShape& shape) {
  const Job& job = shape.job;
  float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
  if (shape.rectangle) {
    float ax = job.polygonMinX, ay = job.polygonMinY, bx = job.polygonMaxX, by = job.polygonMaxY;
    vector::PlaceSpoolPoint(job, ax, ay);
    vector::PlaceSpoolPoint(job, bx, by);
    x0 = std::min(ax, bx);
    x1 = std::max(ax, bx);
    y0 = std::min(ay, by);
    y1 = std::max(ay, by);
  } else {
    bool firstPoint = true;
    for (const Part& part : shape.parts) {
      for (int32_t i = part.first; i < part.first + part.length; ++i) {
        float x, y;
        StoredPoint(job, i, &x, &y);
        vector::PlaceSpoolPoint(job, x, y);
        x0 = firstPoint ? x : std::min(x0, x);
        x1 = firstPoint ? x : std::max(x1, x);
        y0 = firstPoint ? y : std::min(y0, y);
        y1 = firstPoint ? y : std::max(y1, y);
        firstPoint = false;
      }
    }
  }
  shape.x0 = x0;
  shape.y0 = y0;
  shape.boxX = BoxAxis(shape.units, x0, x1);
  shape.boxY = BoxAxis(shape.units, y0, y1);
  return shape.boxX.size != 0 && shape.boxY.size != 0 && !(shape.boxX.narrow && shape.boxY.narrow);
}

// Pixels cut from each side of the drawing (from the box corner), and whether the plate's left edge
// cut it (rather than the clipping window).
struct Crop {
  int64_t left = 0;
  int64_t top = 0;
  int64_t right = 0;
  int64_t bottom = 0;
  bool plateCropsLeft = false;
};

// The crops of the clipping window and of the layer (the plate and its margin), for a drawing of
// width x height pixels. False when nothing of it lies inside both.
bool CropDrawing(Context& ctx, const FillShape& shape, int64_t width, int64_t height, Crop* crop) {
  const Axis& boxX = shape.boxX;
  const Axis& boxY = shape.boxY;
  const int64_t lastX = boxX.origin + width - 1;
  const int64_t lastY = boxY.origin + height - 1;
  if (ctx.clippingFlag != 0) {
    float corners[2][2] = {{ctx.clipX1, ctx.clipY1}, {ctx.clipX2, ctx.clipY2}};
    for (auto& corner : corners) {
      if (ctx.scalingFlag != 0) ToPlotter(ctx, &corner[0], &corner[1]);
      if (ctx.rotationFlag != 0) Rotate(ctx, &corner[0], &corner[1]);
      vector::PlaceSpoolPoint(shape.job, corner[0], corner[1]);
    }
    const int64_t wx0 = shape.units.Dots(std::min(corners[0][0], corners[1][0]));
    const int64_t wx1 = shape.units.Dots(std::max(corners[0][0], corners[1][0]));
    const int64_t wy0 = shape.units.Dots(std::min(corners[0][1], corners[1][1]));
    const int64_t wy1 = shape.units.Dots(std::max(corners[0][1], corners[1][1]));
    if (wx1 < boxX.origin || wx0 > lastX || wy1 < boxY.origin || wy0 > lastY) return false;
    crop->left = std::max<int64_t>(wx0 - boxX.origin, 0);
    crop->top = std::max<int64_t>(wy0 - boxY.origin, 0);
    crop->right = std::max<int64_t>(lastX - wx1, 0);
    crop->bottom = std::max<int64_t>(lastY - wy1, 0);
  }
  // What lies beyond the layer (the plate and its margin) is cropped too: the rows then fit the layer
  // whatever byte they start in.
  const int64_t layerDots = ctx.greyPipelineFlag != 0
                                ? raster::GreyLayerStride(ctx)
                                : 8 * (static_cast<int64_t>(raster::ColourLayerStride(ctx)) - 1);
  const int64_t layerRows = raster::LayerRows(ctx);
  const int64_t plateLeft = std::max<int64_t>(-boxX.origin, 0);
  const int64_t plateTop = std::max<int64_t>(-boxY.origin, 0);
  const int64_t plateRight = std::max<int64_t>(lastX - (layerDots - 1), 0);
  const int64_t plateBottom = std::max<int64_t>(lastY - (layerRows - 1), 0);
  crop->plateCropsLeft = plateLeft > crop->left;
  if (crop->plateCropsLeft || plateTop > crop->top || plateRight > crop->right ||
      plateBottom > crop->bottom) {
    raster::NoteClippedToPlate(ctx);
    if (boxX.origin > layerDots - 1 || lastX < 0 || boxY.origin > layerRows - 1 || lastY < 0) return false;
    crop->left = std::max(crop->left, plateLeft);
    crop->top = std::max(crop->top, plateTop);
    crop->right = std::max(crop->right, plateRight);
    crop->bottom = std::max(crop->bottom, plateBottom);
  }
  return true;
}

// The rows a cropped drawing gives: they start at a whole byte of the drawing, and the bits of the
// first byte left of the window are cleared. A drawing that starts left of the plate starts its rows
// at the plate's left edge instead: the drawing rule does not change under a shift by whole pixels.
struct FillRows {
  int64_t shiftX;     // pixels of the drawing left of the bitmap
  int64_t shiftY;     // rows of the drawing above the bitmap
  int bitOffset;      // bits of the first byte cleared
  int64_t rowPixels;  // pixels of each row
  int64_t rowBytes;
  int64_t rowCount;
  int64_t originX;   // dot of the layer where the rows start
  int64_t firstRow;  // row of the layer of the first row
};

FillRows RowsOfCrop(const FillShape& shape, int64_t width, int64_t height, const Crop& crop) {
  FillRows rows;
  const int64_t firstByte = crop.left / 8;
  rows.bitOffset = crop.plateCropsLeft ? 0 : static_cast<int>(crop.left % 8);
  rows.shiftX = crop.plateCropsLeft ? crop.left : firstByte * 8;
  rows.shiftY = crop.top;
  rows.rowPixels = width - (rows.shiftX + crop.right);
  rows.rowBytes = (rows.rowPixels + 7) / 8;
  rows.rowCount = height - crop.top - crop.bottom;
  rows.originX = shape.boxX.origin + rows.shiftX;
  rows.firstRow = shape.boxY.origin + crop.top;
  return rows;
}

// Draws the shape, shifted onto the bitmap of the rows (which clips what lies outside it), on the
// printer's device context or the screen's, and returns the bitmap's rows; *stride gets their length.
std::unique_ptr<raster::Buffer> DrawBitmap(Context& ctx, const FillShape& shape, const FillRows& fill,
                                           size_t* stride) {
  size_t pointCount = shape.rectangle ? 5 : 0;
  for (const Part& part : shape.parts) pointCount += static_cast<size_t>(part.length);
  raster::Buffer pointBlock(ctx, pointCount * sizeof(PolygonPoint));
  raster::Buffer countBlock(ctx, std::max<size_t>(shape.parts.size(), 1) * sizeof(int32_t));
  auto* points = reinterpret_cast<PolygonPoint*>(pointBlock.data());
  auto* counts = reinterpret_cast<int32_t*>(countBlock.data());
  size_t next = 0;
  shape.ForEachPixel([&](int64_t x, int64_t y) {
    points[next++] = PolygonPoint{Pixel(x - fill.shiftX), Pixel(y - fill.shiftY)};
  });
  int32_t polygons = 0;
  if (shape.rectangle) counts[polygons++] = 5;
  for (const Part& part : shape.parts) counts[polygons++] = part.length;

  std::unique_ptr<platform::PolygonBitmap> bitmap(platform::graphics().CreatePolygonBitmap(
      ctx.printerDC, static_cast<int32_t>(fill.rowPixels), static_cast<int32_t>(fill.rowCount)));
  if (bitmap == nullptr) Fail(ctx, ErrorKind::kBitmap);
  *stride = static_cast<size_t>(bitmap->RowBytes());
  auto rows = std::make_unique<raster::Buffer>(ctx, *stride * static_cast<size_t>(fill.rowCount), true);
  const bool drawn =
      polygons == 1 ? bitmap->Polygon(points, counts[0]) : bitmap->PolyPolygon(points, counts, polygons);
  if (!drawn || !bitmap->ReadBits(rows->data(), rows->size())) Fail(ctx, ErrorKind::kBitmap);
  return rows;
}

// Hands the bitmap's rows to the raster intake, at their place on the layer.
void SendRows(Context& ctx, Spool& spool, Job& job, raster::Buffer& bitmapRows, size_t stride,
              const FillRows& fill) {
  BorrowedRowState borrowed(spool, job);
  spool.opaqueSource = 0;
  spool.rowPixels = static_cast<int32_t>(fill.rowPixels);
  spool.rowBytes = static_cast<int32_t>(fill.rowBytes);
  job.rowOriginX = static_cast<int32_t>(fill.originX);
  job.currentRow = static_cast<int32_t>(fill.firstRow);
  const auto firstMask = static_cast<uint8_t>(0xFF >> fill.bitOffset);
  for (int64_t y = 0; y < fill.rowCount; ++y) {
    uint8_t* plane = spool.rowBuffer[0];
    std::memcpy(plane, bitmapRows.data() + static_cast<size_t>(y) * stride,
                static_cast<size_t>(fill.rowBytes));
    plane[0] &= firstMask;
    spool.pendingPlane = 0;
    raster::FinishPlane(spool, static_cast<int32_t>(fill.rowBytes));
    raster::PutBitRow(ctx, spool, job);
  }
}

}  // namespace

/* The fill. The box of what is drawn, placed on the plate, is taken to engine dots; the points become
 * pixels from the box corner (in the scaling frame, each subpolygon is placed by its own minimum, so
 * that its shape does not depend on where the box starts). The drawing reaches one pixel beyond the
 * largest point (alternate filling, outline included). Its rows inside the clipping window go to the
 * raster intake, starting at the box corner plus the crops: the left crop is taken in whole bytes and
 * the bits of the first byte left of the window are cleared. The bitmap covers only those rows and
 * bytes, the polygons shifted onto it, so that a large polygon cropped to a small window needs no
 * large bitmap; the drawing rule does not change under a shift by whole pixels. */
void FillPolygonBuffer(Context& ctx, Spool& spool, Job& job, bool rectangle) {
  // After the page end nothing more reaches the job; a white pen engraves nothing.
  if (ctx.pageEndFlag != 0) return;
  if (ctx.greyPipelineFlag == 0 && job.currentClass >= 8) return;
  FillShape shape{job,
                  rectangle,
                  rectangle ? std::vector<Part>{} : ClosedParts(job),
                  Units{ctx.scalingFrameFlag != 0, 1.0, static_cast<float>(ctx.engineResolution)},
                  0.0f,
                  0.0f,
                  Axis{},
                  Axis{}};
  if (!rectangle && shape.parts.empty()) return;
  if (shape.units.frame) {
    shape.units.f = ctx.vectorResolution / ctx.engineResolution;
    if (!(shape.units.f > 0.0) || !std::isfinite(shape.units.f)) Fail(ctx, ErrorKind::kDpi);
  }
  if (!FindBox(shape)) return;

  // The drawing reaches one pixel beyond its largest point.
  int64_t width = 0, height = 0;
  shape.ForEachPixel([&](int64_t x, int64_t y) {
    width = std::max(width, x + 1);
    height = std::max(height, y + 1);
  });
  Crop crop;
  if (!CropDrawing(ctx, shape, width, height, &crop)) return;
  const FillRows fill = RowsOfCrop(shape, width, height, crop);
  CheckOnLayer(ctx, fill.originX, fill.rowPixels, fill.rowBytes, fill.firstRow,
               fill.firstRow + fill.rowCount - 1);

  size_t stride = 0;
  const std::unique_ptr<raster::Buffer> rows = DrawBitmap(ctx, shape, fill, &stride);
  SendRows(ctx, spool, job, *rows, stride, fill);
}

void PolygonMode(Interp& in) {
  Context& ctx = in.ctx;
  Job& job = in.job;
  float n = 0.0f;
  in.ReadNumber(&n);
  switch (TruncToInt(n)) {
    case 0:
      StartBuffer(ctx, job, ctx.plotterX, ctx.plotterY, true);
      return;
    case 1:
      CloseSubpolygon(ctx, job);
      return;
    case 2:
      CloseSubpolygon(ctx, job);
      job.polygonMode = 0;
      return;
    default:
      return;
  }
}

void EdgePolygon(Interp& in) {
  Context& ctx = in.ctx;
  const Job& job = in.job;
  const int32_t count = StoredPoints(job);
  for (int32_t i = 0; i < count; ++i) {
    const float x = job.points[i][0];
    const float y = job.points[i][1];
    if (x > kPolygonPenUpThreshold) {
      WritePointRecord(ctx, kOpPenUp, x - kPolygonPenUpMark, y);
    } else {
      WritePointRecord(ctx, kOpPenDown, x, y);
    }
  }
}

void FillPolygon(Interp& in) { FillPolygonBuffer(in.ctx, in.spool, in.job, false); }

void FillRectangle(Interp& in) {
  Context& ctx = in.ctx;
  Job& job = in.job;
  float v[2];
  const int given = in.ReadNumbers(v, 2);
  const bool outline = OutlinesRectangles(job.machineKind);
  if (!outline) StartBuffer(ctx, job, ctx.plotterX, ctx.plotterY, false);
  if (given < 2) {
    job.polygonMode = 0;
    return;
  }
  const float px = ctx.userX;
  const float py = ctx.userY;
  const bool scale = ctx.scalingFlag != 0;
  OutputPoint(ctx, job, kPointPenDown, px + v[0], py, scale);
  OutputPoint(ctx, job, kPointPenDown, px + v[0], py + v[1], scale);
  OutputPoint(ctx, job, kPointPenDown, px, py + v[1], scale);
  OutputPoint(ctx, job, kPointPenDown, px, py, scale);
  if (outline) return;
  AppendSubpolygon(ctx, job, StoredPoints(job));
  job.polygonMode = 0;
  FillPolygonBuffer(ctx, in.spool, job, true);
}

}  // namespace ostrelin::hpgl
