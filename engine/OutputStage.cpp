#include "engine/OutputStage.h"
#include "engine/EngineMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// Sets coefficients only; filter states and smoother values stay as they are until reset().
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
    // Clearing both flags makes the next process() start its gains from the current controls
    // instead of gliding from old ones.
    tiltReady = inputSmoothersReady = false;
    outputLevel = levelState = 0.0f;
    lastMeanSquare = 0.0f;
}

// Lets the meter fall without audio: each call keeps three quarters of the level, so 0.8 becomes
// 0.6, then 0.45.
void OutputStage::decayLevel() noexcept
{
    levelState += (0.0f - levelState) * 0.25f;
    outputLevel = levelState;
}

namespace
{
    constexpr float knee = 0.7f, kneeWidth = 0.29f;

    // Whether any lane's magnitude is above a positive limit, or is NaN: magnitude bits order as
    // magnitudes do, and a NaN's lie above every finite value's.
    __attribute__ ((always_inline)) inline bool anyAbove (EngineMath::Float4 x, float limit) noexcept
    {
        using EngineMath::Int4;
        Int4 bits, limitBits;
        __builtin_memcpy (&bits, &x, sizeof bits);
        const float limits[4] = { limit, limit, limit, limit };
        __builtin_memcpy (&limitBits, limits, sizeof limitBits);
        const Int4 above = (bits & 0x7fffffff) > limitBits;
        std::uint64_t halves[2];
        __builtin_memcpy (halves, &above, sizeof above);
        return (halves[0] | halves[1]) != 0;
    }

    // One sample's dry/wet blend, gain and soft clipper: the tilted wet t, the dry x.
    __attribute__ ((always_inline)) inline float blended (float t, float x, float wetMix, float outGain) noexcept
    {
        const float in = EngineMath::boundedInput (x);
        return EngineMath::softKnee (((t - in) * wetMix + in) * outGain, knee, kneeWidth);
    }

    // Four samples of the same, as blended() makes each: the dry inputs' bound and the clipper's
    // curve are worked out sample by sample only for the four that hold an unusable sample or one
    // above the knee; the rest take the vector path alone.
    __attribute__ ((always_inline)) inline EngineMath::Float4 blended4 (EngineMath::Float4 t, EngineMath::Float4 x,
                                                                         EngineMath::Float4 wetMix, EngineMath::Float4 outGain) noexcept
    {
        using EngineMath::Float4;
        Float4 in = x;
        if (__builtin_expect (anyAbove (x, EngineMath::inputLimit), 0))
            for (int k = 0; k < 4; ++k)
                in[k] = EngineMath::boundedInput (x[k]);

        Float4 out = ((t - in) * wetMix + in) * outGain;
        if (__builtin_expect (anyAbove (out, knee), 0))
            for (int k = 0; k < 4; ++k)
                out[k] = EngineMath::softKnee (out[k], knee, kneeWidth);
        return out;
    }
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

    // Once no smoother moves any more, the gains are constants.
    float energy = 0.0f;
    if (lowGainSmoothed.settled() && highGainSmoothed.settled() && wetMixSmoothed.settled() && gainSmoothed.settled())
        energy = run<true> (wetL, wetR, left, right, numSamples);
    else
        energy = run<false> (wetL, wetR, left, right, numSamples);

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

// The pass works on copies of the smoothers and filter states: the compiler cannot tell that the
// writes into `left` and `right` leave the members alone, and would reload them on every sample.
//
// The tilt's low-pass is a chain of three dependent operations a sample, which sets the pace;
// the rest of a sample's work is kept to fewer instructions than fit beside it: the two
// channels go side by side in the lanes of one vector (left in lane 0, right in lane 1)
// through the chain, the tilt and the energy sum, and every four samples the blend with the
// dry input and the clipper take the four at once.
template <bool settled>
float OutputStage::run (const float* wetL, const float* wetR, float* left, float* right, int numSamples) noexcept
{
    using EngineMath::Float4;
    const Float4 lowpassCoef = Float4 {} + tiltCoef;
    Smoother low = lowGainSmoothed, high = highGainSmoothed, mix = wetMixSmoothed, g = gainSmoothed;
    Float4 lowpass { tiltLowpassLeft, tiltLowpassRight, 0.0f, 0.0f };
    float sum = 0.0f;

    // Sample n's tilted pair, and its wet share and gain.
    auto tilt = [&] (int n, float& wetMix, float& outGain) __attribute__ ((always_inline))
    {
        const float lowG = low.next<settled>();
        const float highG = high.next<settled>();
        wetMix = mix.next<settled>();
        outGain = g.next<settled>();
        const Float4 w { wetL[n], wetR[n], 0.0f, 0.0f };
        lowpass += (w - lowpass) * lowpassCoef;
        const Float4 t = (w - lowpass) * highG + lowG * lowpass;
        const Float4 squares = t * t;
        sum += squares[0] + squares[1];
        return t;
    };

    int n = 0;
    for (; n + 4 <= numSamples; n += 4)
    {
        float wetMixes[4], outGains[4];
        const Float4 t0 = tilt (n, wetMixes[0], outGains[0]);
        const Float4 t1 = tilt (n + 1, wetMixes[1], outGains[1]);
        const Float4 t2 = tilt (n + 2, wetMixes[2], outGains[2]);
        const Float4 t3 = tilt (n + 3, wetMixes[3], outGains[3]);
        Float4 wetMix = Float4 {} + mix.value, outGain = Float4 {} + g.value;   // settled: every sample's
        if constexpr (! settled)
        {
            EngineMath::load (wetMix, wetMixes);
            EngineMath::load (outGain, outGains);
        }
        const Float4 t01 = __builtin_shufflevector (t0, t1, 0, 1, 4, 5);   // left 0, right 0, left 1, right 1
        const Float4 t23 = __builtin_shufflevector (t2, t3, 0, 1, 4, 5);
        const Float4 tL = __builtin_shufflevector (t01, t23, 0, 2, 4, 6);
        const Float4 tR = __builtin_shufflevector (t01, t23, 1, 3, 5, 7);

        // Both inputs are read before either output is written: `right` may alias `left`.
        Float4 inL, inR;
        EngineMath::load (inL, left + n);
        EngineMath::load (inR, right + n);
        const Float4 oL = blended4 (tL, inL, wetMix, outGain);
        const Float4 oR = blended4 (tR, inR, wetMix, outGain);
        EngineMath::store (left + n, oL);
        EngineMath::store (right + n, oR);
    }
    for (; n < numSamples; ++n)
    {
        float wetMix, outGain;
        const Float4 t = tilt (n, wetMix, outGain);
        const float oL = blended (t[0], left[n], wetMix, outGain);
        const float oR = blended (t[1], right[n], wetMix, outGain);
        left[n] = oL;
        right[n] = oR;
    }

    lowGainSmoothed = low;
    highGainSmoothed = high;
    wetMixSmoothed = mix;
    gainSmoothed = g;
    tiltLowpassLeft = lowpass[0];
    tiltLowpassRight = lowpass[1];
    return sum;
}
