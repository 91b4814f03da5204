#include "engine/WashTank.h"
#include "engine/EngineMath.h"
#include "engine/VectorMath.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <type_traits>

void WashTank::prepare (double sampleRate)
{
    static constexpr int tapLineL[numTaps] = { 9, 9, 10, 11, 5, 6, 7 };
    static constexpr int tapBaseL[numTaps] = { 266, 2974, 1913, 1996, 1990, 187, 1066 };
    static constexpr int tapLineR[numTaps] = { 5, 5, 6, 7, 9, 10, 11 };
    static constexpr int tapBaseR[numTaps] = { 353, 3627, 1228, 2673, 2111, 335, 121 };

    const double sr = sampleRate;
    const double srForFixedSizes = std::max (96000.0, sr);
    const double r = sr / referenceRate;
    const double rMax = srForFixedSizes / referenceRate;
    excursion = (float) (16.0 * r);
    const int excursionMax = EngineMath::ceilToInt (16.0 * rMax) + 4;

    int total = 0;
    for (int j = 0; j < numLines; ++j)
    {
        tankDelay[j] = std::max (4, (int) std::lround (lineBase[j] * r));
        tankSize[j] = excursionMax + EngineMath::ceilToInt (lineBase[j] * rMax) + 8;
        tankOffset[j] = total;
        total += tankSize[j];
    }
    tankLines.resize ((size_t) total);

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
    highpassCoef = EngineMath::onePole (EngineMath::angular (95.0f), sr);      // keeps the loop free of rumble
    coef12k = EngineMath::onePole (EngineMath::angular (12000.0f), sr);       // output low-pass at depth 0
    coef5k = EngineMath::onePole (EngineMath::angular (5000.0f), sr);         // ... and at depth 1

    predelaySize = EngineMath::ceilToInt (0.1 * srForFixedSizes) + 8;
    predelayLine.resize ((size_t) predelaySize);
    predelayMax = (float) (longestPredelaySeconds * sr);

    shimmer.prepare (sr);

    const float coef20ms = EngineMath::followCoef (0.02, sr);
    const float coef30ms = EngineMath::followCoef (0.03, sr);
    for (auto* s : { &smoothers.feedbackSmoothed, &smoothers.inputGainSmoothed })
        s->coef = coef30ms;
    smoothers.predelay.fadeLength = std::max (1, (int) (0.03 * sr));
    smoothers.predelay.fadeStep = 1.0f / (float) smoothers.predelay.fadeLength;
    for (auto* s : { &smoothers.dampingSmoothed, &smoothers.bandwidthSmoothed, &smoothers.shimmerSmoothed, &smoothers.washSmoothed,
                     &smoothers.earlySmoothed, &smoothers.lateSmoothed, &smoothers.outLowpassCoefSmoothed })
        s->coef = coef20ms;
}

void WashTank::reset() noexcept
{
    forEachBuffer ([] (std::vector<float>& buffer) { std::fill (buffer.begin(), buffer.end(), 0.0f); });
    resetState();
}

void WashTank::resetState() noexcept
{
    shimmer.resetState();
    state = State {};
    tankSmoothersReady = false;
}

std::size_t WashTank::bufferBytes() const noexcept
{
    return (tankLines.size() + predelayLine.size()) * sizeof (float) + shimmer.bufferBytes();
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

}

