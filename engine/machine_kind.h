// Machine kinds (the settings record's kind word) and the choices each part of the engine makes by
// kind, named once here so that every place asks the same question.
#pragma once

#include <cstdint>

namespace ostrelin {

// The kinds the engine tells apart; any other value behaves as the kinds not named in a predicate.
enum class MachineKind : int32_t {
  kKind0 = 0,
  kKind1 = 1,
  kKind2 = 2,
  kKind3 = 3,
  kKind4 = 4,
  kKind5 = 5,
  kKind11 = 11,
};

constexpr bool IsKind(int32_t kind, MachineKind k) { return kind == static_cast<int32_t>(k); }

// The job stream goes to a file handle the host gave (plain synchronous writes), not to a printer;
// no printer data is stored for such a machine.
constexpr bool WritesToFileHandle(int32_t kind) { return IsKind(kind, MachineKind::kKind5); }

// HPGL is read as dots at the vector resolution and SC maps P1/P2 onto the user rectangle.
constexpr bool UsesScalingFrame(int32_t kind) {
  return IsKind(kind, MachineKind::kKind0) || IsKind(kind, MachineKind::kKind1) ||
         IsKind(kind, MachineKind::kKind4);
}

// Plot command file points are kept in hundredths of a millimetre, and the profile planner takes them
// as they are (no spool-road placement, no orientation transform).
constexpr bool KeepsHundredths(int32_t kind) {
  return IsKind(kind, MachineKind::kKind5) || IsKind(kind, MachineKind::kKind11);
}

// Points keep their plotter units: the spool-road placement leaves them unchanged.
constexpr bool KeepsPlotterUnits(int32_t kind) { return IsKind(kind, MachineKind::kKind3); }

// RR draws its rectangle as an outline instead of filling it.
constexpr bool OutlinesRectangles(int32_t kind) {
  return IsKind(kind, MachineKind::kKind2) || IsKind(kind, MachineKind::kKind3) || KeepsHundredths(kind);
}

// The job header carries settings +280 (other kinds send -1 there).
constexpr bool HeaderCarriesValue280(int32_t kind) {
  return IsKind(kind, MachineKind::kKind1) || IsKind(kind, MachineKind::kKind4) ||
         IsKind(kind, MachineKind::kKind11);
}

// A stamp plate's grey layer has its border cleared.
constexpr bool ClearsStampBorder(int32_t kind) { return IsKind(kind, MachineKind::kKind1); }

}  // namespace ostrelin
