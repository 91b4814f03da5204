#pragma once

#include "engine/ControlValues.h"
#include "engine/ShimmerShifter.h"
#include "engine/Smoother.h"

#include <cstddef>
#include <vector>

// The controls the tank follows, already within 0 ... 1.
struct TankControls
{
    float decay = ControlValues::decay, tone = ControlValues::tone, depth = ControlValues::depth,
          shimmer = ControlValues::shimmer, wash = ControlValues::wash;
    bool freeze = ControlValues::freeze;
};

// The wash tank: a figure-eight plate reverberator (four input diffusers, two cross-fed halves
// of modulated all-pass, delay, damping, high-pass, decay all-pass, clipper and delay) with the
// shimmer shifter in its cross-feed, seven output taps per side, an early/late balance, an output
// low-pass and an equal-power blend into the signal.
//
// Delay lengths scale with the rate; the buffer sizes are fixed for every rate up to 96 kHz so
// that moving between those rates never changes the allocation.
class WashTank
{
public:
    friend struct EngineInspector;

    static constexpr int numLines = 14;
    static constexpr int numTaps = 7;

    // Line lengths in samples at 29761 Hz, the rate the figure-eight plate is usually laid out
    // for: four input diffusers, the two halves of the loop (lines 4 ... 7 and 8 ... 11) and the
    // two output all-passes.
    static constexpr double referenceRate = 29761.0;
    static constexpr int lineBase[numLines] = { 142, 107, 379, 277, 672, 4453, 1800, 3720,
                                                908, 4217, 2656, 3163, 141, 211 };

    // One trip round both halves of the loop, which multiplies by the loop gain four times.
    static constexpr double tripSeconds()
    {
        int samples = 0;
        for (int j = 4; j < 12; ++j)
            samples += lineBase[j];
        return samples / referenceRate;
    }

    static constexpr double longestPredelaySeconds = 0.08;

    // The loop gain at a decay setting while not frozen.
    static float loopGainFor (float decay) noexcept { return 1.36f * decay - 0.44f * decay * decay; }

    void prepare (double sampleRate);
    void reset() noexcept;

    // Every buffer the stage keeps audio in, for a caller that clears them a piece at a time;
    // resetState() is reset() without touching them.
    template <typename Visit>
    void forEachBuffer (Visit&& visit)
    {
        visit (tankLines);
        visit (predelayLine);
        shimmer.forEachBuffer (visit);
    }
    void resetState() noexcept;

    // The controls for the following calls.
    void setControls (const TankControls& newControls) noexcept { controls = newControls; }

    // In place over both channels. Every smoother jumps to its target on the first call after
    // reset(). Returns true when the loop's state went non-finite and the tank silenced itself
    // (reset()) at the end of the call.
    bool process (float* left, float* right, int numSamples) noexcept;

    std::size_t bufferBytes() const noexcept;

private:
    static constexpr int tileSize = 256;
    static constexpr int numLfos = 4;

    // The predelay moves from one fixed tap to the next by a linear crossfade over 30 ms. A tap
    // that slid would bend the pitch of everything entering the tank while depth moves (by more
    // than an octave when depth is swept quickly). A change that arrives during a fade is taken
    // up when that fade ends.
    struct PredelayTaps
    {
        float from = 0.0f;     // the delay heard, in samples
        float to = 0.0f;       // the delay faded to; equal to `from` when not fading
        float target = 0.0f;
        int fadePos = 0;       // samples into the fade; 0 when not fading
        int fadeLength = 1;
        float fadeStep = 1.0f; // 1 / fadeLength

        void snap (float newTarget) noexcept
        {
            from = to = target = newTarget;
            fadePos = 0;
        }

        bool settled() const noexcept { return fadePos == 0 && from == target; }

        // The share of the `to` tap in this sample (0 when not fading). Starts a fade when the
        // target has moved; at the end of one, `from` becomes `to`.
        float next() noexcept
        {
            if (fadePos == 0)
            {
                if (from == target)
                    return 0.0f;
                to = target;
            }
            if (++fadePos >= fadeLength)
            {
                from = to;
                fadePos = 0;
                return 0.0f;
            }
            return (float) fadePos * fadeStep;
        }
    };

    struct Smoothers
    {
        Smoother feedbackSmoothed, inputGainSmoothed, dampingSmoothed, bandwidthSmoothed,
                 shimmerSmoothed, washSmoothed, earlySmoothed, lateSmoothed, outLowpassCoefSmoothed;
        PredelayTaps predelay;

        bool allSettled() const noexcept
        {
            return feedbackSmoothed.settled() && inputGainSmoothed.settled() && predelay.settled()
                   && dampingSmoothed.settled() && bandwidthSmoothed.settled() && shimmerSmoothed.settled()
                   && washSmoothed.settled() && earlySmoothed.settled() && lateSmoothed.settled()
                   && outLowpassCoefSmoothed.settled();
        }
    };

    // The loop's filter states and positions.
    struct State
    {
        float bandwidthState = 0.0f, dampLeft = 0.0f, dampRight = 0.0f, highpassLeft = 0.0f, highpassRight = 0.0f;
        float outLowpassLeft = 0.0f, outLowpassRight = 0.0f;
        int tankWriteCount = 0, predelayWritePos = 0;
        double lfoPhase[numLfos] = { 0.0, 0.25, 0.5, 0.75 };
    };

