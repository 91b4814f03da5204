// The wash tank: a figure-eight plate reverberator (four input diffusers, two cross-fed halves
// of modulated all-pass, delay, damping, high-pass, decay all-pass, clipper and delay) with the
// shimmer shifter in its cross-feed, seven output taps per side, an early/late balance, an output
// low-pass and an equal-power blend into `work`.

#include "engine/CloudEngine.h"
#include "engine/EngineMath.h"
#include "engine/VectorMath.h"

#include <algorithm>
#include <cmath>

void CloudEngine::resetTank() noexcept
{
    for (auto* buffer : { &tankLines, &shimmerLine, &predelayLine })
        for (int ch = 0; ch < buffer->getNumChannels(); ++ch)
            juce::FloatVectorOperations::clear (buffer->getWritePointer (ch), buffer->getNumSamples());

    std::fill (std::begin (tankWritePos), std::end (tankWritePos), 0);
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
    // A fixed delay line inside the tank: read `delay` samples behind the write index.
    struct TankLine
    {
        float* data;
        int size;
        int delay;
        int& writePos;

        float readBehind (int samples) const noexcept
        {
            int i = writePos - samples;
            if (i < 0)
                i += size;
            return data[i];
        }

        void write (float v) noexcept
        {
            data[writePos] = v;
            if (++writePos >= size)
                writePos = 0;
        }

        float allpass (float x, float g) noexcept
        {
            const float d = readBehind (delay);
            const float v = x + g * d;
            write (v);
            return d - g * v;
        }

        float invertedAllpass (float x, float g) noexcept
        {
            const float d = readBehind (delay);
            const float v = x - g * d;
            write (v);
            return d + g * v;
        }

        // Catmull-Rom read at delay + mod samples, as an inverted all-pass of 0.7.
        float modulatedAllpass (float x, float mod) noexcept
        {
            const float D = (float) delay + mod;
            const int ip = (int) D;
            const float f = D - (float) ip;
            const int b = writePos - ip;
            auto at = [this] (int i) { return data[i < 0 ? i + size : i]; };
            const float ym = at (b + 1), y0 = at (b), y1 = at (b - 1), y2 = at (b - 2);
            const float a = y0 + 0.5f * f * ((y1 - ym) + f * ((2.0f * ym - 5.0f * y0 + 4.0f * y1 - y2)
                                                              + f * (3.0f * (y0 - y1) + y2 - ym)));
            const float v = x - 0.7f * a;
            write (v);
            return a + 0.7f * v;
        }
    };

    // Advances an LFO phase and returns the sine's argument 2 pi phase, computed in double.
    inline float advancePhase (double& phase, double inc) noexcept
    {
        phase += inc;
        if (phase >= 1.0)
            phase -= 1.0;
        return (float) (EngineMath::twoPi * phase);
    }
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

    float* const tankBase = tankLines.getWritePointer (0);
    TankLine line[numTankLines] = {
        { tankBase + tankOffset[0], tankSize[0], tankDelay[0], tankWritePos[0] },
        { tankBase + tankOffset[1], tankSize[1], tankDelay[1], tankWritePos[1] },
        { tankBase + tankOffset[2], tankSize[2], tankDelay[2], tankWritePos[2] },
        { tankBase + tankOffset[3], tankSize[3], tankDelay[3], tankWritePos[3] },
        { tankBase + tankOffset[4], tankSize[4], tankDelay[4], tankWritePos[4] },
        { tankBase + tankOffset[5], tankSize[5], tankDelay[5], tankWritePos[5] },
        { tankBase + tankOffset[6], tankSize[6], tankDelay[6], tankWritePos[6] },
        { tankBase + tankOffset[7], tankSize[7], tankDelay[7], tankWritePos[7] },
        { tankBase + tankOffset[8], tankSize[8], tankDelay[8], tankWritePos[8] },
        { tankBase + tankOffset[9], tankSize[9], tankDelay[9], tankWritePos[9] },
        { tankBase + tankOffset[10], tankSize[10], tankDelay[10], tankWritePos[10] },
        { tankBase + tankOffset[11], tankSize[11], tankDelay[11], tankWritePos[11] },
        { tankBase + tankOffset[12], tankSize[12], tankDelay[12], tankWritePos[12] },
        { tankBase + tankOffset[13], tankSize[13], tankDelay[13], tankWritePos[13] },
    };

    float* pre = predelayLine.getWritePointer (0);
    const float preSizeF = (float) predelaySize;
    const float shimmerInc = 1.0f / (float) shimmerWindow;

    float* outL = work.getWritePointer (0);
    float* outR = work.getWritePointer (1);

    // The blend angle only changes while the wash smoother moves.
    float lastTheta = -1.0f, blendDry = 1.0f, blendWet = 0.0f;

    for (int n = 0; n < numSamples; ++n)
    {
        feedbackSmoothed += (feedbackTarget - feedbackSmoothed) * coef30ms;
        inputGainSmoothed += (inputGainTarget - inputGainSmoothed) * coef30ms;
        predelaySmoothed += (predelayTarget - predelaySmoothed) * coef30ms;
        dampingSmoothed += (dampingTarget - dampingSmoothed) * coef20ms;
        bandwidthSmoothed += (bandwidthTarget - bandwidthSmoothed) * coef20ms;
        shimmerSmoothed += (shimmerTarget - shimmerSmoothed) * coef20ms;
        washSmoothed += (washTarget - washSmoothed) * coef20ms;
        earlySmoothed += (earlyTarget - earlySmoothed) * coef20ms;
        lateSmoothed += (lateTarget - lateSmoothed) * coef20ms;
        outLowpassCoefSmoothed += (outLowpassTarget - outLowpassCoefSmoothed) * coef20ms;

        const float x = (outR[n] + outL[n]) * 0.5f;

        // Predelay
        pre[predelayWritePos] = x;
        float rp = (float) predelayWritePos - predelaySmoothed;
        if (rp < 0.0f)
            rp += preSizeF;
        {
            const int ip = (int) rp;
            const int i0 = ip < predelaySize ? ip : ip - predelaySize;
            const int i1 = i0 + 1 < predelaySize ? i0 + 1 : 0;
            const float s0 = pre[i0];
            const float s1 = pre[i1];
            rp = s0 + (s1 - s0) * (rp - (float) ip);
        }
        if (++predelayWritePos >= predelaySize)
            predelayWritePos = 0;
        const float y = rp * inputGainSmoothed;

        // Bandwidth and input diffusion
        bandwidthState = y + (bandwidthState - y) * (1.0f - bandwidthSmoothed);
        float e = bandwidthState * bandwidthSmoothed;
        e = line[0].allpass (e, 0.75f);
        e = line[1].allpass (e, 0.75f);
        e = line[2].allpass (e, 0.625f);
        e = line[3].allpass (e, 0.625f);

        // Loop returns from the previous sample, lifted by the shimmer shifter.
        float qL = line[7].readBehind (line[7].delay);
        float qR = line[11].readBehind (line[11].delay);
        const float ps = shimmerShift (0.5f * (qL + qR), shimmerInc);
        qL = qL + (ps - qL) * shimmerSmoothed;
        qR = qR + (ps - qR) * shimmerSmoothed;

        const float x1 = advancePhase (lfoPhase1, lfoInc1);
        const float x2 = advancePhase (lfoPhase2, lfoInc2);
        const float x3 = advancePhase (lfoPhase3, lfoInc3);
        const float x4 = advancePhase (lfoPhase4, lfoInc4);
       #if QUORL_ENGINE_SSE2
        alignas (16) float lfo[4];
        _mm_store_ps (lfo, VectorMath::sin4 (_mm_setr_ps (x1, x2, x3, x4)));
        const float s1 = lfo[0], s2 = lfo[1], s3 = lfo[2], s4 = lfo[3];
       #else
        const float s1 = sinf (x1), s2 = sinf (x2), s3 = sinf (x3), s4 = sinf (x4);
       #endif
        const float modL = (0.7f * s1 + 0.3f * s3) * excursion;
        const float modR = (0.7f * s2 + 0.3f * s4) * excursion;

        // Left half
        {
            const float o = line[4].modulatedAllpass (feedbackSmoothed * qR + e, modL);
            line[5].write (o);
            const float d5 = line[5].readBehind (line[5].delay + 1);
            dampLeft = d5 + (dampLeft - d5) * dampingSmoothed;
            highpassLeft += (dampLeft - highpassLeft) * highpassCoef;
            const float h = (dampLeft - highpassLeft) * feedbackSmoothed;
            const float o6 = EngineMath::softKnee (line[6].allpass (h, 0.5f), 0.8f, 0.19f);
            line[7].write (o6);
        }

        // Right half
        {
            const float o = line[8].modulatedAllpass (feedbackSmoothed * qL + e, modR);
            line[9].write (o);
            const float d9 = line[9].readBehind (line[9].delay + 1);
            dampRight = d9 + (dampRight - d9) * dampingSmoothed;
            highpassRight += (dampRight - highpassRight) * highpassCoef;
            const float h = (dampRight - highpassRight) * feedbackSmoothed;
            const float o10 = EngineMath::softKnee (line[10].allpass (h, 0.5f), 0.8f, 0.19f);
            line[11].write (o10);
        }

        // Output taps, after this sample's writes.
        float tl[numTaps], tr[numTaps];
        for (int k = 0; k < numTaps; ++k)
        {
            tl[k] = line[tapLineLeft[k]].readBehind (tapDelayLeft[k]);
            tr[k] = line[tapLineRight[k]].readBehind (tapDelayRight[k]);
        }
        const float L = 0.6f * (tl[0] + tl[1] - tl[2] + tl[3] - tl[4] - tl[5] - tl[6]);
        const float R = 0.6f * (tr[0] + tr[1] - tr[2] + tr[3] - tr[4] - tr[5] - tr[6]);

        const float yL = line[12].allpass (L, 0.45f);
        const float yR = line[13].invertedAllpass (R, 0.45f);

        outLowpassLeft += (yL * lateSmoothed + e * earlySmoothed - outLowpassLeft) * outLowpassCoefSmoothed;
        outLowpassRight += (yR * lateSmoothed + e * earlySmoothed - outLowpassRight) * outLowpassCoefSmoothed;

        const float theta = washSmoothed * 1.5707964f;
        if (theta != lastTheta)
        {
            lastTheta = theta;
            blendDry = cosf (theta);
            blendWet = sinf (theta);
        }
        outL[n] = blendDry * outL[n] + blendWet * outLowpassLeft;
        outR[n] = blendDry * outR[n] + blendWet * outLowpassRight;
    }

    // A non-finite filter state would ring for ever: silence the tank instead.
    if (! std::isfinite (dampLeft) || ! std::isfinite (dampRight) || ! std::isfinite (bandwidthState))
        resetTank();
}
