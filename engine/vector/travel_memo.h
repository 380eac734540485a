// What one run of the profile planner remembers of the travel moves it has planned: the S-curve
// records of a displacement, and the speeds and time of a travel flush. Dashed lines repeat their
// gaps, so the same travel comes back many times in a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/vector/motion_record.h"

namespace ostrelin::vector {

// Absolute point or displacement, hundredths of a millimetre.
struct PlanePoint {
  double x;
  double y;
};

// Steps of the S-curve's acceleration phase.
constexpr int kCurveSteps = 20;

// The acceleration steps an S-curve takes for one displacement: what the builder computes from the
// displacement and the run's pen-up parameters alone.
struct SCurveSteps {
  int segments;   // steps kept (fractions above 0.01 mm)
  int64_t restX;  // hundredths of a millimetre of the move left after the steps
  int64_t restY;
  int16_t x[kCurveSteps];  // hundredths of a millimetre
  int16_t y[kCurveSteps];
  int16_t accel[kCurveSteps];  // mm/s^2
};

/* A direct-mapped table of S-curve steps by displacement. The builder is a pure function of the
 * displacement (the run's parameters are fixed), so a remembered entry is exactly what it would
 * compute. The table takes 512 entries of about 170 bytes, allocated at first use; without memory
 * for it nothing is remembered and every curve is computed. */
class SCurveMemo {
 public:
  // The steps remembered for (dx, dy), or nullptr.
  const SCurveSteps* Find(int64_t dx, int64_t dy) const;
  // Remembers the steps of (dx, dy), in place of what the entry held.
  void Keep(int64_t dx, int64_t dy, const SCurveSteps& steps);

 private:
  static constexpr size_t kEntries = 512;
  struct Entry {
    bool used = false;
    int64_t dx = 0;
    int64_t dy = 0;
    SCurveSteps steps{};
  };
  static size_t Slot(int64_t dx, int64_t dy);
  std::unique_ptr<Entry[]> entries_;
};

/* A direct-mapped table of travel flushes. Once the points of a buffer are smoothed and its
 * displacements taken, the rest of a travel flush (angles, junction speeds, backward pass, peaks
 * and the time) depends only on the records' builder fields (end marker, acceleration, dx, dy), on
 * those displacements and on the run's parameters; so a buffer whose records and displacements are
 * the same, bit for bit, gets the same speeds and time. (The displacements are taken from smoothed
 * absolute points, so a move planned elsewhere on the plate matches when its smoothing rounded the
 * same way.) Buffers of up to kMaxRecords are remembered, 512 of them, about 1.4 MB allocated at
 * first use; without memory for it nothing is remembered. */
class TravelMemo {
 public:
  // Largest buffer remembered: an S-curve of twenty steps each way and a middle of up to 45 pieces.
  static constexpr size_t kMaxRecords = 88;

  // When the flush of records[0, n) with these displacements is remembered: writes its start, end
  // and peak speeds into the records, sets seconds and returns true. Otherwise returns false and
  // holds the key until Keep (the next Find forgets it).
  bool Find(ProfileRecord* records, const PlanePoint* displacements, size_t n, double& seconds);
  // Remembers the speeds and time of the buffer whose Find has just missed.
  void Keep(const ProfileRecord* records, size_t n, double seconds);

 private:
  static constexpr size_t kEntries = 512;
  // The builder's fields of a record, the key's part of it.
  struct RecordKey {
    int16_t endMarker;
    int16_t accel;
    int16_t dx;
    int16_t dy;
  };
  static RecordKey KeyOf(const ProfileRecord& r);
  struct Speeds {
    int16_t start;
    int16_t end;
    int16_t peak;
  };
  struct Entry {
    uint64_t hash = 0;
    size_t count = 0;  // records; 0 empty
    bool complete = false;
    double seconds = 0.0;
    RecordKey records[kMaxRecords];
    PlanePoint displacements[kMaxRecords];
    Speeds speeds[kMaxRecords];
  };
  std::unique_ptr<Entry[]> entries_;
  Entry* pending_ = nullptr;  // the entry whose key the last missed Find wrote
};

}  // namespace ostrelin::vector
