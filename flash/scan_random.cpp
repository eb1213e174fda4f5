/*
 * Advances a per-thread 32-bit state and scales the product of two draws to a range.
 */
#include "flash/scan_random.h"

namespace flash {
namespace {

thread_local std::uint32_t g_state = 1;

}  // namespace

void SeedScanRandom(std::uint32_t seed) { g_state = seed; }

std::int32_t NextScanRandom() {
  // A linear congruential generator taking bits 16 to 30 of its state.
  g_state = g_state * 214013u + 2531011u;
  return static_cast<std::int32_t>((g_state >> 16) & kScanRandomMax);
}

double RandomBetween(double lo, double hi) {
  const auto e = static_cast<std::int64_t>(lo * 10000.0);
  const std::int64_t w = static_cast<std::int64_t>(hi * 10000.0) - e;
  // Both draws come before the range check, so a call always advances the state twice. From seed 1
  // they are 41 and 18467, and (-1, 1) gives 0.7147.
  const std::int64_t r1 = NextScanRandom();
  const std::int64_t r2 = NextScanRandom();
  if (w <= 0) return lo;
  return static_cast<double>((r1 * r2) % w + e) * 0.0001;
}

}  // namespace flash
