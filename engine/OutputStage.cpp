// The output stage: a tilt equaliser around 800 Hz, the engine's own dry/wet and gain, a soft
// clipper into the caller's arrays, and the level meter the editor animates from.

#include "engine/CloudEngine.h"
#include "engine/EngineMath.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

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

    // Locals for the pass: the compiler cannot tell that the writes into `left` and `right`
    // leave the engine's members alone, and would reload them on every sample.
    const float coef = coef20ms, lowpassCoef = tiltCoef;
    float lowGain = lowGainSmoothed, highGain = highGainSmoothed, wetMix = wetMixSmoothed, gain = gainSmoothed;
    float lowpassL = tiltLowpassLeft, lowpassR = tiltLowpassRight;

    // Once no smoother moves any more (a step leaves each as it is), the gains are constants.
    auto run = [&] (auto settledTag) __attribute__ ((always_inline))
    {
        constexpr bool settled = decltype (settledTag)::value;
        for (int n = 0; n < numSamples; ++n)
        {
            if constexpr (! settled)
            {
                lowGain += (lowTarget - lowGain) * coef;
                highGain += (highTarget - highGain) * coef;
                wetMix += (wetMixTarget - wetMix) * coef;
                gain += (gainTarget - gain) * coef;
            }

            const float wL = wetL[n];
            const float wR = wetR[n];
            lowpassL += (wL - lowpassL) * lowpassCoef;
            lowpassR += (wR - lowpassR) * lowpassCoef;

            const float tL = (wL - lowpassL) * highGain + lowGain * lowpassL;
            const float tR = (wR - lowpassR) * highGain + lowGain * lowpassR;
            energy += tL * tL + tR * tR;

            // Both inputs are read before either output is written: `right` may alias `left`.
            const float inL = EngineMath::boundedInput (left[n]);
            const float inR = EngineMath::boundedInput (right[n]);
            const float oL = EngineMath::softKnee (((tL - inL) * wetMix + inL) * gain, 0.7f, 0.29f);
            const float oR = EngineMath::softKnee (((tR - inR) * wetMix + inR) * gain, 0.7f, 0.29f);
            left[n] = oL;
            right[n] = oR;
        }
    };

    auto still = [coef] (float value, float target) { return value + (target - value) * coef == value; };
    if (still (lowGain, lowTarget) && still (highGain, highTarget) && still (wetMix, wetMixTarget) && still (gain, gainTarget))
        run (std::true_type {});
    else
        run (std::false_type {});

    lowGainSmoothed = lowGain;
    highGainSmoothed = highGain;
    wetMixSmoothed = wetMix;
    gainSmoothed = gain;
    tiltLowpassLeft = lowpassL;
    tiltLowpassRight = lowpassR;

    // With no samples there is nothing to measure: keep the meter where it is.
    if (numSamples > 0)
    {
        const float raw = sqrtf (energy / (float) (2 * numSamples)) * 2.5f;
        const float level = raw > 0.0f ? std::min (raw, 1.0f) : 0.0f;   // a NaN reads as silence
        levelState += (level - levelState) * 0.25f;
        outputLevel = levelState;
    }
}
