#pragma once

#include "engine/EngineMath.h"

#include <algorithm>
#include <cstddef>
#include <vector>

// The shimmer shifter: an octave-up pitch shifter inside the wash tank's loop. Two read taps half
// a window apart sweep their delay from W down to 2 samples (so they read at 2 - 2/W times the
// write speed) and are crossfaded by a raised cosine that is zero wherever a tap jumps back.
class ShimmerShifter
{
public:
    friend struct EngineInspector;

    void prepare (double sampleRate);
    void reset() noexcept;

    // The line, for a caller that clears it a piece at a time; resetState() is reset() without
    // touching it.
    template <typename Visit>
    void forEachBuffer (Visit&& visit) { visit (shimmerLine); }
    void resetState() noexcept;

    // The phase increment that sweeps the taps across one window in W samples.
    float windowIncrement() const noexcept { return 1.0f / (float) shimmerWindow; }

    // For a whole tile at once: advances the phase `count` times by windowIncrement() and writes
    // each sample's phase and crossfade weight, so that the weights' cosines can run through the
    // vector maths.
    void advance (float* phases, float* weights, int count) noexcept;

    // A pass over the line with its write position held in a local, for loops that do not want
    // the member reloaded after every store into the line. finish() hands the position back.
    struct Pass
    {
        float* line;
        int size;
        float span;
        int writePos;

        // A run of samples whose inputs are all known ahead, each given the phase and crossfade
        // weight advance() worked out for it: the inputs are written first, then the taps are
        // read W samples at a time. The same floats as sample by sample: a
        // tap reads at least 2 samples behind the sample it serves, and the line outlasts the
        // window by more than a run (1 % of the rate at least), so no read meets a sample that
        // is written later in the run.
        template <int W>
        __attribute__ ((always_inline)) void run (const float* input, const float* phases, const float* weights, float* out,
                                                   int count) noexcept
        {
            using namespace EngineMath;
            using Floats = typename LaneTypes<W>::Floats;
            using Ints = typename LaneTypes<W>::Ints;
            const int first = writePos;
            const int before = std::min (count, size - first);
            std::copy (input, input + before, line + first);
            std::copy (input + before, input + count, line);
            writePos = first + count < size ? first + count : first + count - size;

            int i = 0;
            for (; i + W <= count; i += W)
            {
                // Each sample's taps read behind the position after its own write.
                Ints after;
                ringPositions<W> (first + i + 1 < size ? first + i + 1 : first + i + 1 - size, size, after);
                Floats phaseA, hA, sA, sB;
                load (phaseA, phases + i);
                load (hA, weights + i);
                Floats phaseB = phaseA + 0.5f;
                phaseB = phaseB >= 1.0f ? phaseB - 1.0f : phaseB;
                // A tap moves at about twice the write speed: its lanes' points lie about two apart.
                ringReadSpaced<W, 2> (line, size, after, (1.0f - phaseA) * span + 2.0f, sA);
                ringReadSpaced<W, 2> (line, size, after, (1.0f - phaseB) * span + 2.0f, sB);
                const Floats mixed = sB * (1.0f - hA) + hA * sA;
                store (out + i, mixed);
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
    };

    // Asks ahead for what the next `count` samples write and what their taps read.
    void prefetch (int count) const noexcept;

    Pass begin() noexcept { return { shimmerLine.data(), shimmerSize, (float) (shimmerWindow - 2), shimmerWritePos }; }
    void finish (const Pass& pass) noexcept { shimmerWritePos = pass.writePos; }

    std::size_t bufferBytes() const noexcept { return shimmerLine.size() * sizeof (float); }

private:
    std::vector<float> shimmerLine;
    int shimmerSize = 0;     // fixed for every rate up to 96 kHz
    int shimmerWindow = 0;   // W: 60 ms
    int shimmerWritePos = 0;
    float shimmerPhase = 0.0f;
};
