#include <gtest/gtest.h>

#include "EngineTestHelpers.h"

using namespace EngineTest;

namespace
{
    // An engine whose only audible stage is the tank (no grains, no blur, tank output only).
    void prepareTank (CloudEngine& e, float decay)
    {
        e.prepare (48000.0, 512);
        e.params = neutralParams();
        e.params.wash = 1.0f;
        e.params.decay = decay;
    }

    void burst (CloudEngine& e, int samples = 4800)
    {
        auto l = noise (samples, 0.2f, 5), r = noise (samples, 0.2f, 6);
        run (e, l, r);
    }
}

TEST (EngineTank, WashZeroLeavesTheSignalWhileTheTankRuns)
{
    CloudEngine e;
    e.prepare (48000.0, 4096);
    e.params = neutralParams();
    e.params.wash = 0.0f;
    const auto l = noise (4096, 0.8f, 1), r = noise (4096, 0.8f, 2);
    std::copy (l.begin(), l.end(), e.work.getWritePointer (0));
    std::copy (r.begin(), r.end(), e.work.getWritePointer (1));
    e.processTank (4096);
    for (int i = 0; i < 4096; ++i)
    {
        ASSERT_EQ (e.work.getSample (0, i), l[(size_t) i]);
        ASSERT_EQ (e.work.getSample (1, i), r[(size_t) i]);
    }
    EXPECT_NE (e.outLowpassLeft, 0.0f) << "the tank keeps running under a zero blend";
}

TEST (EngineTank, TailLengthGrowsWithDecay)
{
    double previous = -1.0;
    for (float decay : { 0.0f, 0.3f, 0.6f, 1.0f })
    {
        CloudEngine e;
        prepareTank (e, decay);
        burst (e);
        runSilence (e, 48000);
        const double late = runSilence (e, 24000);
        EXPECT_GT (late, previous) << "decay " << decay;
        previous = late;
    }
    EXPECT_GT (previous, 1e-6);
}

TEST (EngineTank, DecayZeroDrainsTheLoop)
{
    CloudEngine e;
    prepareTank (e, 0.0f);
    EXPECT_FLOAT_EQ (e.params.decay, 0.0f);
    burst (e);
    runSilence (e, 48000);
    EXPECT_EQ (e.feedbackSmoothed, 0.0f);
    EXPECT_LT (runSilence (e, 4800), 1e-12);
}

TEST (EngineTank, FreezeHoldsTheTailAndShutsTheInput)
{
    CloudEngine e;
    prepareTank (e, 0.5f);
    burst (e, 24000);
    e.params.freeze = true;
    runSilence (e, 24000);   // let the ramps settle
    EXPECT_NEAR (e.feedbackSmoothed, 0.9995f, 1e-4f);
    EXPECT_NEAR (e.dampingSmoothed, 0.0005f, 1e-5f);
    EXPECT_NEAR (e.inputGainSmoothed, 0.0f, 1e-6f);

    const double held1 = runSilence (e, 48000);
    // Loud new input must not reach the frozen tank.
    auto l = noise (48000, 0.5f, 9), r = noise (48000, 0.5f, 10);
    run (e, l, r);
    const double held2 = runSilence (e, 48000);
    EXPECT_GT (held1, 1e-6);
    EXPECT_GT (held2, held1 * 0.7);
    EXPECT_LT (held2, held1 * 1.1);

    // The same tail without freeze falls away.
    CloudEngine free;
    prepareTank (free, 0.5f);
    burst (free, 24000);
    runSilence (free, 24000);
    const double a = runSilence (free, 48000);
    runSilence (free, 48000);
    EXPECT_LT (runSilence (free, 48000), a * 0.01);
}

