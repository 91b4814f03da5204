#pragma once

// One sample of the shimmer shifter once its phase has advanced: writes the input, reads the two
// taps half a window apart and crossfades them by the weight hA = 0.5 - 0.5 cos (2 pi phaseA).
// Shared by CloudEngine::shimmerShift and the tank loop, which works the phases and weights out
// ahead for a whole tile.
namespace ShimmerShifter
{
    inline float step (float* line, int size, float span, int& writePos, float input, float phaseA, float hA) noexcept
    {
        line[writePos] = input;
        if (++writePos >= size)
            writePos = 0;
        const float wp = (float) writePos;
        const float sizeF = (float) size;

        float phaseB = phaseA + 0.5f;
        if (phaseB >= 1.0f)
            phaseB -= 1.0f;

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
}
