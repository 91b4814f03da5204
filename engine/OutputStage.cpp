#include "engine/OutputStage.h"
#include "engine/EngineMath.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

void OutputStage::prepare (double sampleRate)
{
    tiltCoef = EngineMath::onePole (EngineMath::angular (800.0f), sampleRate);
    const float coef20ms = EngineMath::followCoef (0.02, sampleRate);
    for (auto* s : { &lowGainSmoothed, &highGainSmoothed, &wetMixSmoothed, &gainSmoothed })
        s->coef = coef20ms;
}

void OutputStage::reset() noexcept
{
    tiltLowpassLeft = tiltLowpassRight = 0.0f;
    tiltReady = inputSmoothersReady = false;
    outputLevel = levelState = 0.0f;
    lastMeanSquare = 0.0f;
}

void OutputStage::decayLevel() noexcept
{
    levelState += (0.0f - levelState) * 0.25f;
    outputLevel = levelState;
}

void OutputStage::process (const float* wetL, const float* wetR, float* left, float* right, int numSamples) noexcept
{
    const float tone = controls.tone, wetMixTarget = controls.wetMix, gainDb = controls.gainDb, gainTarget = controls.gainTarget;
    // The tilt's gains change only with the tone: two powf a call weigh in short blocks.
    if (! (tone == tiltTone))
    {
        tiltTone = tone;
        const float tau = (tone - 0.5f) * 2.0f;
        lowTiltTarget = powf (2.0f, -1.2f * tau);
        highTiltTarget = powf (2.0f, 1.2f * tau);
    }
    const float lowTarget = lowTiltTarget, highTarget = highTiltTarget;

    if (! inputSmoothersReady)
    {
        wetMixSmoothed.snap (wetMixTarget);
        gainSmoothed.value = gainDb > -100.0f ? powf (10.0f, gainDb / 20.0f) : 0.0f;
        inputSmoothersReady = true;
    }
    if (! tiltReady)
    {
        lowGainSmoothed.snap (lowTarget);
        highGainSmoothed.snap (highTarget);
        tiltReady = true;
    }
    lowGainSmoothed.target = lowTarget;
    highGainSmoothed.target = highTarget;
    wetMixSmoothed.target = wetMixTarget;
    gainSmoothed.target = gainTarget;

    float energy = 0.0f;
    const float lowpassCoef = tiltCoef;

    // Once no smoother moves any more, the gains are constants. The pass works on copies of the
    // smoothers and filter states: the compiler cannot tell that the writes into `left` and
    // `right` leave the members alone, and would reload them on every sample.
    auto run = [&] (auto settledTag) __attribute__ ((always_inline))
    {
        constexpr bool settled = decltype (settledTag)::value;
        Smoother low = lowGainSmoothed, high = highGainSmoothed, mix = wetMixSmoothed, g = gainSmoothed;
        float lowpassL = tiltLowpassLeft, lowpassR = tiltLowpassRight;

        for (int n = 0; n < numSamples; ++n)
        {
            const float lowG = low.next<settled>();
            const float highG = high.next<settled>();
            const float wetMix = mix.next<settled>();
            const float outGain = g.next<settled>();

            const float wL = wetL[n];
            const float wR = wetR[n];
            lowpassL += (wL - lowpassL) * lowpassCoef;
            lowpassR += (wR - lowpassR) * lowpassCoef;

            const float tL = (wL - lowpassL) * highG + lowG * lowpassL;
            const float tR = (wR - lowpassR) * highG + lowG * lowpassR;
            energy += tL * tL + tR * tR;

            // Both inputs are read before either output is written: `right` may alias `left`.
            const float inL = EngineMath::boundedInput (left[n]);
            const float inR = EngineMath::boundedInput (right[n]);
            const float oL = EngineMath::softKnee (((tL - inL) * wetMix + inL) * outGain, 0.7f, 0.29f);
            const float oR = EngineMath::softKnee (((tR - inR) * wetMix + inR) * outGain, 0.7f, 0.29f);
            left[n] = oL;
            right[n] = oR;
        }

        lowGainSmoothed = low;
        highGainSmoothed = high;
        wetMixSmoothed = mix;
        gainSmoothed = g;
        tiltLowpassLeft = lowpassL;
        tiltLowpassRight = lowpassR;
    };

    if (lowGainSmoothed.settled() && highGainSmoothed.settled() && wetMixSmoothed.settled() && gainSmoothed.settled())
        run (std::true_type {});
    else
        run (std::false_type {});

    // With no samples there is nothing to measure: keep the meter where it is.
    if (numSamples > 0)
    {
        lastMeanSquare = energy / (float) (2 * numSamples);
        const float raw = sqrtf (lastMeanSquare) * 2.5f;
        const float level = raw > 0.0f ? std::min (raw, 1.0f) : 0.0f;   // a NaN reads as silence
        levelState += (level - levelState) * 0.25f;
        outputLevel = levelState;
    }
}
