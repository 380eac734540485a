// The profile planner's memory of travel moves: a remembered S-curve or travel flush must give, bit
// for bit, what planning the move afresh gives, and a buffer that differs in any key field is planned.
#include "engine/vector/travel_memo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/vector/look_ahead.h"
#include "engine/vector/profile_planner.h"
#include "support/fakes.h"
#include "vector/vector_test_support.h"

namespace ostrelin::vector {
namespace {

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(TravelMemo, TakesOnlyTheSameRecordsAndDisplacements) {
  std::vector<ProfileRecord> records = {
      {0, -1, 0, 200, 30, 4}, {0, -1, 0, 0, 900, 120}, {0, 0, 0, 200, 30, 0}};
  std::vector<PlanePoint> d = {{30, 4}, {900.25, 120.5}, {30, 0}};
  TravelMemo memo;
  double seconds = 0.0;
  ASSERT_FALSE(memo.Find(records.data(), d.data(), records.size(), seconds));
  std::vector<ProfileRecord> planned = records;
  for (size_t k = 0; k < planned.size(); ++k) {
    planned[k].startSpeed = static_cast<int16_t>(10 + k);
    planned[k].endSpeed = static_cast<int16_t>(20 + k);
    planned[k].peakSpeed = static_cast<int16_t>(30 + k);
  }
  memo.Keep(planned.data(), planned.size(), 0.125);

  std::vector<ProfileRecord> again = records;
  ASSERT_TRUE(memo.Find(again.data(), d.data(), again.size(), seconds));
  EXPECT_EQ(seconds, 0.125);
  for (size_t k = 0; k < again.size(); ++k) {
    EXPECT_EQ(again[k].startSpeed, planned[k].startSpeed);
    EXPECT_EQ(again[k].endSpeed, planned[k].endSpeed);
    EXPECT_EQ(again[k].peakSpeed, planned[k].peakSpeed);
    EXPECT_EQ(again[k].dx, records[k].dx);
  }

  // One field of the key changed at a time: each is planned afresh (and is then what the entry holds).
  struct Change {
    const char* what;
    void (*apply)(std::vector<ProfileRecord>&, std::vector<PlanePoint>&);
  };
  const Change changes[] = {
      {"displacement bit", [](auto&, auto& dd) { dd[1].x = std::nextafter(dd[1].x, 1e9); }},
      {"negative zero", [](auto&, auto& dd) { dd[2].y = -0.0; }},
      {"end marker", [](auto& rr, auto&) { rr[1].endSpeed = 0; }},
      {"acceleration", [](auto& rr, auto&) { rr[2].accel = 199; }},
      {"record dx", [](auto& rr, auto&) { rr[0].dx = 31; }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    std::vector<ProfileRecord> rr = records;
    std::vector<PlanePoint> dd = d;
    c.apply(rr, dd);
    EXPECT_FALSE(memo.Find(rr.data(), dd.data(), rr.size(), seconds));
    memo.Keep(planned.data(), planned.size(), 0.125);
  }
  // The first buffer again; then fewer of its records, which are not the same buffer.
  std::vector<ProfileRecord> first = records;
  ASSERT_FALSE(memo.Find(first.data(), d.data(), first.size(), seconds));
  memo.Keep(planned.data(), planned.size(), 0.125);
  first = records;
  EXPECT_FALSE(memo.Find(first.data(), d.data(), 2, seconds));
  // A Keep after a hit (not after a miss) remembers nothing.
  first = records;
  ASSERT_TRUE(memo.Find(first.data(), d.data(), first.size(), seconds));
  memo.Keep(planned.data(), 2, 0.5);
  first = records;
  EXPECT_FALSE(memo.Find(first.data(), d.data(), 2, seconds));
}

// Travel moves through one planner (the memo fills and is reused) and through a fresh planner each
// (nothing remembered): the same records, speeds and seconds, bit for bit.
class TravelReuse : public ostrelin::test::ScratchDirTest {
 protected:
  struct Flushed {
    std::vector<ProfileRecord> records;
    double seconds;
  };
  // From (fromX, fromY) to (toX, toY), hundredths of a millimetre.
  Flushed Travel(ProfilePlanner& planner, double fromX, double fromY, double toX, double toY) {
    PlanProfilePoint(r.ctx, r.job, planner, false, static_cast<float>(fromX / 2.5),
                     static_cast<float>(fromY / 2.5));
    planner.count = 0;
    PlanProfilePoint(r.ctx, r.job, planner, false, static_cast<float>(toX / 2.5),
                     static_cast<float>(toY / 2.5));
    const double seconds = PlanSpeeds(planner);
    Flushed out{{planner.records.get(), planner.records.get() + planner.count}, seconds};
    planner.count = 0;
    return out;
  }
  test::PlannerRecords r;
};

TEST_F(TravelReuse, RememberedTravelsEqualFreshOnes) {
  // Dash gaps along lines that cross binade boundaries of the coordinates and their sums, the same
  // gap at places far apart, gaps one hundredth apart, short gaps (one record) and a long travel.
  struct Move {
    double fromX, fromY, toX, toY;
  };
  std::vector<Move> moves;
  for (int i = 0; i < 60; ++i) {
    const double x = 12000 + 800.0 * i;
    const double y = 3000 + 310.0 * i;
    moves.push_back({x, y, x + 730, y + 283});
    moves.push_back({x + 730, y + 283, x + 731 + (i % 3), y + 283});
  }
  for (int i = 0; i < 10; ++i)
    moves.push_back({100.0 + 5000 * i, 27000.0 - 2400 * i, 900.0 + 5000 * i, 27000.0});
  moves.push_back({100, 100, 420, 300});
  moves.push_back({100, 100, 58000, 29000});
  moves.push_back({200, 200, 58100, 29100});

  for (const bool variant : {false, true}) {
    SCOPED_TRACE(variant ? "variant flush" : "default flush");
    OstrelinVectorParams params = r.job.cornerTable.params;
    params.variantFlag = variant ? 1 : 0;
    ProfilePlanner reused(r.ctx, r.job, r.sink, params);
    StartProfile(reused, 0, 0, 500, 500);
    for (int round = 0; round < 2; ++round) {
      for (size_t m = 0; m < moves.size(); ++m) {
        SCOPED_TRACE("round " + std::to_string(round) + ", move " + std::to_string(m));
        const Move& mv = moves[m];
        const Flushed got = Travel(reused, mv.fromX, mv.fromY, mv.toX, mv.toY);
        std::optional<ProfilePlanner> fresh;
        fresh.emplace(r.ctx, r.job, r.sink, params);
        StartProfile(*fresh, 0, 0, 500, 500);
        const Flushed want = Travel(*fresh, mv.fromX, mv.fromY, mv.toX, mv.toY);
        ASSERT_EQ(got.records.size(), want.records.size());
        EXPECT_EQ(
            std::memcmp(got.records.data(), want.records.data(), got.records.size() * sizeof(ProfileRecord)),
            0);
        EXPECT_TRUE(SameBits(got.seconds, want.seconds)) << got.seconds << " " << want.seconds;
      }
    }
  }
}

}  // namespace
}  // namespace ostrelin::vector
