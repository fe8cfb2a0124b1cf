#pragma once
// The process-wide pseudo-random generator. Unseeded it starts from a fixed
// seed, so a process that never calls Randomize repeats its sequence; the
// callers that want fresh numbers seed it from the clock first.

#include <cstdint>

namespace platform {

// Seeds the generator from the system's entropy source.
void Randomize();
// Fixed seed: the same seed gives the same sequence within one build.
void RandSeed(uint32_t seed);
// A whole number in [0, range); 0 when range is not positive.
int32_t Random(int32_t range);
// A number in [0, 1).
double RandomFloat();

} // namespace platform
