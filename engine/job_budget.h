// The bound on what a spool job may write: a few bytes of HPGL (a pattern or an arc drawn many
// times over) must not fill the disk with a plot command file or a job stream.
#pragma once

#include <cstdint>

#include "engine/records.h"

namespace ostrelin {

constexpr int64_t kBudgetFloorBytes = int64_t{64} << 20;
constexpr int64_t kBudgetBytesPerInputByte = 10000;

// Counts size more bytes written by the open spool job; false when they take it beyond its budget:
// the host's job record budget when set, else 64 MiB or 10,000 bytes per byte of HPGL taken in,
// whichever is larger. The rendering road (no HPGL taken in) has no budget: its host hands in every
// stroke and row itself.
inline bool SpendBudget(Context& ctx, uint64_t size) {
  if (ctx.spoolInputBytes <= 0) return true;
  ctx.spoolWrittenBytes += static_cast<int64_t>(size);
  const int64_t proportional = ctx.spoolInputBytes > INT64_MAX / kBudgetBytesPerInputByte
                                   ? INT64_MAX
                                   : ctx.spoolInputBytes * kBudgetBytesPerInputByte;
  const int64_t limit = ctx.spoolBudgetBytes > 0 ? ctx.spoolBudgetBytes
                                            : (proportional > kBudgetFloorBytes ? proportional : kBudgetFloorBytes);
  return ctx.spoolWrittenBytes <= limit;
}

}  // namespace ostrelin
