// Constant tables chosen by the settings loader: corner tables, vector parameter sets, source ratings.
#include "engine/settings_tables.h"

#include <array>

namespace ostrelin {
namespace {

// A corner table: entry 0, then the listed entries, then `rest` up to entry 25; every second word is
// `spare`. The vector parameters behind it: pen-down minimum and both pen-up accelerations `spare`,
// pen-down acceleration p, pen-up maximum q.
constexpr OstrelinCornerTable MakeCornerTable(std::initializer_list<int16_t> leading, int16_t rest,
                                              int16_t spare, int16_t p, int16_t q) {
  // The leading speeds fill entries from 0 upward, and rest fills the entries up to 25. For the
  // fast table, that is 500, 200, 100 and 50, then 25 for entries 4 to 25.
  OstrelinCornerTable table{};
  int index = 0;
  for (int16_t speed : leading) table.corner[index++][0] = speed;
  for (; index < 26; ++index) table.corner[index][0] = rest;
  for (auto& entry : table.corner) entry[1] = spare;
  table.params.penDownMinSpeed = spare;
  table.params.penUpAccelLong = spare;
  table.params.penUpAccelShort = spare;
  table.params.penDownAccel = p;
  table.params.penUpMaxSpeed = q;
  return table;
}

// This is the XP table with entries 16 to 25 lowered from 15 to 10.
constexpr OstrelinCornerTable MakeStd() {
  OstrelinCornerTable table = MakeCornerTable({500, 40, 20}, 15, 2400, 500, 200);
  for (int i = 16; i < 26; ++i) table.corner[i][0] = 10;
  return table;
}

// All four sets share minimum speeds of 3, tolerances of 0.01 and 3 pre-passes of 0.005 mm.
// variantFlag stays 0 from the value initialisation.
constexpr OstrelinVectorParams MakeParams(int16_t accelLong, int16_t accelShort, int16_t accelDown,
                                          int16_t maxUp, int16_t maxDown) {
  OstrelinVectorParams params{};
  params.penUpMinSpeed = 3;
  params.penDownMinSpeed = 3;
  params.penUpAccelLong = accelLong;
  params.penUpAccelShort = accelShort;
  params.penDownAccel = accelDown;
  params.penUpMaxSpeed = maxUp;
  params.penDownMaxSpeed = maxDown;
  params.cornerToleranceBase = 0.01f;
  params.cornerToleranceAtMax = 0.01f;
  params.prePassCount = 3;
  params.prePassWidthMm = 0.005f;
  return params;
}

// The two rows differ only at codes 11, 16 and 18.
constexpr std::array<std::array<int32_t, 19>, 2> kRatings = {{
    {10, 20, 40, 60, 25, 30, 80, 55, 35, 70, 12, 20, 30, 100, 120, 150, 50, 30, 50},
    {10, 20, 40, 60, 25, 30, 80, 55, 35, 70, 12, 30, 30, 100, 120, 150, 30, 30, 30},
}};
// Any code of 19 or above gets this rating.
constexpr int32_t kOtherRating = 30;

}  // namespace

const OstrelinCornerTable AngleLsStd = MakeStd();
const OstrelinCornerTable AngleLsFast = MakeCornerTable({500, 200, 100, 50}, 25, 2400, 500, 300);
const OstrelinCornerTable AngleLsTc = MakeCornerTable({500, 40, 20}, 10, 1000, 500, 200);
const OstrelinCornerTable AngleLsXp = MakeCornerTable({500, 40, 20}, 15, 2400, 500, 200);
const OstrelinCornerTable AngleLsXpFast = MakeCornerTable({750, 500, 400, 300, 200, 100}, 50, 2400, 750, 750);

const OstrelinVectorParams ParamVitVectStd = MakeParams(1000, 400, 400, 500, 200);
const OstrelinVectorParams ParamVitVectFast = MakeParams(1500, 1000, 1000, 500, 300);
const OstrelinVectorParams ParamVitVectTc = MakeParams(400, 400, 400, 40, 40);
const OstrelinVectorParams ParamVitVectXpFast = MakeParams(2000, 1500, 1500, 750, 300);

// TC is checked first, so model and fast are ignored for it. A TC speed below 1500 gives minimum
// 1, 1500 to 1999 gives 2, and 2000 or more gives 3.
OstrelinVectorParams BuiltInProfilingParams(uint16_t model, bool tc, uint32_t tcSpeed, bool fast) {
  if (tc) {
    OstrelinVectorParams params = ParamVitVectTc;
    const int16_t minimum = tcSpeed < 1500 ? 1 : (tcSpeed < 2000 ? 2 : 3);
    params.penUpMinSpeed = minimum;
    params.penDownMinSpeed = minimum;
    return params;
  }
  if (IsXpModel(model) && fast) return ParamVitVectXpFast;
  if (IsFastModel(model) && fast) return ParamVitVectFast;
  return ParamVitVectStd;
}

// row indexes the array directly, so only 0 and 1 are valid.
int32_t SourceRating(int row, uint16_t code) {
  return code < kRatings[row].size() ? kRatings[row][code] : kOtherRating;
}

bool IsXpModel(uint16_t model) { return model == 267 || model == 268; }

// The XP models 267 and 268 are not in this list, so a fast XP never reaches the fast sets.
bool IsFastModel(uint16_t model) {
  switch (model) {
    case 265: case 266: case 270: case 271: case 272: case 274: case 275: case 277: case 278:
    case 279: case 280:
      return true;
    default:
      return false;
  }
}

}  // namespace ostrelin
