// The shimmer shifter: an octave-up pitch shifter inside the wash tank's loop. Two read taps half
// a window apart sweep their delay from W down to 2 samples (so they read at 2 - 2/W times the
// write speed) and are crossfaded by a raised cosine that is zero wherever a tap jumps back.

#include "engine/CloudEngine.h"

#include <cmath>

float CloudEngine::shimmerShift (float input, float inc) noexcept
{
    float* line = shimmerLine.getWritePointer (0);
    const int size = shimmerSize;
    const float sizeF = (float) size;
    const float span = (float) (shimmerWindow - 2);

    line[shimmerWritePos] = input;
    if (++shimmerWritePos >= size)
        shimmerWritePos = 0;
    const float wp = (float) shimmerWritePos;

    shimmerPhase += inc;
    if (shimmerPhase >= 1.0f)
        shimmerPhase -= 1.0f;
    const float phaseA = shimmerPhase;
    float phaseB = phaseA + 0.5f;
    if (phaseB >= 1.0f)
        phaseB -= 1.0f;

    const float hA = 0.5f - 0.5f * cosf (phaseA * 6.2831855f);

    auto tap = [&] (float phase)
    {
        const float delay = (1.0f - phase) * span + 2.0f;
        float r = wp - delay;
        if (r < 0.0f)
            r += sizeF;
        const int ip = (int) r;
        const int i0 = ip < size ? ip : ip - size;
        const int i1 = i0 + 1 < size ? i0 + 1 : 0;
        const float s0 = line[i0];
        return s0 + (line[i1] - s0) * (r - (float) ip);
    };

    const float sA = tap (phaseA);
    const float sB = tap (phaseB);
    return sB * (1.0f - hA) + hA * sA;
}
