// The settings loader: job header block, colour-class parameters, raster options, vector tables,
// printer-data values and the message table, from the driver settings record.
#include "engine/settings.h"

#include <cstring>
#include <string>

#include "engine/error.h"
#include "engine/machine_kind.h"
#include "engine/messages.h"
#include "engine/scratch.h"
#include "engine/settings_layout.h"
#include "engine/settings_tables.h"
#include "platform/platform.h"

namespace ostrelin {
namespace {

using settings::View;

// Every class speed in the caller's record is multiplied by 10, and a flag bit in the same record
// marks this. A record loaded again is therefore left alone. For example, 25 becomes 250, and the
// readers below divide by 10 again where they want the stored value back.
void ConvertSpeedsOnce(uint8_t* record) {
  settings::Editor editor(record);
  const uint16_t flags = editor.U16(settings::kFlagWord);
  if ((flags & settings::kFlagSpeedsConverted) != 0) return;
  // The flag is set before the speeds change, and both changes go into the same record.
  editor.SetU16(settings::kFlagWord, static_cast<uint16_t>(flags | settings::kFlagSpeedsConverted));
  for (int c = 0; c < 8; ++c) {
    const size_t offset = settings::ClassBlock(c) + settings::kClassSpeed;
    editor.SetU16(offset, static_cast<uint16_t>(editor.U16(offset) * 10u));
  }
}

// Micrometre plate sizes become hundredths of a millimetre by dividing by 10, and several speeds
// lose the factor of 10 added by ConvertSpeedsOnce.
void FillJobHeader(Context& ctx, const View& s, int32_t machineKind) {
  std::memcpy(ctx.jobHeader.ident, s.Bytes(settings::kIdentification), 16);
  auto word = [&ctx](int offset) -> int32_t& { return HeaderWord(ctx, offset); };
  // The signed division truncates toward zero: -15 gives -1.
  word(header::kPassThrough16) = s.S32(settings::kPassThrough16) / 10;
  word(header::kPassThrough20) = s.S32(settings::kPassThrough20) / 10;
  word(header::kZero24) = 0;
  word(header::kModel) = s.U16(settings::kModel);
  word(header::kTcFlag) = s.U16(settings::kTcFlag);
  word(header::kTcSpeed) = static_cast<int32_t>(s.U32(settings::kTcSpeed) / 10);
  word(header::kResolutionX) = s.U16(settings::kEngravingResX);
  word(header::kResolutionY) = s.U16(settings::kEngravingResY);
  word(header::kClass0Power) = s.U16(settings::ClassBlock(0) + settings::kClassPower);
  word(header::kClass0Speed) = s.U16(settings::ClassBlock(0) + settings::kClassSpeed) / 10;
  word(header::kPlateWidth) = static_cast<int32_t>(s.U32(settings::kPlateWidthUm) / 10);
  word(header::kPlateHeight) = static_cast<int32_t>(s.U32(settings::kPlateHeightUm) / 10);
  word(header::kPassThrough26) = s.U16(settings::kPassThrough26);
  word(header::kPassThrough28) = s.U16(settings::kPassThrough28);
  word(header::kZero72) = 0;
  word(header::kFirstDotMode) = s.U16(settings::kFirstDotMode);
  word(header::kOrientation) = s.U16(settings::kOrientation);
  // Offset index 6 of the A options is A7.
  word(header::kBrightness) = s.U16(settings::kRasterOptionsA + 2 * 6);  // A7 brightness
  word(header::kStampOption) = s.U16(settings::kRasterOptionsB);         // B1 stamp option
  const bool greyOptions = s.U16(settings::kRasterOptionsA) != 0 || s.U16(settings::kRasterOptionsA + 2) != 0;
  // The header word is 0 when neither A1 nor A2 is set. Otherwise it is 1 when A5 is set, else -1.
  word(header::kGreyNegative) = !greyOptions ? 0 : (s.U16(settings::kRasterOptionsA + 2 * 4) != 0 ? 1 : -1);
  word(header::kFactorProduct) = static_cast<int32_t>(static_cast<uint32_t>(s.U16(settings::kFactor16)) *
                                                      s.U32(settings::kFactor32) / 10u);
  // The motion word is split in two: the low byte is the selector and the high byte the controller
  // kind. For example, 0x0203 gives selector 3 and kind 2.
  word(header::kMotionSelector) = s.U16(settings::kMotionWord) & 0xFF;
  word(header::kFastFlag) = s.U16(settings::kFastFlag);
  word(header::kPassThrough30) = s.U16(settings::kPassThrough30);
  word(header::kControllerKind) = s.U16(settings::kMotionWord) >> 8;
  word(header::kPassThrough270) = s.U16(settings::kPassThrough270);
  // -1 stands in the header when the machine kind carries no such value.
  word(header::kPassThrough280) = HeaderCarriesValue280(machineKind) ? s.S16(settings::kPassThrough280) : -1;
  // The masked bit is stored as it is, not reduced to 0 or 1 as ctx.bottomUpFlag is below.
  word(header::kBottomUp) = s.U16(settings::kFlagWord) & settings::kFlagBottomUp;
  word(header::kFirstSource) = SourceRating(0, s.U16(settings::kFirstSource));
  // The stored value is shifted by 100, and a sum of 0 becomes 1. For example, -50 gives 50 and
  // -100 gives 1.
  const int32_t sum = s.S16(settings::kPassThrough284) + 100;
  word(header::kPassThrough284) = sum == 0 ? 1 : sum;
  word(header::kPassThrough286) = s.S16(settings::kPassThrough286);
  word(header::kPassThrough288) = s.U16(settings::kPassThrough288);
  // Every 4-byte word from kReservedFirst up to kReservedEnd is zeroed.
  for (int offset = header::kReservedFirst; offset < header::kReservedEnd; offset += 4) word(offset) = 0;
  // The undivided class 0 speed, unlike kClass0Speed above.
  word(header::kClass0SpeedWord) = s.U16(settings::ClassBlock(0) + settings::kClassSpeed);
  // Tenths are dropped first. The hundreds then go into the high 16 bits and the rest into the low
  // bits. For example, 1234 gives v = 123, then 1 * 65536 + 23 = 65559.
  const int32_t v = s.U16(settings::kVersion) / 10;
  word(header::kVersion) = (v / 100) * 65536 + v % 100;
  word(header::kMinusOne184) = -1;
  word(header::kSecondSource) = SourceRating(1, s.U16(settings::kSecondSource));
}

// Eight classes are read from the record. Row 8 is a fixed class that does not depend on the
// record.
void FillClassParameters(Context& ctx, const View& s) {
  for (int c = 0; c < 8; ++c) {
    const size_t block = settings::ClassBlock(c);
    const size_t second = settings::SecondClassBlock(c);
    int16_t* w = ctx.classParams[c];
    // Power is scaled by 1.28 and rounded: 100 gives 128 and 50 gives 64.
    w[kWordPower] = static_cast<int16_t>(RoundHalfAway(s.U16(block + settings::kClassPower) * 1.28));
    w[kWordSpeed] = s.S16(block + settings::kClassSpeed);
    w[kWordPasses] = s.S16(block + settings::kClassPasses);
    // The depth step is divided by 10 and negated: 250 becomes -25.
    w[kWordDepthStep] = static_cast<int16_t>(-(s.S32(block + settings::kClassDepthStep) / 10));
    w[kWordDepthMode] = s.S16(block + settings::kClassDepthMode);
    w[kWordColourMode] = s.S16(block + settings::kClassColourMode);
    w[kWordAi] = s.S16(block + settings::kClassAi);
    w[kWordFr] = s.S16(second + settings::kClassFr);
    // An SL code of 0 maps to 1 and 1 maps to 2; any other code maps to 0.
    const uint16_t slCode = s.U16(second + settings::kClassSlCode);
    w[kWordSl] = slCode == 0 ? 1 : (slCode == 1 ? 2 : 0);
  }
  // The memset clears the whole row, including the words after kWordSl. Only speed and passes get
  // values.
  int16_t* white = ctx.classParams[8];
  std::memset(white, 0, sizeof ctx.classParams[8]);
  white[kWordSpeed] = 1000;
  white[kWordPasses] = 1;
}

// Reads "VectorSpeed" and "VectorSpeedValue"; true when the vector parameters were taken from them.
bool LoadPrinterVectorParams(Job& job, void* printer) {
  // Each failure returns false so that the caller falls back to the built-in tables. Only the
  // parameters change; the corner entries of the job's table stay as they were.
  platform::Spooler& spooler = platform::spooler();
  uint8_t flag[4] = {};
  uint32_t needed = 0;
  if (!spooler.GetPrinterData(printer, "VectorSpeed", flag, sizeof flag, &needed)) return false;
  // Only a flag of exactly 1 enables the stored parameters.
  if (View(flag).U32(0) != 1) return false;
  uint8_t block[36] = {};
  if (!spooler.GetPrinterData(printer, "VectorSpeedValue", block, sizeof block, &needed)) return false;
  job.cornerTable.params = DecodeVectorParams(block);
  return true;
}

// Without a controller, a whole built-in corner table is copied. TC wins first, then the XP
// models, with or without fast, then a fast model with the fast flag; anything else gets the
// standard table. With a controller, only the parameters are replaced, and the TC speed is divided
// by 10 as in the job header.
void LoadBuiltInVectorTables(const Context& ctx, Job& job, const View& s) {
  const uint16_t model = s.U16(settings::kModel);
  const bool tc = s.U16(settings::kTcFlag) != 0;
  const bool fast = s.U16(settings::kFastFlag) != 0;
  if (ctx.controllerFlag == 0) {
    const OstrelinCornerTable* table = &AngleLsStd;
    if (tc) {
      table = &AngleLsTc;
    } else if (IsXpModel(model)) {
      table = fast ? &AngleLsXpFast : &AngleLsXp;
    } else if (IsFastModel(model) && fast) {
      table = &AngleLsFast;
    }
    job.cornerTable = *table;
    return;
  }
  job.cornerTable.params = BuiltInProfilingParams(model, tc, s.U32(settings::kTcSpeed) / 10, fast);
}

// Refuses resolutions and plate sizes that would divide by zero or size buffers absurdly.
void CheckLimits(Context& ctx, const View& s) {
  auto refused = [](size_t offset, uint32_t value) {
    FailureNote note;
    note.settingOffset = static_cast<int32_t>(offset);
    note.settingValue = value;
    return note;
  };
  for (size_t offset : {settings::kEngineRes, settings::kEngravingResX, settings::kEngravingResY}) {
    const uint16_t dpi = s.U16(offset);
    if (dpi == 0 || dpi > kMaxResolutionDpi) Fail(ctx, ErrorKind::kDpi, refused(offset, dpi));
  }
  // The vector resolution is checked only for kinds that use the scaling frame. It comes from the
  // context, which LoadSettings fills before calling.
  if (ctx.scalingFrameFlag != 0 &&
      (ctx.vectorResolution <= 0.0 || ctx.vectorResolution > kMaxResolutionDpi)) {
    Fail(ctx, ErrorKind::kDpi, refused(settings::kVectorRes, s.U32(settings::kVectorRes)));
  }
  for (size_t offset : {settings::kPlateWidthUm, settings::kPlateHeightUm}) {
    const uint32_t micrometres = s.U32(offset);
    if (micrometres < kMinPlateUm || micrometres > kMaxPlateUm) {
      Fail(ctx, ErrorKind::kPlateSize, refused(offset, micrometres));
    }
  }
}

}  // namespace

// Each float is the bit pattern of a little-endian 32-bit word, copied with memcpy. Bytes 18 to 19
// and 30 to 31 are never read.
OstrelinVectorParams DecodeVectorParams(const uint8_t* bytes) {
  const View v(bytes);
  auto f32 = [&v](size_t offset) {
    const uint32_t bits = v.U32(offset);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  };
  OstrelinVectorParams p{};
  p.variantFlag = v.S32(0);
  p.penUpMinSpeed = v.S16(4);
  p.penDownMinSpeed = v.S16(6);
  p.penUpAccelLong = v.S16(8);
  p.penUpAccelShort = v.S16(10);
  p.penDownAccel = v.S16(12);
  p.penUpMaxSpeed = v.S16(14);
  p.penDownMaxSpeed = v.S16(16);
  p.cornerToleranceBase = f32(20);
  p.cornerToleranceAtMax = f32(24);
  p.prePassCount = v.S16(28);
  p.prePassWidthMm = f32(32);
  return p;
}

void LoadSettings(Context& ctx, Job& job, uint8_t* record, void* printer) {
  // The message table first, so that every later failure speaks the chosen language.
  const View s(record);
  // All 16 message pointers are copied from the chosen table.
  const char* const* texts = MessageTable(s.U16(settings::kLanguage));
  for (int i = 0; i < 16; ++i) ctx.messages[i] = texts[i];

  // This must run before the header and class parameters are filled, because both read the
  // converted speeds.
  ConvertSpeedsOnce(record);
  const int32_t machineKind = s.U16(settings::kMachineKind);
  FillJobHeader(ctx, s, machineKind);
  FillClassParameters(ctx, s);

  for (int i = 0; i < 8; ++i) ctx.rasterOptionsA[i] = s.U16(settings::kRasterOptionsA + 2 * i);
  for (int i = 0; i < 6; ++i) ctx.rasterOptionsB[i] = s.U16(settings::kRasterOptionsB + 2 * i);
  // B3 and B4 are kept in units ten times coarser than stored.
  ctx.rasterOptionsB[2] = static_cast<uint16_t>(ctx.rasterOptionsB[2] / 10);
  ctx.rasterOptionsB[3] = static_cast<uint16_t>(ctx.rasterOptionsB[3] / 10);
  // The grey pipeline runs when any of B1, A4, A6 or A2 is non-zero.
  ctx.greyPipelineFlag = (ctx.rasterOptionsB[0] != 0 || ctx.rasterOptionsA[3] != 0 ||
                          ctx.rasterOptionsA[5] != 0 || ctx.rasterOptionsA[1] != 0)
                             ? 1
                             : 0;

  // This must be set before the next line, because the built-in loader branches on it.
  ctx.controllerFlag = (s.U16(settings::kMotionWord) >> 8) != 0 ? 1 : 0;
  // On the rendering road there is no printer, so the built-in tables are always used.
  if (printer == nullptr || !LoadPrinterVectorParams(job, printer)) LoadBuiltInVectorTables(ctx, job, s);

  ctx.scalingFrameFlag = UsesScalingFrame(machineKind) ? 1 : 0;
  ctx.kind5or11Flag = KeepsHundredths(machineKind) ? 1 : 0;

  const uint16_t flags = s.U16(settings::kFlagWord);
  const uint32_t override = s.U32(settings::kVectorResOverride);
  // The override applies only when both its flag bit and its value are set; otherwise the X
  // engraving resolution is used.
  ctx.vectorWord = ((flags & settings::kFlagVectorResOverride) != 0 && override != 0)
                       ? static_cast<int32_t>(override)
                       : s.U16(settings::kEngravingResX);
  ctx.vectorResolution = static_cast<double>(s.U32(settings::kVectorRes));

  ctx.engineResolution = s.U16(settings::kEngineRes);
  ctx.engravingResX = s.U16(settings::kEngravingResX);
  ctx.engravingResY = s.U16(settings::kEngravingResY);
  // The same micrometre-to-hundredths division as in the job header, so the two agree.
  ctx.plateWidthHmm = static_cast<int32_t>(s.U32(settings::kPlateWidthUm) / 10);
  ctx.plateHeightHmm = static_cast<int32_t>(s.U32(settings::kPlateHeightUm) / 10);
  ctx.orientation = s.U16(settings::kOrientation);
  ctx.brightness = ctx.rasterOptionsA[6];
  ctx.firstDotMode = s.U16(settings::kFirstDotMode);
  ctx.bottomUpFlag = (flags & settings::kFlagBottomUp) != 0 ? 1 : 0;
  ctx.oneWayFlag = (flags & settings::kFlagOneWay) != 0 ? 1 : 0;
  ctx.sectionSplitFlag = (flags & settings::kFlagSectionSplit) != 0 ? 1 : 0;
  ctx.fileOrderFlag = (flags & settings::kFlagFileOrder) != 0 ? 1 : 0;
  ctx.layoutSpare[0] = 0;
  ctx.layoutSpare[1] = 0;

  job.outputToFile = s.U16(settings::kOutputToFile);
  job.estimateOnly = (flags & settings::kFlagEstimateOnly) != 0 ? 1 : 0;
  job.machineKind = machineKind;

  // This runs last because it reads vectorResolution and scalingFrameFlag, which are set above. A
  // refused record therefore leaves every field already filled.
  CheckLimits(ctx, s);
}

// The printer is reopened by name with full access, and the caller's handle is only used to find
// the name. Each failure returns without a message, and the result of SetPrinterData is not
// checked. The handle opened here is always closed.
void StorePrinterData(void* printer, const char* valueName, uint32_t type, const void* data, uint32_t size) {
  platform::Spooler& spooler = platform::spooler();
  std::string name;
  if (!spooler.GetPrinterName(printer, &name)) return;
  void* byName = spooler.OpenPrinter(name.c_str(), platform::kPrinterAllAccess);
  if (byName == nullptr) return;
  spooler.SetPrinterData(byName, valueName, type, data, size);
  spooler.ClosePrinter(byName);
}

}  // namespace ostrelin
