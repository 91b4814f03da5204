// The shimmer shifter: an octave-up pitch shifter inside the wash tank's loop. Two read taps half
// a window apart sweep their delay from W down to 2 samples (so they read at 2 - 2/W times the
// write speed) and are crossfaded by a raised cosine that is zero wherever a tap jumps back.

#include "engine/CloudEngine.h"
#include "engine/ShimmerShifter.h"

#include <cmath>

float CloudEngine::shimmerShift (float input, float inc) noexcept
{
    shimmerPhase += inc;
    if (shimmerPhase >= 1.0f)
        shimmerPhase -= 1.0f;
    const float hA = 0.5f - 0.5f * cosf (shimmerPhase * 6.2831855f);
    return ShimmerShifter::step (shimmerLine.getWritePointer (0), shimmerSize, (float) (shimmerWindow - 2),
                                 shimmerWritePos, input, shimmerPhase, hA);
}