bool WashTank::process (float* outL, float* outR, int numSamples, const TankControls& c) noexcept
{
    const float D = c.decay, T = c.tone, P = c.depth;
    const float oneMinusT = 1.0f - T;
    const float oneMinusP = 1.0f - P;

    // Every smoother jumps to its target on the first call after reset().
    auto follow = [this] (Smoother& smoother, float target)
    {
        if (tankSmoothersReady)
            smoother.target = target;
        else
            smoother.snap (target);
    };
    follow (smoothers.feedbackSmoothed, c.freeze ? 0.9995f : loopGainFor (D));
    follow (smoothers.dampingSmoothed, c.freeze ? 0.0005f : 0.3f * oneMinusT * oneMinusT * oneMinusT + 0.0005f);
    follow (smoothers.inputGainSmoothed, c.freeze ? 0.0f : 1.0f);
    follow (smoothers.bandwidthSmoothed, 0.9995f);
    follow (smoothers.shimmerSmoothed, 0.9f * c.shimmer);
    follow (smoothers.washSmoothed, c.wash);
    if (tankSmoothersReady)
        smoothers.predelay.target = P * predelayMax;
    else
        smoothers.predelay.snap (P * predelayMax);
    follow (smoothers.earlySmoothed, 0.55f * oneMinusP * oneMinusP);
    follow (smoothers.lateSmoothed, 0.55f + 0.45f * P);
    follow (smoothers.outLowpassCoefSmoothed, coef12k + (coef5k - coef12k) * P);
    tankSmoothersReady = true;

    // The pass runs on local copies of the smoothers, the state and the shifter's position: the
    // compiler can keep those in registers, where it could not prove that the writes into the
    // lines leave the members alone.
    Smoothers sm = smoothers;
    State st = state;
    ShimmerShifter::Pass shifter = shimmer.begin();

    TankRing ring { tankLines.data(), (int) tankLines.size(), st.tankWriteCount };
    const int ringSize = ring.size;
    auto reduce = [ringSize] (int k) { return ((k % ringSize) + ringSize) % ringSize; };
    TankLine line[numLines];
    for (int j = 0; j < numLines; ++j)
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

    const float hpCoef = highpassCoef;

    float* const pre = predelayLine.data();
    const int preSize = predelaySize;

    // The blend angle only changes while the wash smoother moves.
    float lastTheta = -1.0f, blendDry = 1.0f, blendWet = 0.0f;

    float* const tapSumLeft = scratch[0];
    float* const tapSumRight = scratch[1];
    float* const tapValues = scratch[2];
    int shortestTap = tileSize + 1;
    for (int k = 0; k < numTaps; ++k)
        shortestTap = std::min ({ shortestTap, tapDelayLeft[k], tapDelayRight[k] });
    assert (shortestTap >= 2);   // at least 4 samples at any rate above 1 kHz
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
            const float fb = sm.feedbackSmoothed.next<settled>();
            const float inGain = sm.inputGainSmoothed.next<settled>();
            const float damp = sm.dampingSmoothed.next<settled>();
            const float bw = sm.bandwidthSmoothed.next<settled>();
            const float shimmerMix = sm.shimmerSmoothed.next<settled>();
            const float washValue = sm.washSmoothed.next<settled>();
            const float earlyShare = sm.earlySmoothed.next<settled>();
            const float lateShare = sm.lateSmoothed.next<settled>();
            const float lowpassCoef = sm.outLowpassCoefSmoothed.next<settled>();

            const float x = (outR[n] + outL[n]) * 0.5f;

            // Predelay
            int& preWrite = st.predelayWritePos;
            pre[preWrite] = x;
            auto readPredelay = [&] (float delay) { return EngineMath::ringRead (pre, preSize, preWrite, delay); };
            float delayed;
            if constexpr (settled)
            {
                delayed = readPredelay (sm.predelay.from);
            }
            else
            {
                const float toShare = sm.predelay.next();
                delayed = readPredelay (sm.predelay.from);
                if (toShare != 0.0f)
                    delayed = delayed + (readPredelay (sm.predelay.to) - delayed) * toShare;
            }
            if (++preWrite >= preSize)
                preWrite = 0;
            const float y = delayed * inGain;

            // Bandwidth and input diffusion
            st.bandwidthState = y + (st.bandwidthState - y) * (1.0f - bw);
            float e = st.bandwidthState * bw;
            e = line[0].allpass (ring, e, 0.75f);
            e = line[1].allpass (ring, e, 0.75f);
            e = line[2].allpass (ring, e, 0.625f);
            e = line[3].allpass (ring, e, 0.625f);

            // Loop returns from the previous sample, lifted by the shimmer shifter (its phase and
            // crossfade weight were worked out ahead for the tile).
            float qL = ring.at (line[7].delayed);
            float qR = ring.at (line[11].delayed);
            const float ps = shifter.step (0.5f * (qL + qR), shimmerPhases[i], shimmerWeights[i]);
            qL = qL + (ps - qL) * shimmerMix;
            qR = qR + (ps - qR) * shimmerMix;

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
            half (line + 4, fb * qR + e, modLeft[i], st.dampLeft, st.highpassLeft);
            half (line + 8, fb * qL + e, modRight[i], st.dampRight, st.highpassRight);

            // Output taps, summed ahead for the run (see below).
            const float L = tapSumLeft[i];
            const float R = tapSumRight[i];

            const float yL = line[12].allpass (ring, L, 0.45f);
            const float yR = line[13].invertedAllpass (ring, R, 0.45f);

            st.outLowpassLeft += (yL * lateShare + e * earlyShare - st.outLowpassLeft) * lowpassCoef;
            st.outLowpassRight += (yR * lateShare + e * earlyShare - st.outLowpassRight) * lowpassCoef;

            const float theta = washValue * 1.5707964f;
            if (theta != lastTheta)
            {
                lastTheta = theta;
                blendDry = cosf (theta);
                blendWet = sinf (theta);
            }
            outL[n] = blendDry * outL[n] + blendWet * st.outLowpassLeft;
            outR[n] = blendDry * outR[n] + blendWet * st.outLowpassRight;

            if (++ring.count >= ringSize)
                ring.count = 0;
        }
    };

    for (int first = 0; first < numSamples; first += tileSize)
    {
        const int count = std::min (tileSize, numSamples - first);

        // The four LFO sines and the shifter's crossfade for the tile.
        EngineMath::lfoArguments (st.lfoPhase1, lfoInc1, scratch[0], count);
        EngineMath::lfoArguments (st.lfoPhase2, lfoInc2, scratch[1], count);
        EngineMath::lfoArguments (st.lfoPhase3, lfoInc3, scratch[2], count);
        EngineMath::lfoArguments (st.lfoPhase4, lfoInc4, scratch[3], count);
        for (auto* sines : scratch)
            VectorMath::sinArray (sines, count);
        const float exc = excursion;
        for (int i = 0; i < count; ++i)
        {
            modLeft[i] = (0.7f * scratch[0][i] + 0.3f * scratch[2][i]) * exc;
            modRight[i] = (0.7f * scratch[1][i] + 0.3f * scratch[3][i]) * exc;
        }
        shimmer.advance (shimmerPhases, shimmerWeights, count);

        // Runs of samples short enough that every output tap reads a sample written before the
        // run began (a tap t samples back reads what was written t - 1 samples earlier): the
        // taps' sums for the whole run are then taken ahead, straight from the ring.
        for (int begin = 0; begin < count; begin += tapRun)
        {
            const int end = std::min (count, begin + tapRun);
            sumTaps (tapLeft, tapSumLeft + begin, end - begin);
            sumTaps (tapRight, tapSumRight + begin, end - begin);

            if (sm.allSettled())
                runSamples (std::true_type {}, first, begin, end);
            else
                runSamples (std::false_type {}, first, begin, end);
        }
    }

    smoothers = sm;
    st.tankWriteCount = ring.count;
    state = st;
    shimmer.finish (shifter);

    // A non-finite filter state would ring for ever: silence the tank instead.
    if (! std::isfinite (state.dampLeft) || ! std::isfinite (state.dampRight) || ! std::isfinite (state.bandwidthState))
    {
        reset();
        return true;
    }
    return false;
}
