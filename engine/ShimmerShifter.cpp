/*
 * Sizes, clears and steps the shifter's delay line, while the header's Pass moves the samples
 * through it. prepare() has to run first, because the phase step divides by the window it sets.
 */
#include "engine/ShimmerShifter.h"
#include "engine/EngineMath.h"
#include "engine/VectorMath.h"

#include <algorithm>
#include <cmath>

void ShimmerShifter::prepare (double sampleRate)
{
    // The floor of 256 keeps the phase step at 1/256 or less, so one subtraction in advance() is
    // enough to wrap it.
    shimmerWindow = std::max (256, (int) std::lround (0.06 * sampleRate));
    shimmerSize = EngineMath::ceilToInt (0.07 * std::max (96000.0, sampleRate)) + 8;
    shimmerLine.resize ((size_t) shimmerSize);
}

void ShimmerShifter::reset() noexcept
{
    std::fill (shimmerLine.begin(), shimmerLine.end(), 0.0f);
    resetState();
}

void ShimmerShifter::resetState() noexcept
{
    shimmerWritePos = 0;
    shimmerPhase = 0.0f;
}

void ShimmerShifter::advance (float* phases, float* weights, int count) noexcept
{
    const float inc = windowIncrement();
    float p = shimmerPhase;
    for (int i = 0; i < count; ++i)
    {
        p += inc;
        if (p >= 1.0f)
            p -= 1.0f;
        phases[i] = p;
        // Holds the angle for now; the last loop turns its cosine into the weight: phase 0 gives
        // 0, phase 0.5 gives 1.
        weights[i] = p * EngineMath::twoPiFloat;
    }
    shimmerPhase = p;
    VectorMath::cosArray (weights, count);
    for (int i = 0; i < count; ++i)
        weights[i] = 0.5f - 0.5f * weights[i];
}

void ShimmerShifter::prefetch (int count) const noexcept
{
    // Each tap moves through the line at about twice the write speed, from its delay now on
    // (one that jumps back in the call starts cold).
    using EngineMath::prefetchRing;
    const float* const line = shimmerLine.data();
    const float span = (float) (shimmerWindow - 2);
    prefetchRing<true> (line, shimmerSize, shimmerWritePos, count);
    for (float phase : { shimmerPhase, shimmerPhase < 0.5f ? shimmerPhase + 0.5f : shimmerPhase - 0.5f })
    {
        // With a window of 2880, phase 0.25 gives 0.75 * 2878 + 2 = 2160.5, rounded up to 2161 to
        // include the older neighbour.
        const int delay = EngineMath::ceilToInt ((1.0f - phase) * span + 2.0f);
        prefetchRing<false> (line, shimmerSize, shimmerWritePos - delay, 2 * count + 2);
    }
}
