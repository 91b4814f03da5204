#include "engine/CloudEngine.h"
#include "engine/EngineMath.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Sizes a buffer without keeping its contents and zeroes it. Existing storage is reused when
    // it is large enough. The samples are zeroed channel by channel rather than with
    // AudioBuffer::clear(), whose "already clear" flag is not updated by writes through pointers.
    void sizeAndClear (juce::AudioBuffer<float>& buffer, int channels, int samples)
    {
        buffer.setSize (channels, samples, false, true, true);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            juce::FloatVectorOperations::clear (buffer.getWritePointer (ch), buffer.getNumSamples());
    }

    void zero (juce::AudioBuffer<float>& buffer)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            juce::FloatVectorOperations::clear (buffer.getWritePointer (ch), buffer.getNumSamples());
    }

    int ceilToInt (double x) { return (int) std::ceil (x); }
}

CloudEngine::CloudEngine() = default;

void CloudEngine::prepare (double newSampleRate, int newMaxBlock)
{
    if (! (newSampleRate > 1000.0))
        newSampleRate = 44100.0;
    newMaxBlock = std::max (64, newMaxBlock);

    // Same rate: keep every tail, capture and grain; at most give the scratch buffer more room.
    if (prepared && std::abs (newSampleRate - sampleRate) < 0.5)
    {
        if (newMaxBlock > maxBlock)
        {
            maxBlock = newMaxBlock;
            sizeAndClear (work, 2, maxBlock);
        }
        return;
    }

    sampleRate = newSampleRate;
    maxBlock = newMaxBlock;
    const double sr = sampleRate;
    const double srForFixedSizes = std::max (96000.0, sr);

    // Grain capture and its band-limiting low-pass (RBJ, at 0.21 of the rate, Q = 1/sqrt 2).
    captureLength = ceilToInt (2.0 * sr) + 8;
    captureRaw.setSize (2, captureLength, false, true, true);
    captureBandLimited.setSize (2, captureLength, false, true, true);
    {
        const double w0 = EngineMath::twoPi * 0.21;
        const double k = std::cos (w0);
        const double alpha = std::sin (w0) / std::sqrt (2.0);
        const double a0 = 1.0 + alpha;
        lowpassB0 = (float) ((1.0 - k) * 0.5 / a0);
        lowpassB1 = (float) ((1.0 - k) / a0);
        lowpassB2 = lowpassB0;
        lowpassA1 = (float) (-2.0 * k / a0);
        lowpassA2 = (float) ((1.0 - alpha) / a0);
    }

    work.setSize (2, maxBlock, false, true, true);

    // Blur lines: 30 ... 90 ms plus 4 ms of sweep, rounded up.
    blurLength = ceilToInt (0.12 * sr) + 8;
    blurLines.setSize (numBlurLines, blurLength, false, true, true);
    blurHighpassCoef = EngineMath::onePole (376.99112f, sr);

    // Tank: delay lengths scale with the rate; the line sizes are fixed for every rate up to
    // 96 kHz so that moving between those rates never changes the allocation.
    {
        static constexpr int lineBase[numTankLines] = { 142, 107, 379, 277, 672, 4453, 1800, 3720,
                                                        908, 4217, 2656, 3163, 141, 211 };
        static constexpr int tapLineL[numTaps] = { 9, 9, 10, 11, 5, 6, 7 };
        static constexpr int tapBaseL[numTaps] = { 266, 2974, 1913, 1996, 1990, 187, 1066 };
        static constexpr int tapLineR[numTaps] = { 5, 5, 6, 7, 9, 10, 11 };
        static constexpr int tapBaseR[numTaps] = { 353, 3627, 1228, 2673, 2111, 335, 121 };

        const double r = sr / 29761.0;
        const double rMax = srForFixedSizes / 29761.0;
        excursion = (float) (16.0 * r);
        excursionMax = ceilToInt (16.0 * rMax) + 4;

        int total = 0;
        for (int j = 0; j < numTankLines; ++j)
        {
            tankDelay[j] = std::max (4, (int) std::lround (lineBase[j] * r));
            tankSize[j] = excursionMax + ceilToInt (lineBase[j] * rMax) + 8;
            tankOffset[j] = total;
            total += tankSize[j];
        }
        tankLines.setSize (1, total, false, true, true);

        for (int k = 0; k < numTaps; ++k)
        {
            tapLineLeft[k] = tapLineL[k];
            tapLineRight[k] = tapLineR[k];
            tapDelayLeft[k] = std::max (1, (int) std::lround (tapBaseL[k] * r));
            tapDelayRight[k] = std::max (1, (int) std::lround (tapBaseR[k] * r));
        }

        lfoInc1 = 1.0 / sr;
        lfoInc2 = 0.95 / sr;
        lfoInc3 = 0.713 / sr;
        lfoInc4 = 0.527 / sr;
        highpassCoef = EngineMath::onePole (596.90265f, sr);
        coef12k = EngineMath::onePole (75398.23f, sr);
        coef5k = EngineMath::onePole (31415.928f, sr);
    }

    predelaySize = ceilToInt (0.1 * srForFixedSizes) + 8;
    predelayLine.setSize (1, predelaySize, false, true, true);
    predelayMax = (float) (0.08 * sr);

    shimmerWindow = std::max (256, (int) std::lround (0.06 * sr));
    shimmerSize = ceilToInt (0.07 * srForFixedSizes) + 8;
    shimmerLine.setSize (1, shimmerSize, false, true, true);

    coef20ms = 1.0f - expf (-1.0f / (float) (0.02 * sr));
    coef30ms = 1.0f - expf (-1.0f / (float) (0.03 * sr));

    tiltCoef = EngineMath::onePole (5026.5483f, sr);

    prepared = true;

    // Start from silence.
    zero (captureRaw);
    zero (captureBandLimited);
    std::fill (std::begin (lowpassState), std::end (lowpassState), 0.0f);
    zero (work);
    zero (blurLines);
    captureWritePos = 0;
    frozen = false;
    frozenWritePos = 0;
    for (auto& v : voices)
        v.active = false;
    spawnCountdown = 0;
    std::fill (std::begin (blurWritePos), std::end (blurWritePos), 0);
    std::fill (std::begin (blurLowpass), std::end (blurLowpass), 0.0f);
    std::fill (std::begin (blurHighpass), std::end (blurHighpass), 0.0f);
    grainLfoPhase = 0.0;
    tiltLowpassLeft = 0.0f;
    tiltLowpassRight = 0.0f;
    inputSmoothersReady = false;
    resetTank();
    rng.setSeedRandomly();
    outputLevel = 0.0f;
    levelState = 0.0f;
}

void CloudEngine::process (float* left, float* right, int numSamples)
{
    if (! prepared || left == nullptr || right == nullptr)
        return;

    // Longer calls than the prepared size would run past the scratch buffer: take them in
    // prepared-size pieces instead.
    int done = 0;
    do
    {
        const int n = std::min (std::max (0, numSamples - done), maxBlock);
        processChunk (left + done, right + done, n);
        done += n;
    }
    while (done < numSamples);
}

void CloudEngine::processChunk (float* left, float* right, int numSamples) noexcept
{
    const EngineParams p = params;

    if (! inputSmoothersReady)
    {
        amountSmoothed = p.amount;
        blurSmoothed = p.blur;
        driftSmoothed = p.drift;
        wetMixSmoothed = p.wetMix;
        gainSmoothed = p.outputGainDb > -100.0f ? powf (10.0f, p.outputGainDb / 20.0f) : 0.0f;
        inputSmoothersReady = true;
    }

    const float gainTarget = powf (10.0f, 0.05f * juce::jlimit (-24.0f, 12.0f, p.outputGainDb));

    latchFreeze();
    processGrains (left, right, numSamples);
    processBlur (numSamples);
    processTank (numSamples);
    processOutput (left, right, numSamples, gainTarget);
}
