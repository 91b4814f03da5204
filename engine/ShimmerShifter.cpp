#include "engine/ShimmerShifter.h"
#include "engine/EngineMath.h"
#include "engine/VectorMath.h"

#include <algorithm>
#include <cmath>

void ShimmerShifter::prepare (double sampleRate)
{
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

float ShimmerShifter::process (float input, float inc) noexcept
{
    shimmerPhase += inc;
    if (shimmerPhase >= 1.0f)
        shimmerPhase -= 1.0f;
    const float hA = 0.5f - 0.5f * cosf (shimmerPhase * 6.2831855f);
    Pass pass = begin();
    const float out = pass.step (input, shimmerPhase, hA);
    finish (pass);
    return out;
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
        weights[i] = p * 6.2831855f;
    }
    shimmerPhase = p;
    VectorMath::cosArray (weights, count);
    for (int i = 0; i < count; ++i)
        weights[i] = 0.5f - 0.5f * weights[i];
}

void ShimmerShifter::Pass::run (const float* input, const float* phases, const float* weights, float* out,
                                int count) noexcept
{
    using namespace EngineMath;
    const int first = writePos;
    for (int i = 0; i < count; ++i)
    {
        line[writePos] = input[i];
        if (++writePos >= size)
            writePos = 0;
    }

    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        // Each sample's taps read behind the position after its own write.
        const Int4 after = ringPositions4 (first + i + 1 < size ? first + i + 1 : first + i + 1 - size, size);
        const Float4 phaseA = load4 (phases + i);
        Float4 phaseB = phaseA + 0.5f;
        phaseB = phaseB >= 1.0f ? phaseB - 1.0f : phaseB;
        const Float4 sA = ringRead4 (line, size, after, (1.0f - phaseA) * span + 2.0f);
        const Float4 sB = ringRead4 (line, size, after, (1.0f - phaseB) * span + 2.0f);
        const Float4 hA = load4 (weights + i);
        store4 (out + i, sB * (1.0f - hA) + hA * sA);
    }
    for (; i < count; ++i)
    {
        const int after = first + i + 1 < size ? first + i + 1 : first + i + 1 - size;
        float phaseB = phases[i] + 0.5f;
        if (phaseB >= 1.0f)
            phaseB -= 1.0f;
        const float sA = ringRead (line, size, after, (1.0f - phases[i]) * span + 2.0f);
        const float sB = ringRead (line, size, after, (1.0f - phaseB) * span + 2.0f);
        out[i] = sB * (1.0f - weights[i]) + weights[i] * sA;
    }
}