TEST (EngineTank, DepthSetsPredelayAndBalance)
{
    struct Case { float depth; float predelay; float early; float late; bool lowpass5k; };
    for (const auto c : { Case { 0.0f, 0.0f, 0.55f, 0.55f, false }, Case { 1.0f, 3840.0f, 0.0f, 1.0f, true } })
    {
        CloudEngine e;
        prepareTank (e, 0.5f);
        e.params.depth = c.depth;
        std::vector<float> impulse (8192, 0.0f), right (8192, 0.0f);
        impulse[0] = 0.5f;
        run (e, impulse, right);
        EXPECT_FLOAT_EQ (e.predelaySmoothed, c.predelay);
        EXPECT_FLOAT_EQ (e.earlySmoothed, c.early);
        EXPECT_FLOAT_EQ (e.lateSmoothed, c.late);
        EXPECT_FLOAT_EQ (e.outLowpassCoefSmoothed, c.lowpass5k ? e.coef5k : e.coef12k);

        // Nothing comes out before the predelay has passed.
        int first = 0;
        while (first < 8192 && std::abs (impulse[(size_t) first]) < 1e-6f)
            ++first;
        EXPECT_GE (first, (int) c.predelay) << "depth " << c.depth;
        EXPECT_LT (first, (int) c.predelay + 600) << "depth " << c.depth;
    }
}

TEST (EngineTank, NonFiniteStateResetsTheTank)
{
    CloudEngine e;
    prepareTank (e, 0.8f);
    burst (e);
    e.work.setSample (0, 3, std::numeric_limits<float>::quiet_NaN());
    e.processTank (64);
    EXPECT_FALSE (e.tankSmoothersReady);
    EXPECT_FALSE (e.tiltReady);
    EXPECT_EQ (e.dampLeft, 0.0f);
    for (int j = 0; j < CloudEngine::numTankLines; ++j)
        for (int i = 0; i < e.tankSize[j]; ++i)
            ASSERT_EQ (e.tankLines.getSample (0, e.tankOffset[j] + i), 0.0f);
}

TEST (EngineShimmer, SteadySineComesOutNearlyAnOctaveUp)
{
    // Both taps read at 2 - 2/W times the write speed: a plain octave would be 2 f, the shifter
    // lands 2 f / W below it. The input is tuned to a whole number of cycles per window, so the
    // taps' jumps are seamless and the output is one clean line that the spectrum can resolve.
    CloudEngine e;
    e.prepare (48000.0, 512);
    const int W = e.shimmerWindow;
    auto shift = [&] (double freq)
    {
        const auto in = sine (freq, 48000.0, 2 * 48000, 0.5f);
        std::vector<float> out;
        for (size_t i = 0; i < in.size(); ++i)
        {
            const float y = e.shimmerShift (in[i], 1.0f / (float) W);
            if (i >= 48000)
                out.push_back (y);
        }
        return out;
    };

    const double f = 180.0 * 48000.0 / (W - 2);   // ~3002 Hz
    const double expected = f * (2.0 - 2.0 / W);
    const auto out = shift (f);
    const double peak = peakFrequency (out, 48000.0, expected - 8.0, expected + 8.0, 0.05);
    EXPECT_NEAR (peak, expected, 0.2);
    EXPECT_GT (std::abs (peak - 2.0 * f), 1.5) << "not a plain octave";
    EXPECT_GT (magnitudeAt (out, expected, 48000.0), 20.0 * magnitudeAt (out, f, 48000.0));

    // Any other tone: the energy still sits within one window-rate line of f (2 - 2/W).
    const auto other = shift (3000.0);
    const double otherExpected = 3000.0 * (2.0 - 2.0 / W);
    const double otherPeak = peakFrequency (other, 48000.0, 5950.0, 6050.0, 0.25);
    EXPECT_LT (std::abs (otherPeak - otherExpected), 48000.0 / W);
}

TEST (EngineShimmer, TapsAreEquallyWeightedAtAQuarterPhase)
{
    CloudEngine e;
    e.prepare (48000.0, 512);
    // Fill the line with a ramp, then step the phase to 0.25 and compare with the two taps.
    for (int i = 0; i < e.shimmerSize - 1; ++i)
        e.shimmerShift ((float) i, 0.0f);
    e.shimmerPhase = 0.25f - 1.0f / 4096.0f;
    const float wpBefore = (float) e.shimmerWritePos;
    const float y = e.shimmerShift (0.0f, 1.0f / 4096.0f);
    EXPECT_FLOAT_EQ (e.shimmerPhase, 0.25f);
    const float span = (float) (e.shimmerWindow - 2);
    const float wp = wpBefore + 1.0f;
    const float sA = wp - ((1.0f - 0.25f) * span + 2.0f);   // the ramp value is the index
    const float sB = wp - ((1.0f - 0.75f) * span + 2.0f);
    EXPECT_NEAR (y, 0.5f * sA + 0.5f * sB, 0.01f);
}
