// The bound on what a spool job may write: a few bytes of HPGL (a pattern or an arc drawn many
// times over) must not fill the disk with a plot command file or a job stream.
#pragma once

#include <cstdint>

#include "engine/records.h"
#include "platform/platform.h"

namespace ostrelin {

constexpr int64_t kBudgetFloorBytes = int64_t{64} << 20;
constexpr int64_t kBudgetBytesPerInputByte = 10000;
// The disk space a job leaves to the others: 5 % of the free space, at most 256 MiB. Proportional
// on a small or nearly full disk, so that a job is never refused outright while some space is free;
// 256 MiB from 5 GiB free on, enough for the spooler, the host and the system. The room is the free
// space less it: continuous and growing with the free space.
constexpr uint64_t kReserveDivisor = 20;
constexpr uint64_t kReserveCapBytes = uint64_t{256} << 20;

// The bytes a job may write by the free space of the scratch directory, less the reserve; 0 when the
// system cannot tell the free space (or none is left: the writes themselves then fail).
inline int64_t ScratchRoomBytes() {
  uint64_t freeBytes = 0;
  if (!platform::diskSpace().FreeTemporaryBytes(&freeBytes)) return 0;
  const uint64_t reserve =
      freeBytes / kReserveDivisor < kReserveCapBytes ? freeBytes / kReserveDivisor : kReserveCapBytes;
  const uint64_t room = freeBytes - reserve;
  return room > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(room);
}

// Counts size more bytes written by the open spool job; false when they take it beyond its budget:
// the host's job record budget when set, else 64 MiB or 10,000 bytes per byte of HPGL taken in,
// whichever is larger, but no more than the room the scratch directory had at the job's start. The
// rendering road (no HPGL taken in) has no budget: its host hands in every stroke and row itself.
inline bool SpendBudget(Context& ctx, uint64_t size) {
  if (ctx.spoolInputBytes <= 0) return true;
  ctx.spoolWrittenBytes += static_cast<int64_t>(size);
  if (ctx.spoolBudgetBytes > 0) return ctx.spoolWrittenBytes <= ctx.spoolBudgetBytes;
  const int64_t proportional = ctx.spoolInputBytes > INT64_MAX / kBudgetBytesPerInputByte
                                   ? INT64_MAX
                                   : ctx.spoolInputBytes * kBudgetBytesPerInputByte;
  int64_t limit = proportional > kBudgetFloorBytes ? proportional : kBudgetFloorBytes;
  if (ctx.spoolRoomBytes > 0 && ctx.spoolRoomBytes < limit) limit = ctx.spoolRoomBytes;
  return ctx.spoolWrittenBytes <= limit;
}

}  // namespace ostrelin
