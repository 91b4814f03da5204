// The grain cloud: a two-second stereo capture of the input and up to 32 windowed grains
// replayed from it, blended with the input by the smoothed amount.

#include "engine/CloudEngine.h"
#include "engine/EngineMath.h"

#include <algorithm>
#include <cmath>

void CloudEngine::latchFreeze() noexcept
{
    if (params.freeze)
    {
        if (! frozen)
        {
            frozenWritePos = captureWritePos;
            frozen = true;
        }
    }
    else
    {
        frozen = false;
    }
}

void CloudEngine::spawnGrain (float a, float pitch, float d, float w) noexcept
{
    GrainVoice* voice = nullptr;
    for (auto& v : voices)
    {
        if (! v.active)
        {
            voice = &v;
            break;
        }
    }
    if (voice == nullptr)
        return;

    const float r1 = rng.nextFloat();
    voice->length = std::max (64, (int) ((double) (r1 * 0.16f + 0.04f) * sampleRate));
    voice->age = 0;

    const float r2 = rng.nextFloat();

    const float r3 = rng.nextFloat();
    int interval = 0;
    if (pitch > r3)
    {
        const float r4 = rng.nextFloat();
        interval = r4 < 0.45f ? 12 : (r4 < 0.8f ? 7 : -12);
    }

    const float r5 = rng.nextFloat();
    const float semitones = (r5 * 0.5f + 0.5f) * (d * 30.0f * w) * 0.01f + (float) interval;
    voice->rate = powf (2.0f, semitones / 12.0f);

    // Upward grains read faster than the capture is written: start them far enough back that
    // they never reach the write position.
    const int base = frozen ? frozenWritePos : captureWritePos;
    const float scatter = std::max (a * 0.4f * (float) sampleRate, 1.0f) * r2;
    const float extra = interval > 0 ? (voice->rate * 1.03f - 1.0f) * (float) voice->length + 8.0f : 0.0f;
    float position = (float) base - (scatter + (float) voice->length * 0.25f + extra);
    while (position < 0.0f)
        position += (float) captureLength;
    voice->position = position;

    const float r6 = rng.nextFloat();
    const float theta = r6 * 1.5707964f;
    voice->gainLeft = cosf (theta);
    voice->gainRight = sinf (theta);

    voice->active = true;
}

void CloudEngine::processGrains (const float* left, const float* right, int numSamples) noexcept
{
    const float amount = params.amount;
    const float drift = params.drift;
    const float pitch = params.pitch;
    const int M = captureLength;
    const float Mf = (float) M;

    const int density = 8 - (int) (-24.0f * amountSmoothed);
    const int spacing = std::max (32, (int) (sampleRate * (double) 0.12f / (double) std::max (1, density)));
    const float norm = 1.0f / sqrtf (0.5f * (float) std::max (4, density));
    const double lfoInc = 0.23 / sampleRate;

    float* rawL = captureRaw.getWritePointer (0);
    float* rawR = captureRaw.getWritePointer (1);
    float* bandL = captureBandLimited.getWritePointer (0);
    float* bandR = captureBandLimited.getWritePointer (1);
    float* outL = work.getWritePointer (0);
    float* outR = work.getWritePointer (1);

    const float b0 = lowpassB0, b1 = lowpassB1, b2 = lowpassB2, a1 = lowpassA1, a2 = lowpassA2;

    for (int n = 0; n < numSamples; ++n)
    {
        const float inL = EngineMath::finiteOrZero (left[n]);
        const float inR = EngineMath::finiteOrZero (right[n]);

        amountSmoothed += (amount - amountSmoothed) * coef20ms;
        grainLfoPhase += lfoInc;
        if (grainLfoPhase >= 1.0)
            grainLfoPhase -= 1.0;
        driftSmoothed += (drift - driftSmoothed) * coef20ms;
        const float w = sinf ((float) (grainLfoPhase * EngineMath::twoPi));

        if (! frozen)
        {
            rawL[captureWritePos] = inL;
            rawR[captureWritePos] = inR;

            const float yL = b0 * inL + lowpassState[0];
            lowpassState[0] = b1 * inL - a1 * yL + lowpassState[1];
            lowpassState[1] = b2 * inL - a2 * yL;
            const float yR = b0 * inR + lowpassState[2];
            lowpassState[2] = b1 * inR - a1 * yR + lowpassState[3];
            lowpassState[3] = b2 * inR - a2 * yR;
            bandL[captureWritePos] = yL;
            bandR[captureWritePos] = yR;

            if (++captureWritePos >= M)
                captureWritePos = 0;
        }

        if (--spawnCountdown <= 0)
        {
            spawnCountdown = spacing;
            if (amountSmoothed > 0.001f)
                spawnGrain (amountSmoothed, pitch, driftSmoothed, w);
        }

        const float wobble = w * driftSmoothed * 0.0173f * 0.3f + 1.0f;
        float accL = 0.0f, accR = 0.0f;

        for (auto& v : voices)
        {
            if (! v.active)
                continue;

            const int ip = (int) v.position;
            const int i0 = ip < M ? ip : ip - M;
            const float frac = v.position - (float) ip;
            const int i1 = i0 + 1 < M ? i0 + 1 : 0;

            const bool transposedUp = v.rate > 1.05f;
            const float* srcL = transposedUp ? bandL : rawL;
            const float* srcR = transposedUp ? bandR : rawR;
            const float s = 0.5f * ((srcL[i0] + (srcL[i1] - srcL[i0]) * frac)
                                    + (srcR[i0] + (srcR[i1] - srcR[i0]) * frac));
            const float win = 0.5f - 0.5f * cosf (((float) v.age / (float) v.length) * 6.2831855f);

            accL += win * s * v.gainLeft;
            accR += win * s * v.gainRight;

            v.position = v.position + wobble * v.rate;
            if (v.position >= Mf)
                v.position -= Mf;

            if (++v.age >= v.length)
                v.active = false;
        }

        outL[n] = inL + (norm * accL - inL) * amountSmoothed;
        outR[n] = inR + (norm * accR - inR) * amountSmoothed;
    }
}
