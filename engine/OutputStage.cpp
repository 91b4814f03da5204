// The output stage: a tilt equaliser around 800 Hz, the engine's own dry/wet and gain, a soft
// clipper into the caller's arrays, and the level meter the editor animates from.

#include "engine/CloudEngine.h"
#include "engine/EngineMath.h"

#include <algorithm>
#include <cmath>

void CloudEngine::processOutput (float* left, float* right, int numSamples, float gainTarget) noexcept
{
    const float tau = (juce::jlimit (0.0f, 1.0f, params.tone) - 0.5f) * 2.0f;
    const float lowTarget = powf (2.0f, -1.2f * tau);
    const float highTarget = powf (2.0f, 1.2f * tau);
    const float wetMixTarget = params.wetMix;

    if (! tiltReady)
    {
        lowGainSmoothed = lowTarget;
        highGainSmoothed = highTarget;
        tiltReady = true;
    }

    const float* wetL = work.getReadPointer (0);
    const float* wetR = work.getReadPointer (1);
    float energy = 0.0f;

    for (int n = 0; n < numSamples; ++n)
    {
        lowGainSmoothed += (lowTarget - lowGainSmoothed) * coef20ms;
        highGainSmoothed += (highTarget - highGainSmoothed) * coef20ms;
        wetMixSmoothed += (wetMixTarget - wetMixSmoothed) * coef20ms;
        gainSmoothed += (gainTarget - gainSmoothed) * coef20ms;

        const float wL = wetL[n];
        const float wR = wetR[n];
        tiltLowpassLeft += (wL - tiltLowpassLeft) * tiltCoef;
        tiltLowpassRight += (wR - tiltLowpassRight) * tiltCoef;

        const float tL = (wL - tiltLowpassLeft) * highGainSmoothed + lowGainSmoothed * tiltLowpassLeft;
        const float tR = (wR - tiltLowpassRight) * highGainSmoothed + lowGainSmoothed * tiltLowpassRight;
        energy += tL * tL + tR * tR;

        // Both inputs are read before either output is written: `right` may alias `left`.
        const float inL = EngineMath::finiteOrZero (left[n]);
        const float inR = EngineMath::finiteOrZero (right[n]);
        const float oL = EngineMath::softKnee (((tL - inL) * wetMixSmoothed + inL) * gainSmoothed, 0.7f, 0.29f);
        const float oR = EngineMath::softKnee (((tR - inR) * wetMixSmoothed + inR) * gainSmoothed, 0.7f, 0.29f);
        left[n] = oL;
        right[n] = oR;
    }

    // With no samples there is nothing to measure: keep the meter where it is.
    if (numSamples > 0)
    {
        const float raw = sqrtf (energy / (float) (2 * numSamples)) * 2.5f;
        const float level = raw > 0.0f ? std::min (raw, 1.0f) : 0.0f;   // a NaN reads as silence
        levelState += (level - levelState) * 0.25f;
        outputLevel = levelState;
    }
}
