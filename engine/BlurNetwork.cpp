// The blur network: six swept feedback delays of 30 ... 90 ms, even lines on the left channel,
// odd lines on the right, averaged per side and mixed into `work` in place.

#include "engine/CloudEngine.h"
#include "engine/EngineMath.h"
#include "engine/VectorMath.h"

#include <algorithm>
#include <cmath>

void CloudEngine::processBlur (int numSamples) noexcept
{
    const float blur = params.blur;
    const float srf = (float) sampleRate;
    const double lfoInc = 0.23 / sampleRate;
    const float sweep = driftSmoothed * 4.0f;   // the grain cloud's last value holds for this pass
    const int L = blurLength;
    const float Lf = (float) L;
    const float maxDelay = (float) (L - 4);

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

    for (int n = 0; n < numSamples; ++n)
    {
        const float xL = outL[n];
        const float xR = outR[n];

        blurSmoothed += (blur - blurSmoothed) * coef20ms;
        blurLfoPhase += lfoInc;
        if (blurLfoPhase >= 1.0)
            blurLfoPhase -= 1.0;
        const float H = sinf ((float) (blurLfoPhase * EngineMath::twoPi)) * 3.1f;

        const float count = blurSmoothed * 3.999f + 2.0f;
        const float fb = juce::jlimit (0.0f, 0.85f, blurSmoothed * 0.6f + 0.3f);

        float sumL = 0.0f, sumR = 0.0f, wL = 0.0f, wR = 0.0f;

        // The six lines' sweep sines, four at a time.
        alignas (16) float sweepSine[8];
       #if QUORL_ENGINE_SSE2
        const __m128 Hv = _mm_set1_ps (H);
        _mm_store_ps (sweepSine, VectorMath::sin4 (_mm_add_ps (_mm_setr_ps (0.0f * 1.7f, 1.0f * 1.7f, 2.0f * 1.7f, 3.0f * 1.7f), Hv)));
        _mm_store_ps (sweepSine + 4, VectorMath::sin4 (_mm_add_ps (_mm_setr_ps (4.0f * 1.7f, 5.0f * 1.7f, 0.0f, 0.0f), Hv)));
       #else
        for (int k = 0; k < numBlurLines; ++k)
            sweepSine[k] = sinf ((float) k * 1.7f + H);
       #endif

       #pragma GCC unroll 6
        for (int k = 0; k < numBlurLines; ++k)
        {
            float u = count - (float) k;
            if (u < 0.0f || std::min (1.0f, u) <= 0.0001f)
                continue;
            u = std::min (1.0f, u);

            const bool even = (k & 1) == 0;
            const float x = even ? xL : xR;

            float d = ((sweepSine[k] * sweep + ((float) k * 60.0f / 5.0f + 30.0f)) * 0.001f) * srf;
            d = d < 4.0f ? 4.0f : std::min (d, maxDelay);

            float* line = lines[k];
            float rp = (float) writePos[k] - d;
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
            hp += (lp - hp) * blurHighpassCoef;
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

        outL[n] = xL + (sumL / std::max (1.0f, wL) - xL * 0.5f * blurSmoothed) * blurSmoothed;
        outR[n] = xR + (sumR / std::max (1.0f, wR) - xR * 0.5f * blurSmoothed) * blurSmoothed;
    }

    for (int k = 0; k < numBlurLines; ++k)
    {
        const int slot = (k & 1) == 0 ? k : k + 6;
        blurLowpass[slot] = lowpass[k];
        blurHighpass[slot] = highpass[k];
        blurWritePos[k] = writePos[k];
    }
}
