// The blur network: six swept feedback delays of 30 ... 90 ms, even lines on the left channel,
// odd lines on the right, averaged per side and mixed into `work` in place.

#include "engine/CloudEngine.h"
#include "engine/EngineMath.h"
#include "engine/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

void CloudEngine::processBlur (int numSamples) noexcept
{
    const float blur = params.blur;
    const float srf = (float) sampleRate;
    const double lfoInc = 0.23 / sampleRate;
    const float sweep = driftSmoothed * 4.0f;   // the grain cloud's last value holds for this pass
    const int L = blurLength;
    const float Lf = (float) L;
    const float maxDelay = (float) (L - 4);
    const float feedbackHighpassCoef = blurHighpassCoef;
    const float coef = coef20ms;
    float smoothed = blurSmoothed;

    float* outL = work.getWritePointer (0);
    float* outR = work.getWritePointer (1);
    float* lines[numBlurLines];
    for (int k = 0; k < numBlurLines; ++k)
        lines[k] = blurLines.getWritePointer (k);

    // Per-line state in locals for the pass (line k's filters live in slot k, or k + 6 when odd),
    // so that the unrolled line loop keeps it in registers.
    float lowpass[numBlurLines], highpass[numBlurLines];
    int writePos[numBlurLines];
    for (int k = 0; k < numBlurLines; ++k)
    {
        const int slot = (k & 1) == 0 ? k : k + 6;
        lowpass[k] = blurLowpass[slot];
        highpass[k] = blurHighpass[slot];
        writePos[k] = blurWritePos[k];
    }

    // One tile of samples. Once the blur smoother no longer moves (a step leaves it as it is), the
    // line count, weights and feedback are constants for the rest of the pass.
    auto runTile = [&] (auto settledTag, int first, int count) __attribute__ ((always_inline))
    {
        constexpr bool settled = decltype (settledTag)::value;
        float lineCount = smoothed * 3.999f + 2.0f;
        float fb = juce::jlimit (0.0f, 0.85f, smoothed * 0.6f + 0.3f);

        for (int i = 0; i < count; ++i)
        {
            const int n = first + i;
            const float xL = outL[n];
            const float xR = outR[n];

            if constexpr (! settled)
            {
                smoothed += (blur - smoothed) * coef;
                lineCount = smoothed * 3.999f + 2.0f;
                fb = juce::jlimit (0.0f, 0.85f, smoothed * 0.6f + 0.3f);
            }

            float sumL = 0.0f, sumR = 0.0f, wL = 0.0f, wR = 0.0f;

           #pragma GCC unroll 6
            for (int k = 0; k < numBlurLines; ++k)
            {
                float u = lineCount - (float) k;
                if (u < 0.0f || std::min (1.0f, u) <= 0.0001f)
                    continue;
                u = std::min (1.0f, u);

                const bool even = (k & 1) == 0;
                const float x = even ? xL : xR;

                float* line = lines[k];
                float rp = (float) writePos[k] - tile[k][i];
                if (rp < 0.0f)
                    rp += Lf;
                const int ip = (int) rp;
                const int i0 = ip < L ? ip : ip - L;
                const float frac = rp - (float) ip;
                const int i1 = i0 + 1 < L ? i0 + 1 : 0;
                const float y = line[i0] + (line[i1] - line[i0]) * frac;

                float lp = lowpass[k];
                float hp = highpass[k];
                lp += (y - lp) * 0.35f;
                hp += (lp - hp) * feedbackHighpassCoef;
                lowpass[k] = lp;
                highpass[k] = hp;

                line[writePos[k]] = (lp - hp) * fb * u + x;
                if (++writePos[k] >= L)
                    writePos[k] = 0;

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
        float* const lfo = tile[numBlurLines];
        EngineMath::lfoArguments (blurLfoPhase, lfoInc, lfo, count);
        VectorMath::sinArray (lfo, count);

        const float highestCount = std::max (smoothed, blur) * 3.999f + 2.0f;
        const int linesInPlay = std::min (numBlurLines, (int) highestCount + 1);
        for (int k = 0; k < linesInPlay; ++k)
        {
            float* const delay = tile[k];
            for (int i = 0; i < count; ++i)
                delay[i] = (float) k * 1.7f + lfo[i] * 3.1f;
            VectorMath::sinArray (delay, count);
            const float base = (float) k * 60.0f / 5.0f + 30.0f;
            for (int i = 0; i < count; ++i)
            {
                const float d = ((delay[i] * sweep + base) * 0.001f) * srf;
                delay[i] = d < 4.0f ? 4.0f : std::min (d, maxDelay);
            }
        }

        if (smoothed + (blur - smoothed) * coef == smoothed)
            runTile (std::true_type {}, first, count);
        else
            runTile (std::false_type {}, first, count);
    }

    blurSmoothed = smoothed;
    for (int k = 0; k < numBlurLines; ++k)
    {
        const int slot = (k & 1) == 0 ? k : k + 6;
        blurLowpass[slot] = lowpass[k];
        blurHighpass[slot] = highpass[k];
        blurWritePos[k] = writePos[k];
    }
}
