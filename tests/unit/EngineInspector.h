#pragma once

// What the engine's tests look at inside its stages (smoothed values, line lengths, ring offsets,
// tap delays, voices), read through friendship: the stages' public surface stays what the engine
// and its callers use. inspect (stage) gives a view with the readings; a view's own inspect is
// itself, so that a test can hold either.

#include "engine/CloudEngine.h"

#include <cmath>

struct EngineInspector
{
    // What only the tests call. A grain started by hand at the given smoothed amount, pitch,
    // smoothed drift and LFO value w: the voice, or -1 when all are playing.
    static int spawnGrain (GrainCloud& g, float amount, float pitch, float drift, float w) noexcept
    {
        return g.spawnGrain (amount, pitch, drift, w);
    }

    // The shimmer shifter one sample at a time, the form its tile-ahead runs are held against:
    // one sample through a pass over the line, given the phase and crossfade weight the
    // shifter's advance() worked out for it.
    static float step (ShimmerShifter::Pass& pass, float input, float phaseA, float hA) noexcept
    {
        pass.line[pass.writePos] = input;
        if (++pass.writePos >= pass.size)
            pass.writePos = 0;

        float phaseB = phaseA + 0.5f;
        if (phaseB >= 1.0f)
            phaseB -= 1.0f;

        auto tap = [&] (float phase) { return EngineMath::ringRead (pass.line, pass.size, pass.writePos, (1.0f - phase) * pass.span + 2.0f); };

        const float sA = tap (phaseA);
        const float sB = tap (phaseB);
        return sB * (1.0f - hA) + hA * sA;
    }

    // One sample: advances the shifter's phase by `inc` (a share of the window), writes the
    // input and returns the crossfaded taps.
    static float process (ShimmerShifter& s, float input, float inc) noexcept
    {
        s.shimmerPhase += inc;
        if (s.shimmerPhase >= 1.0f)
            s.shimmerPhase -= 1.0f;
        const float hA = 0.5f - 0.5f * cosf (s.shimmerPhase * EngineMath::twoPiFloat);
        ShimmerShifter::Pass pass = s.begin();
        const float out = step (pass, input, s.shimmerPhase, hA);
        s.finish (pass);
        return out;
    }

    struct Shimmer
    {
        const ShimmerShifter& s;
        int getWindow() const noexcept { return s.shimmerWindow; }
        int getSize() const noexcept { return s.shimmerSize; }
        float getPhase() const noexcept { return s.shimmerPhase; }
        int getWritePosition() const noexcept { return s.shimmerWritePos; }
    };

    struct Tank
    {
        const WashTank& t;

        // False until the first call after reset() has set the smoothers.
        bool smoothersReady() const noexcept { return t.tankSmoothersReady; }

        // Line j's delay and the size of its stretch of the ring, and where it starts.
        int lineDelay (int j) const noexcept { return t.tankDelay[j]; }
        int lineSize (int j) const noexcept { return t.tankSize[j]; }
        int lineOffset (int j) const noexcept { return t.tankOffset[j]; }
        int tapDelay (int k, bool right) const noexcept { return right ? t.tapDelayRight[k] : t.tapDelayLeft[k]; }
        int ringSize() const noexcept { return (int) t.tankLines.size(); }
        const float* ringData() const noexcept { return t.tankLines.data(); }
        int getPredelaySize() const noexcept { return t.predelaySize; }
        float getPredelayMax() const noexcept { return t.predelayMax; }
        float getExcursion() const noexcept { return t.excursion; }

