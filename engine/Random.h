#pragma once

#include <cfloat>
#include <cstdint>

// The grain cloud's random source: a 48-bit linear congruential generator, the same sequence
// as the framework's Random for a given seed. The engine's reference test and the benchmark
// replay seeded grain sequences, so the recurrence and the mapping to floats stay as they are.
class Random
{
public:
    explicit Random (std::int64_t initialSeed = 1) noexcept : seed (initialSeed) {}

    void setSeed (std::int64_t newSeed) noexcept { seed = newSeed; }

    // Mixes the clock and a hardware random value into the seed. Not for the audio thread.
    void setSeedRandomly();

    int nextInt() noexcept
    {
        seed = (std::int64_t) ((((std::uint64_t) seed) * 0x5deece66dULL + 11) & 0xffffffffffffULL);
        return (int) (seed >> 16);
    }

    // Uniform in [0, 1): the rare draw that rounds up to 1 is moved just below it.
    float nextFloat() noexcept
    {
        const float result = (float) (std::uint32_t) nextInt() / ((float) UINT32_MAX + 1.0f);
        return result == 1.0f ? 1.0f - FLT_EPSILON : result;
    }

private:
    std::int64_t seed;
};
