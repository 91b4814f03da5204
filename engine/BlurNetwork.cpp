#include "engine/BlurNetwork.h"
#include "engine/EngineMath.h"
#include "engine/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

void BlurNetwork::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    blurLength = EngineMath::ceilToInt (0.12 * sampleRate) + 8;   // 90 ms plus 4 ms of sweep, and room
    for (auto& l : blurLines)
        l.resize ((size_t) blurLength);
    // The feedback path's high-pass at 60 Hz keeps low rumble from building up in the loops.
    blurHighpassCoef = EngineMath::onePole (EngineMath::angular (60.0f), sampleRate);
    blurSmoothed.coef = EngineMath::followCoef (0.02, sampleRate);
    // The sweep's depth follows drift over 200 ms: the LFO itself moves the delays by up to 18 ms
    // a second (a 2 % bend at drift 1), and a quicker follower would bend the echoes far more
    // than that whenever drift is turned quickly (by 10 % with 20 ms, which a quick move makes
    // audible as a glint above the input's own range).
    driftSmoothed.coef = EngineMath::followCoef (0.2, sampleRate);
}

void BlurNetwork::reset() noexcept
{
    forEachBuffer ([] (std::vector<float>& buffer) { std::fill (buffer.begin(), buffer.end(), 0.0f); });
    resetState();
}

void BlurNetwork::resetState() noexcept
{
    std::fill (std::begin (lineIdle), std::end (lineIdle), false);
    std::fill (std::begin (blurWritePos), std::end (blurWritePos), 0);
    std::fill (std::begin (blurLowpass), std::end (blurLowpass), 0.0f);
    std::fill (std::begin (blurHighpass), std::end (blurHighpass), 0.0f);
    blurLfoPhase = 0.25;
    inputSmoothersReady = false;
}

std::size_t BlurNetwork::bufferBytes() const noexcept
{
    std::size_t bytes = 0;
    for (const auto& l : blurLines)
        bytes += l.size() * sizeof (float);
    return bytes;
}