        // The smoothed controls, and the output low-pass coefficients depth moves between.
        float smoothedFeedback() const noexcept { return t.smoothers.feedbackSmoothed.value; }
        float smoothedDamping() const noexcept { return t.smoothers.dampingSmoothed.value; }
        float smoothedInputGain() const noexcept { return t.smoothers.inputGainSmoothed.value; }
        float smoothedWash() const noexcept { return t.smoothers.washSmoothed.value; }
        // The predelay in samples that the tank plays, or fades to while depth moves.
        float predelay() const noexcept { return t.smoothers.predelay.to; }
        float smoothedEarly() const noexcept { return t.smoothers.earlySmoothed.value; }
        float smoothedLate() const noexcept { return t.smoothers.lateSmoothed.value; }
        float smoothedShimmer() const noexcept { return t.smoothers.shimmerSmoothed.value; }
        float smoothedOutputLowpass() const noexcept { return t.smoothers.outLowpassCoefSmoothed.value; }
        float outputLowpassAt12k() const noexcept { return t.coef12k; }
        float outputLowpassAt5k() const noexcept { return t.coef5k; }
        float outputLowpassState (int side) const noexcept { return side == 0 ? t.state.outLowpassLeft : t.state.outLowpassRight; }

        Shimmer getShimmer() const noexcept { return { t.shimmer }; }
    };

    struct Blur
    {
        const BlurNetwork& b;
        float smoothedBlur() const noexcept { return b.blurSmoothed.value; }
        int getBlurLength() const noexcept { return b.blurLength; }
        int writePosition (int) const noexcept { return b.blurWritePos; }   // every line writes every sample
        const float* line (int index) const noexcept { return b.blurLines[index].data(); }
    };

    struct Grains
    {
        const GrainCloud& g;
        float smoothedDrift() const noexcept { return g.driftSmoothed.value; }
        float smoothedAmount() const noexcept { return g.amountSmoothed.value; }
        GrainVoice voice (int index) const noexcept { return g.voice (index); }
        int activeVoices() const noexcept
        {
            int count = 0;
            for (int v = 0; v < GrainCloud::numVoices; ++v)
                count += g.voice (v).active ? 1 : 0;
            return count;
        }
        int samplesToNextGrain() const noexcept { return g.spawnCountdown; }
        bool isFrozen() const noexcept { return g.frozen; }
        int getCaptureLength() const noexcept { return g.captureLength; }
        int getWritePosition() const noexcept { return g.captureWritePos; }
        // Sample i of the raw or the band-limited capture (the mid of the input).
        float captured (bool bandLimited, int i) const noexcept
        {
            return g.captures[(size_t) ((bandLimited ? g.bandLimitedOffset() : 0) + i)];
        }
    };

    struct Output
    {
        const OutputStage& o;
        float smoothedLowGain() const noexcept { return o.lowGainSmoothed.value; }
        float smoothedHighGain() const noexcept { return o.highGainSmoothed.value; }
        float getTiltCoef() const noexcept { return o.tiltCoef; }
    };

    struct Engine
    {
        const CloudEngine& e;
        Grains grainCloud() const noexcept { return { e.grains }; }
        Blur blurNetwork() const noexcept { return { e.blur }; }
        Tank washTank() const noexcept { return { e.tank }; }
        Output outputStage() const noexcept { return { e.output }; }
    };
};

inline EngineInspector::Engine inspect (const CloudEngine& e) noexcept { return { e }; }
inline EngineInspector::Grains inspect (const GrainCloud& g) noexcept { return { g }; }
inline EngineInspector::Blur inspect (const BlurNetwork& b) noexcept { return { b }; }
inline EngineInspector::Tank inspect (const WashTank& t) noexcept { return { t }; }
inline EngineInspector::Shimmer inspect (const ShimmerShifter& s) noexcept { return { s }; }
inline EngineInspector::Output inspect (const OutputStage& o) noexcept { return { o }; }

inline EngineInspector::Engine inspect (const EngineInspector::Engine& view) noexcept { return view; }
inline EngineInspector::Grains inspect (const EngineInspector::Grains& view) noexcept { return view; }
inline EngineInspector::Blur inspect (const EngineInspector::Blur& view) noexcept { return view; }
inline EngineInspector::Tank inspect (const EngineInspector::Tank& view) noexcept { return view; }
inline EngineInspector::Shimmer inspect (const EngineInspector::Shimmer& view) noexcept { return view; }
inline EngineInspector::Output inspect (const EngineInspector::Output& view) noexcept { return view; }
