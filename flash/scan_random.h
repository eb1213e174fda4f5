// The scan's pseudo-random generator: one per thread, values 0 to 32767, so that every scan
// seeds and draws its own sequence without touching another thread's.
#pragma once

#include <cstdint>

namespace flash {

inline constexpr std::int32_t kScanRandomMax = 32767;

// Seeds the calling thread's generator.
void SeedScanRandom(std::uint32_t seed);
// The next value of the calling thread's generator, 0 to 32767.
std::int32_t NextScanRandom();

// A random value from lo to hi in steps of 0.0001: with e = trunc(lo x 10000) and
// w = trunc(hi x 10000) - e, two successive values r1, r2 give ((r1 x r2) mod w + e) x 0.0001
// (for (-1, 1): -1.0000 to 0.9999). With w not positive the result is lo.
double RandomBetween(double lo, double hi);

}  // namespace flash