    // The 14 lines share one ring (the sum of the line sizes) rather than 14 buffers of the
    // longest size: a third of the memory, which keeps one engine within 4 MB at 96 kHz. Every
    // line is written exactly once per sample, so one write count serves them all: line j writes
    // at tankWriteCount + tankOffset[j] + tankSize[j] (modulo the ring) and its last tankSize[j]
    // samples stay intact behind that point, as in a line of its own.
    std::vector<float> tankLines;
    int tankDelay[numLines] {}, tankSize[numLines] {}, tankOffset[numLines] {};
    int tapLineLeft[numTaps] {}, tapLineRight[numTaps] {}, tapDelayLeft[numTaps] {}, tapDelayRight[numTaps] {};
    float excursion = 0.0f;
    double lfoInc[numLfos] {};
    float highpassCoef = 0.0f, coef12k = 1.0f, coef5k = 1.0f;

    std::vector<float> predelayLine;
    int predelaySize = 0;
    float predelayMax = 0.0f;

    ShimmerShifter shimmer;
    TankControls controls;
    Smoothers smoothers;
    bool tankSmoothersReady = false;
    State state;

    // Per-sample values worked out ahead for a tile: the two modulation sweeps, the shifter's
    // phases and crossfade weights, then the four LFO sines (once the sweeps are made, the first
    // two rows carry the taps' sums and then the output low-passes through each run).
    alignas (32) float modLeft[tileSize] {}, modRight[tileSize] {};
    alignas (32) float shimmerPhases[tileSize] {}, shimmerWeights[tileSize] {};
    alignas (32) float scratch[numLfos][tileSize] {};

    // The lines in their order: four input diffusers, the two halves of the loop (modulated
    // all-pass, delay, decay all-pass, delay), the two output all-passes.
    static constexpr int inputDiffusers = 4, leftHalf = 4, rightHalf = 8;

    // The loop is worked a run of samples at a time: no read in it reaches back less than
    // runLength samples, so every read of a run finds what was written before the run began.
    int runLength = 1;
    int lineWrite[numLines] {}, lineDelayed[numLines] {};    // offsets from the write count
    int tapStartLeft[numTaps] {}, tapStartRight[numTaps] {};

    // The smoothed controls for a tile, sample by sample.
    enum { feedbackControl, inputGainControl, dampingControl, bandwidthControl, shimmerControl, washControl,
           earlyControl, lateControl, lowpassControl, numControls };
    alignas (32) float control[numControls][tileSize] {};
    bool controlHeld[numControls] {};   // the row holds one settled value throughout

    // What each line takes in during a run, written into the ring when the run is done; the
    // input after diffusion, the halves and what a line reads.
    alignas (32) float lineInput[numLines][tileSize] {};
    alignas (32) float diffused[tileSize] {};
    alignas (32) float halfLeft[tileSize] {}, halfRight[tileSize] {}, runRead[3][tileSize] {};

    // The equal-power blend's angle and gains, worked out again only when the angle moves.
    struct Blend
    {
        float theta = -1.0f, dry = 1.0f, wet = 0.0f;
    };
    Blend blendGains;   // kept from call to call: short blocks would otherwise pay a sine and cosine each

    void setTargets (const TankControls&) noexcept;
    void prefetch (const State&, const PredelayTaps&, int count) const noexcept;
    void followControls (Smoothers&, int count) noexcept;
    void lfoArguments (State&, int count) noexcept;
    template <bool mayWrap> void stepLfos (double* phase, int count) noexcept;
    void sumTaps (const int* taps, int ringCount, float* sums, int count) noexcept;
    // What line j delays over a run, in the ring where it lies in one stretch, else copied into
    // runRead[spare].
    const float* delayedRun (int j, int ringCount, int count, int spare) noexcept;
    template <int W> void takeInput (const float* left, const float* right, int begin, int end, PredelayTaps&, State&) noexcept;
    template <int W> void runLoop (int begin, int end, State&, ShimmerShifter::Pass&) noexcept;
    static constexpr int filterReads = inputDiffusers + 2;
    template <int W> void filterRun (int begin, int end, State&) noexcept;
    struct FilterPass;
    template <int W> void filterPiece (int begin, int count, const float* const* reads, State&) noexcept;
    void tapOutputs (int begin, int end, State&) noexcept;
    template <int W> void modulatedAllpassRun (int j, int begin, int count, int ringCount, const float* back, const float* shifted,
                                               float* out) noexcept;
    void giveOutput (float* left, float* right, int begin, int end, Blend&) noexcept;
    void commitRun (int begin, int end, int ringCount) noexcept;

    // The tiles of a call; built for the baseline processor (runTilesNarrow, four lanes) and, on
    // x86-64, for AVX2 (runTilesWide), W samples side by side in the loops over a run.
    template <int W> void runTiles (float* outL, float* outR, int numSamples, Smoothers&, State&, ShimmerShifter::Pass&, Blend&) noexcept;
    void runTilesNarrow (float* outL, float* outR, int numSamples, Smoothers&, State&, ShimmerShifter::Pass&, Blend&) noexcept;
    void runTilesWide (float* outL, float* outR, int numSamples, Smoothers&, State&, ShimmerShifter::Pass&, Blend&) noexcept;
};
