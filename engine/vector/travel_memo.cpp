// The profile planner's per-run memory of S-curves and travel flushes.
#include "engine/vector/travel_memo.h"

#include <bit>
#include <cstring>
#include <new>

namespace ostrelin::vector {
namespace {

// One step of a 64-bit multiplicative hash.
uint64_t Mix(uint64_t hash, uint64_t word) {
  // The final shift folds the product's high bits down, so the low bits that the table's modulo
  // reads depend on the whole word.
  hash ^= word;
  hash *= 0x9E3779B97F4A7C15u;
  return hash ^ (hash >> 29);
}

}  // namespace

size_t SCurveMemo::Slot(int64_t dx, int64_t dy) {
  // Chains dx, then dy, from 0. Two displacements that share a slot replace each other; Find
  // compares dx and dy, so a collision only costs a miss.
  return static_cast<size_t>(Mix(Mix(0, static_cast<uint64_t>(dx)), static_cast<uint64_t>(dy)) % kEntries);
}

const SCurveSteps* SCurveMemo::Find(int64_t dx, int64_t dy) const {
  // No table means nothing was ever kept, or the allocation failed.
  if (entries_ == nullptr) return nullptr;
  const Entry& e = entries_[Slot(dx, dy)];
  return e.used && e.dx == dx && e.dy == dy ? &e.steps : nullptr;
}

void SCurveMemo::Keep(int64_t dx, int64_t dy, const SCurveSteps& steps) {
  if (entries_ == nullptr) {
    // Allocated at the first Keep; if that fails, the steps go unremembered and a later Keep tries
    // again.
    entries_.reset(new (std::nothrow) Entry[kEntries]);
    if (entries_ == nullptr) return;
  }
  Entry& e = entries_[Slot(dx, dy)];
  e.used = true;
  e.dx = dx;
  e.dy = dy;
  e.steps = steps;
}

// The builder's fields of a record.
TravelMemo::RecordKey TravelMemo::KeyOf(const ProfileRecord& r) {
  return RecordKey{r.endSpeed, r.accel, r.dx, r.dy};
}

bool TravelMemo::Find(ProfileRecord* records, const PlanePoint* displacements, size_t n, double& seconds) {
  // Cleared first, so a Keep after a hit or after a rejected size writes nothing.
  pending_ = nullptr;
  // A longer buffer would overrun the entry's fixed arrays.
  if (n == 0 || n > kMaxRecords) return false;
  if (entries_ == nullptr) {
    entries_.reset(new (std::nothrow) Entry[kEntries]);
    if (entries_ == nullptr) return false;
  }
  // The slot comes from the displacements alone (two independent chains, for speed); the records
  // are compared in full, with the displacements, before anything is taken.
  uint64_t hashX = n;
  uint64_t hashY = 0;
  for (size_t k = 0; k < n; ++k) {
    hashX = (hashX ^ std::bit_cast<uint64_t>(displacements[k].x)) * 0x9E3779B97F4A7C15u;
    hashY = (hashY ^ std::bit_cast<uint64_t>(displacements[k].y)) * 0xC2B2AE3D27D4EB4Fu;
  }
  const uint64_t hash = Mix(hashX, hashY);
  Entry& e = entries_[hash % kEntries];
  // An entry whose key a missed Find wrote but whose Keep never came stays incomplete and is never
  // taken.
  bool same = e.complete && e.hash == hash && e.count == n &&
              std::memcmp(e.displacements, displacements, n * sizeof displacements[0]) == 0;
  for (size_t k = 0; same && k < n; ++k) {
    const RecordKey key = KeyOf(records[k]);
    same = std::memcmp(&e.records[k], &key, sizeof key) == 0;
  }
  if (same) {
    for (size_t k = 0; k < n; ++k) {
      records[k].startSpeed = e.speeds[k].start;
      records[k].endSpeed = e.speeds[k].end;
      records[k].peakSpeed = e.speeds[k].peak;
    }
    seconds = e.seconds;
    return true;
  }
  // A miss takes the slot at once, dropping whatever complete flush it held.
  e.hash = hash;
  e.count = n;
  e.complete = false;
  for (size_t k = 0; k < n; ++k) e.records[k] = KeyOf(records[k]);
  std::memcpy(e.displacements, displacements, n * sizeof displacements[0]);
  pending_ = &e;
  return false;
}

void TravelMemo::Keep(const ProfileRecord* records, size_t n, double seconds) {
  // A size other than the missed Find's leaves the entry incomplete.
  if (pending_ == nullptr || pending_->count != n) return;
  for (size_t k = 0; k < n; ++k) {
    pending_->speeds[k] = Speeds{records[k].startSpeed, records[k].endSpeed, records[k].peakSpeed};
  }
  pending_->seconds = seconds;
  pending_->complete = true;
  pending_ = nullptr;
}

}  // namespace ostrelin::vector
