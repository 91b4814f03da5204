// The wash tank: a figure-eight plate reverberator (four input diffusers, two cross-fed halves
// of modulated all-pass, delay, damping, high-pass, decay all-pass, clipper and delay) with the
// shimmer shifter in its cross-feed, seven output taps per side, an early/late balance, an output
// low-pass and an equal-power blend into `work`.

#include "engine/CloudEngine.h"
#include "engine/EngineMath.h"
#include "engine/ShimmerShifter.h"
#include "engine/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

void CloudEngine::resetTank() noexcept
{
    for (auto* buffer : { &tankLines, &shimmerLine, &predelayLine })
        for (int ch = 0; ch < buffer->getNumChannels(); ++ch)
            juce::FloatVectorOperations::clear (buffer->getWritePointer (ch), buffer->getNumSamples());

    tankWriteCount = 0;
    lfoPhase1 = 0.0;
    lfoPhase2 = 0.25;
    lfoPhase3 = 0.5;
    lfoPhase4 = 0.75;
    shimmerWritePos = 0;
    shimmerPhase = 0.0f;
    predelayWritePos = 0;
    bandwidthState = dampLeft = dampRight = highpassLeft = highpassRight = 0.0f;
    outLowpassLeft = outLowpassRight = 0.0f;
    tankSmoothersReady = false;
    tiltReady = false;
}

namespace
{
    // The tank's ring: every line's samples in one buffer of `size`, addressed from the shared
    // write count. A line's positions are fixed offsets from the count, so a read or a write is
    // one addition and one wrap, whatever the line.
    struct TankRing
    {
        float* data;
        int size;
        int count;

        // The slot at offset k, 0 <= k < size.
        float& at (int k) const noexcept
        {
            const int i = count + k;
            return data[i >= size ? i - size : i];
        }

        // The slot at offset k, -size < k < size.
        float& near (int k) const noexcept
        {
            int i = count + k;
            if (i < 0)
                i += size;
            else if (i >= size)
                i -= size;
            return data[i];
        }
    };

    // One line of the tank in the ring: where it writes this sample, and where its fixed read
    // `delay` samples back lies (offsets from the write count, reduced into the ring).
    struct TankLine
    {
        int write, delayed, delay;

        float allpass (const TankRing& ring, float x, float g) const noexcept
        {
            const float d = ring.at (delayed);
            const float v = x + g * d;
            ring.at (write) = v;
            return d - g * v;
        }

        float invertedAllpass (const TankRing& ring, float x, float g) const noexcept
        {
            const float d = ring.at (delayed);
            const float v = x - g * d;
            ring.at (write) = v;
            return d + g * v;
        }

        // Catmull-Rom read at delay + mod samples, as an inverted all-pass of 0.7.
        float modulatedAllpass (const TankRing& ring, float x, float mod) const noexcept
        {
            const float D = (float) delay + mod;
            const int ip = (int) D;
            const float f = D - (float) ip;
            const int b = write - ip;
            const float ym = ring.near (b + 1), y0 = ring.near (b), y1 = ring.near (b - 1), y2 = ring.near (b - 2);
            const float a = y0 + 0.5f * f * ((y1 - ym) + f * ((2.0f * ym - 5.0f * y0 + 4.0f * y1 - y2)
                                                              + f * (3.0f * (y0 - y1) + y2 - ym)));
            const float v = x - 0.7f * a;
            ring.at (write) = v;
            return a + 0.7f * v;
        }
    };

    // A one-pole smoother toward a target that is fixed for the pass. Once a step no longer
    // changes its value it is settled, and stays so for the rest of the pass: the value is then
    // a constant, and the tank runs a loop without the step.
    struct Smoother
    {
        float value, target, coef;

        bool settled() const noexcept { return value + (target - value) * coef == value; }

        template <bool settled>
        float next() noexcept
        {
            if constexpr (! settled)
                value += (target - value) * coef;
            return value;
        }
    };
}