void BlurNetwork::process (float* outL, float* outR, int numSamples, float blur, float drift) noexcept
{
    if (! inputSmoothersReady)
    {
        blurSmoothed.snap (blur);
        driftSmoothed.snap (drift);
        inputSmoothersReady = true;
    }
    blurSmoothed.target = blur;
    driftSmoothed.target = drift;

    const float srf = (float) sampleRate;
    const double lfoInc = 0.23 / sampleRate;
    const int L = blurLength;
    const float maxDelay = (float) (L - 4);
    const float feedbackHighpassCoef = blurHighpassCoef;

    // The pass works on copies that the compiler can keep in registers: it cannot tell that the
    // writes into the lines and the channels leave the members alone.
    Smoother s = blurSmoothed;
    float* line[numLines];
    for (int k = 0; k < numLines; ++k)
        line[k] = blurLines[k].data();
    float lp[numLines], hp[numLines];
    int wp[numLines];
    std::copy (std::begin (blurLowpass), std::end (blurLowpass), lp);
    std::copy (std::begin (blurHighpass), std::end (blurHighpass), hp);
    std::copy (std::begin (blurWritePos), std::end (blurWritePos), wp);

    // One tile of samples. Once the blur smoother is settled, the line count, weights and
    // feedback are constants for the rest of the pass.
    auto runTile = [&] (auto settledTag, int first, int count) __attribute__ ((always_inline))
    {
        constexpr bool settled = decltype (settledTag)::value;
        float lineCount = s.value * 3.999f + 2.0f;
        float fb = feedbackFor (s.value);

        // With the count fixed, the lines out of it take the tile's input in one go.
        if constexpr (settled)
        {
            for (int k = 0; k < numLines; ++k)
            {
                const float u = lineCount - (float) k;
                if (! (u < 0.0f || std::min (1.0f, u) <= 0.0001f))
                    continue;
                const float* x = ((k & 1) == 0 ? outL : outR) + first;
                for (int done = 0; done < count;)
                {
                    const int run = std::min (count - done, L - wp[k]);
                    std::copy (x + done, x + done + run, line[k] + wp[k]);
                    done += run;
                    wp[k] += run;
                    if (wp[k] >= L)
                        wp[k] = 0;
                }
                lineIdle[k] = true;
            }
        }

        for (int i = 0; i < count; ++i)
        {
            const int n = first + i;
            const float xL = outL[n];
            const float xR = outR[n];

            if constexpr (! settled)
            {
                s.next();
                lineCount = s.value * 3.999f + 2.0f;
                fb = feedbackFor (s.value);
            }
            const float smoothed = s.value;

            float sumL = 0.0f, sumR = 0.0f, wL = 0.0f, wR = 0.0f;

           #pragma GCC unroll 6
            for (int k = 0; k < numLines; ++k)
            {
                const bool even = (k & 1) == 0;
                const float x = even ? xL : xR;
                float* ln = line[k];

                float u = lineCount - (float) k;
                if (u < 0.0f || std::min (1.0f, u) <= 0.0001f)
                {
                    // Out of the count, the line is not heard and feeds nothing back, but it
                    // goes on taking the input, as it would with no weight: when it comes back it
                    // holds the audio that is playing, with no step where it started again.
                    if constexpr (! settled)
                    {
                        ln[wp[k]] = x;
                        if (++wp[k] >= L)
                            wp[k] = 0;
                        lineIdle[k] = true;
                    }
                    continue;
                }
                u = std::min (1.0f, u);
                if (__builtin_expect (lineIdle[k], 0))
                {
                    // Its filters start from silence rather than from where they stopped.
                    lp[k] = hp[k] = 0.0f;
                    lineIdle[k] = false;
                }

                const float y = EngineMath::ringRead (ln, L, wp[k], tile[k][i]);

                lp[k] += (y - lp[k]) * 0.35f;
                hp[k] += (lp[k] - hp[k]) * feedbackHighpassCoef;

                ln[wp[k]] = (lp[k] - hp[k]) * fb * u + x;
                if (++wp[k] >= L)
                    wp[k] = 0;

                if (even)
                {
                    sumL += u * y;
                    wL += u;
                }
                else
                {
                    sumR += u * y;
                    wR += u;
                }
            }

            outL[n] = xL + (sumL / std::max (1.0f, wL) - xL * 0.5f * smoothed) * smoothed;
            outR[n] = xR + (sumR / std::max (1.0f, wR) - xR * 0.5f * smoothed) * smoothed;
        }
    };

    for (int first = 0; first < numSamples; first += tileSize)
    {
        const int count = std::min (tileSize, numSamples - first);

        // The shared LFO and each line's swept delay for the tile, worked out ahead. Lines beyond
        // the count cannot play in this tile (the smoother moves monotonically between its value
        // and the target), so their delays are not needed.
        float* const lfo = tile[numLines];
        EngineMath::lfoArguments (blurLfoPhase, lfoInc, lfo, count);
        VectorMath::sinArray (lfo, count);

        // The sweep's depth, 4 ms at drift 1, follows drift sample by sample.
        float* const sweep = tile[numLines + 1];
        if (driftSmoothed.settled())
            std::fill (sweep, sweep + count, driftSmoothed.value * 4.0f);
        else
            for (int i = 0; i < count; ++i)
                sweep[i] = driftSmoothed.next() * 4.0f;

        const float highestCount = std::max (s.value, blur) * 3.999f + 2.0f;
        const int linesInPlay = std::min (numLines, (int) highestCount + 1);
        for (int k = 0; k < linesInPlay; ++k)
        {
            float* const delay = tile[k];
            for (int i = 0; i < count; ++i)
                delay[i] = (float) k * 1.7f + lfo[i] * 3.1f;
            VectorMath::sinArray (delay, count);
            const float base = (float) k * 60.0f / 5.0f + 30.0f;
            for (int i = 0; i < count; ++i)
            {
                const float d = ((delay[i] * sweep[i] + base) * 0.001f) * srf;
                delay[i] = d < 4.0f ? 4.0f : std::min (d, maxDelay);
            }
        }

        if (s.settled())
            runTile (std::true_type {}, first, count);
        else
            runTile (std::false_type {}, first, count);
    }

    blurSmoothed = s;
    std::copy (lp, lp + numLines, blurLowpass);
    std::copy (hp, hp + numLines, blurHighpass);
    std::copy (wp, wp + numLines, blurWritePos);
}
