// Job reset and the default palettes.
#include "engine/job_reset.h"

#include <cstring>

#include "engine/motion_tables.h"
#include "engine/settings.h"

namespace ostrelin {
namespace {

// Default pen palette entries 0 to 7 and the raster palette, as blue, green, red.
constexpr uint8_t kPenPalette[8][3] = {{255, 255, 255}, {0, 0, 0},   {0, 0, 255},   {0, 255, 0},
                                       {0, 255, 255},   {255, 0, 0}, {255, 0, 255}, {255, 255, 0}};
// Holds the same eight colours as the pen palette with white moved from the front to the back:
// raster entry i equals pen entry i + 1 for i from 0 to 6, and raster entry 7 is pen entry 0.
constexpr uint8_t kRasterPalette[8][3] = {{0, 0, 0},   {0, 0, 255},   {0, 255, 0},   {0, 255, 255},
                                          {255, 0, 0}, {255, 0, 255}, {255, 255, 0}, {255, 255, 255}};

}  // namespace

// Sets an inverted box, each minimum above each maximum, so that the first point compared against
// it becomes both the minimum and the maximum on each axis.
void ResetBoundingBox(Spool& spool) {
  spool.bboxMinX = 1e10;
  spool.bboxMaxX = -1e10;
  spool.bboxMinY = 1e10;
  spool.bboxMaxY = -1e10;
}

// Layer, work row and plot file pointers are set to null here without being closed or freed;
// closing them is the work of ReleaseJob.
void ResetJob(Context& ctx, Spool& spool, Job& job) {
  spool.resetWords[0] = 0;
  spool.resetWords[1] = 0;
  spool.resetValue = 0.0;
  spool.readPos = nullptr;
  spool.rowBytes = 0;
  spool.rowPixels = 0;
  spool.pendingPlane = -1;
  std::memset(spool.parserWords, 0, sizeof spool.parserWords);
  spool.directionFlag = 0;
  std::memset(spool.seedRows, 0, sizeof spool.seedRows);
  spool.stopFlag = 0;
  spool.opaqueSource = 0;

  job.rowOriginX = 0;
  job.currentRow = 0;
  job.pointCount = 0;
  job.subpolygonCount = 0;
  job.greyLayer = nullptr;
  job.greyStride = 0;
  job.greyRows = 0;
  for (auto& layer : job.colourLayers) layer = nullptr;
  job.colourStride = 0;
  job.colourRows = 0;
  job.workRow = nullptr;
  job.currentClass = 0;
  job.secondClass = 0;
  job.estimatedTime = 0.0;
  job.passMode = 0;

  // With a non-zero controller flag the motion table and divisor keep whatever the job held
  // before.
  if (ctx.controllerFlag == 0) {
    const int32_t selector = HeaderWord(ctx, header::kMotionSelector);
    // Selector 0 picks table 0, selector 1 table 1, and any other value, negative ones included,
    // table 2; a selector of 5 thus gives table 2.
    const int table = selector == 0 ? 0 : (selector == 1 ? 1 : 2);
    std::memcpy(job.motionTable, kMotionTables[table].data(), sizeof job.motionTable);
    job.motionDivisor = kMotionDivisors[table];
  }

  ctx.plotFile = nullptr;
  ctx.interpreterWord = 10;
  ctx.tableWord = 0;
  ctx.numberOfPens = 256;
  ctx.charTable[0] = 0;
  // Entry 0 of the character table is 0 and entries 1 to 258 are 1.
  for (int i = 1; i < 259; ++i) ctx.charTable[i] = 1;
  ctx.penColourMode = 0;
  ctx.currentPen = 0;
  for (int i = 0; i < 8; ++i) {
    std::memcpy(ctx.penPalette[i], kPenPalette[i], 3);
    std::memcpy(ctx.rasterPalette[i], kRasterPalette[i], 3);
  }
  ctx.rasterOperation = kSrcCopy;
  ctx.usedWidth = 0;
  ctx.plateClipFlag = 0;
  ctx.warnedKinds = 0;
  ctx.spoolInputBytes = 0;
  ctx.spoolWrittenBytes = 0;
  ctx.spoolBudgetBytes = 0;
  ctx.spoolRoomBytes = 0;
  ctx.usedHeight = 0;

  ResetBoundingBox(spool);
}

}  // namespace ostrelin