void CloudEngine::processTank (int numSamples) noexcept
{
    const float D = juce::jlimit (0.0f, 1.0f, params.decay);
    const float T = juce::jlimit (0.0f, 1.0f, params.tone);
    const float P = juce::jlimit (0.0f, 1.0f, params.depth);
    const float S = juce::jlimit (0.0f, 1.0f, params.shimmer);
    const float Wash = juce::jlimit (0.0f, 1.0f, params.wash);
    const bool freeze = params.freeze;

    const float oneMinusT = 1.0f - T;
    const float oneMinusP = 1.0f - P;
    const float feedbackTarget = freeze ? 0.9995f : 1.36f * D - 0.44f * D * D;
    const float dampingTarget = freeze ? 0.0005f : 0.3f * oneMinusT * oneMinusT * oneMinusT + 0.0005f;
    const float inputGainTarget = freeze ? 0.0f : 1.0f;
    const float bandwidthTarget = 0.9995f;
    const float shimmerTarget = 0.9f * S;
    const float washTarget = Wash;
    const float predelayTarget = P * predelayMax;
    const float earlyTarget = 0.55f * oneMinusP * oneMinusP;
    const float lateTarget = 0.55f + 0.45f * P;
    const float outLowpassTarget = coef12k + (coef5k - coef12k) * P;

    if (! tankSmoothersReady)
    {
        feedbackSmoothed = feedbackTarget;
        dampingSmoothed = dampingTarget;
        inputGainSmoothed = inputGainTarget;
        bandwidthSmoothed = bandwidthTarget;
        shimmerSmoothed = shimmerTarget;
        washSmoothed = washTarget;
        predelaySmoothed = predelayTarget;
        earlySmoothed = earlyTarget;
        lateSmoothed = lateTarget;
        outLowpassCoefSmoothed = outLowpassTarget;
        tankSmoothersReady = true;
    }

    // Everything the loop touches is copied into locals for the pass: the compiler can then keep
    // it in registers, where it could not prove that the writes into the lines leave it alone.
    Smoother feedback { feedbackSmoothed, feedbackTarget, coef30ms };
    Smoother inputGain { inputGainSmoothed, inputGainTarget, coef30ms };
    Smoother predelay { predelaySmoothed, predelayTarget, coef30ms };
    Smoother damping { dampingSmoothed, dampingTarget, coef20ms };
    Smoother bandwidth { bandwidthSmoothed, bandwidthTarget, coef20ms };
    Smoother shimmer { shimmerSmoothed, shimmerTarget, coef20ms };
    Smoother wash { washSmoothed, washTarget, coef20ms };
    Smoother early { earlySmoothed, earlyTarget, coef20ms };
    Smoother late { lateSmoothed, lateTarget, coef20ms };
    Smoother outLowpassCoef { outLowpassCoefSmoothed, outLowpassTarget, coef20ms };

    TankRing ring { tankLines.getWritePointer (0), tankLines.getNumSamples(), tankWriteCount };
    const int ringSize = ring.size;
    auto reduce = [ringSize] (int k) { return ((k % ringSize) + ringSize) % ringSize; };
    TankLine line[numTankLines];
    for (int j = 0; j < numTankLines; ++j)
    {
        const int write = tankOffset[j] + tankSize[j];
        line[j] = { reduce (write), reduce (write - tankDelay[j]), tankDelay[j] };
    }
    // A tap of delay t reads after this sample's writes, t - 1 samples behind the one just written.
    int tapLeft[numTaps], tapRight[numTaps];
    for (int k = 0; k < numTaps; ++k)
    {
        tapLeft[k] = reduce (line[tapLineLeft[k]].write + 1 - tapDelayLeft[k]);
        tapRight[k] = reduce (line[tapLineRight[k]].write + 1 - tapDelayRight[k]);
    }

    float bandwidthZ = bandwidthState, dampL = dampLeft, dampR = dampRight;
    float highpassL = highpassLeft, highpassR = highpassRight;
    float outL_ = outLowpassLeft, outR_ = outLowpassRight;
    const float hpCoef = highpassCoef;

    float* const pre = predelayLine.getWritePointer (0);
    const int preSize = predelaySize;
    const float preSizeF = (float) preSize;
    int preWrite = predelayWritePos;

    float* const shimmerData = shimmerLine.getWritePointer (0);
    const int shimmerLength = shimmerSize;
    const float span = (float) (shimmerWindow - 2);
    const float shimmerInc = 1.0f / (float) shimmerWindow;
    int shimmerWrite = shimmerWritePos;

    float* const outL = work.getWritePointer (0);
    float* const outR = work.getWritePointer (1);

    // The blend angle only changes while the wash smoother moves.
    float lastTheta = -1.0f, blendDry = 1.0f, blendWet = 0.0f;

    float* const modLeft = tile[0];
    float* const modRight = tile[1];
    float* const shimmerPhases = tile[2];
    float* const shimmerWeights = tile[3];

    float* const tapSumLeft = tile[4];
    float* const tapSumRight = tile[5];
    float* const tapValues = tile[6];
    int shortestTap = tileSize + 1;
    for (int k = 0; k < numTaps; ++k)
        shortestTap = std::min ({ shortestTap, tapDelayLeft[k], tapDelayRight[k] });
    jassert (shortestTap >= 2);   // at least 4 samples at any rate above 1 kHz
    const int tapRun = std::max (1, shortestTap - 1);

    // 0.6 (t0 + t1 - t2 + t3 - t4 - t5 - t6) over `count` samples from the ring's current count,
    // adding the taps in that order.
    auto sumTaps = [&] (const int* taps, float* sums, int count)
    {
        auto read = [&] (int k, float* to)
        {
            const int start = ring.count + taps[k] < ringSize ? ring.count + taps[k] : ring.count + taps[k] - ringSize;
            const int before = std::min (count, ringSize - start);
            std::copy (ring.data + start, ring.data + start + before, to);
            std::copy (ring.data, ring.data + (count - before), to + before);
        };
        static constexpr float sign[numTaps] = { 1.0f, 1.0f, -1.0f, 1.0f, -1.0f, -1.0f, -1.0f };
        read (0, sums);
        for (int k = 1; k < numTaps; ++k)
        {
            read (k, tapValues);
            if (sign[k] > 0.0f)
                for (int i = 0; i < count; ++i)
                    sums[i] += tapValues[i];
            else
                for (int i = 0; i < count; ++i)
                    sums[i] -= tapValues[i];
        }
        for (int i = 0; i < count; ++i)
            sums[i] = 0.6f * sums[i];
    };

    auto runSamples = [&] (auto settledTag, int first, int begin, int end) __attribute__ ((always_inline))
    {
        constexpr bool settled = decltype (settledTag)::value;

        for (int i = begin; i < end; ++i)
        {
            const int n = first + i;
            const float fb = feedback.next<settled>();
            const float inGain = inputGain.next<settled>();
            const float preDelay = predelay.next<settled>();
            const float damp = damping.next<settled>();
            const float bw = bandwidth.next<settled>();
            const float shimmerShare = shimmer.next<settled>();
            const float washValue = wash.next<settled>();
            const float earlyShare = early.next<settled>();
            const float lateShare = late.next<settled>();
            const float lowpassCoef = outLowpassCoef.next<settled>();

            const float x = (outR[n] + outL[n]) * 0.5f;

            // Predelay
            pre[preWrite] = x;
            float rp = (float) preWrite - preDelay;
            if (rp < 0.0f)
                rp += preSizeF;
            {
                const int ip = (int) rp;
                const int i0 = ip < preSize ? ip : ip - preSize;
                const int i1 = i0 + 1 < preSize ? i0 + 1 : 0;
                const float s0 = pre[i0];
                const float s1 = pre[i1];
                rp = s0 + (s1 - s0) * (rp - (float) ip);
            }
            if (++preWrite >= preSize)
                preWrite = 0;
            const float y = rp * inGain;

            // Bandwidth and input diffusion
            bandwidthZ = y + (bandwidthZ - y) * (1.0f - bw);
            float e = bandwidthZ * bw;
            e = line[0].allpass (ring, e, 0.75f);
            e = line[1].allpass (ring, e, 0.75f);
            e = line[2].allpass (ring, e, 0.625f);
            e = line[3].allpass (ring, e, 0.625f);

            // Loop returns from the previous sample, lifted by the shimmer shifter (its phase and
            // crossfade weight were worked out ahead for the tile).
            float qL = ring.at (line[7].delayed);
            float qR = ring.at (line[11].delayed);
            const float ps = ShimmerShifter::step (shimmerData, shimmerLength, span, shimmerWrite, 0.5f * (qL + qR),
                                                   shimmerPhases[i], shimmerWeights[i]);
            qL = qL + (ps - qL) * shimmerShare;
            qR = qR + (ps - qR) * shimmerShare;

            // The two halves of the loop: modulated all-pass, delay, damping, high-pass, decay
            // all-pass and clipper, second delay. Each takes the other's return.
            auto half = [&] (const TankLine* lines, float input, float mod, float& dampState, float& highpassState)
                __attribute__ ((always_inline))
            {
                const float o = lines[0].modulatedAllpass (ring, input, mod);
                ring.at (lines[1].write) = o;
                const float d = ring.at (lines[1].delayed);
                dampState = d + (dampState - d) * damp;
                highpassState += (dampState - highpassState) * hpCoef;
                const float h = (dampState - highpassState) * fb;
                ring.at (lines[3].write) = EngineMath::softKnee (lines[2].allpass (ring, h, 0.5f), 0.8f, 0.19f);
            };
            half (line + 4, fb * qR + e, modLeft[i], dampL, highpassL);
            half (line + 8, fb * qL + e, modRight[i], dampR, highpassR);

            // Output taps, summed ahead for the run (see below).
            const float L = tapSumLeft[i];
            const float R = tapSumRight[i];

            const float yL = line[12].allpass (ring, L, 0.45f);
            const float yR = line[13].invertedAllpass (ring, R, 0.45f);

            outL_ += (yL * lateShare + e * earlyShare - outL_) * lowpassCoef;
            outR_ += (yR * lateShare + e * earlyShare - outR_) * lowpassCoef;

            const float theta = washValue * 1.5707964f;
            if (theta != lastTheta)
            {
                lastTheta = theta;
                blendDry = cosf (theta);
                blendWet = sinf (theta);
            }
            outL[n] = blendDry * outL[n] + blendWet * outL_;
            outR[n] = blendDry * outR[n] + blendWet * outR_;

            if (++ring.count >= ringSize)
                ring.count = 0;
        }
    };

    for (int first = 0; first < numSamples; first += tileSize)
    {
        const int count = std::min (tileSize, numSamples - first);

        // The four LFO sines and the shifter's crossfade for the tile.
        float* const s1 = tile[4];
        float* const s2 = tile[5];
        float* const s3 = tile[6];
        float* const s4 = tile[7];
        EngineMath::lfoArguments (lfoPhase1, lfoInc1, s1, count);
        EngineMath::lfoArguments (lfoPhase2, lfoInc2, s2, count);
        EngineMath::lfoArguments (lfoPhase3, lfoInc3, s3, count);
        EngineMath::lfoArguments (lfoPhase4, lfoInc4, s4, count);
        VectorMath::sinArray (s1, count);
        VectorMath::sinArray (s2, count);
        VectorMath::sinArray (s3, count);
        VectorMath::sinArray (s4, count);
        const float exc = excursion;
        for (int i = 0; i < count; ++i)
        {
            modLeft[i] = (0.7f * s1[i] + 0.3f * s3[i]) * exc;
            modRight[i] = (0.7f * s2[i] + 0.3f * s4[i]) * exc;
        }

        float phase = shimmerPhase;
        for (int i = 0; i < count; ++i)
        {
            phase += shimmerInc;
            if (phase >= 1.0f)
                phase -= 1.0f;
            shimmerPhases[i] = phase;
            shimmerWeights[i] = phase * 6.2831855f;
        }
        shimmerPhase = phase;
        VectorMath::cosArray (shimmerWeights, count);
        for (int i = 0; i < count; ++i)
            shimmerWeights[i] = 0.5f - 0.5f * shimmerWeights[i];

        // Runs of samples short enough that every output tap reads a sample written before the
        // run began (a tap t samples back reads what was written t - 1 samples earlier): the
        // taps' sums for the whole run are then taken ahead, straight from the ring.
        for (int begin = 0; begin < count; begin += tapRun)
        {
            const int end = std::min (count, begin + tapRun);
            sumTaps (tapLeft, tapSumLeft + begin, end - begin);
            sumTaps (tapRight, tapSumRight + begin, end - begin);

            const bool allSettled = feedback.settled() && inputGain.settled() && predelay.settled()
                                    && damping.settled() && bandwidth.settled() && shimmer.settled()
                                    && wash.settled() && early.settled() && late.settled() && outLowpassCoef.settled();
            if (allSettled)
                runSamples (std::true_type {}, first, begin, end);
            else
                runSamples (std::false_type {}, first, begin, end);
        }
    }

    feedbackSmoothed = feedback.value;
    inputGainSmoothed = inputGain.value;
    predelaySmoothed = predelay.value;
    dampingSmoothed = damping.value;
    bandwidthSmoothed = bandwidth.value;
    shimmerSmoothed = shimmer.value;
    washSmoothed = wash.value;
    earlySmoothed = early.value;
    lateSmoothed = late.value;
    outLowpassCoefSmoothed = outLowpassCoef.value;
    tankWriteCount = ring.count;
    bandwidthState = bandwidthZ;
    dampLeft = dampL;
    dampRight = dampR;
    highpassLeft = highpassL;
    highpassRight = highpassR;
    outLowpassLeft = outL_;
    outLowpassRight = outR_;
    predelayWritePos = preWrite;
    shimmerWritePos = shimmerWrite;

    // A non-finite filter state would ring for ever: silence the tank instead.
    if (! std::isfinite (dampLeft) || ! std::isfinite (dampRight) || ! std::isfinite (bandwidthState))
        resetTank();
}
