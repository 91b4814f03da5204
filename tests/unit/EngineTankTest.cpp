#include <gtest/gtest.h>

#include "EngineInspector.h"
#include "EngineTestHelpers.h"
#include "engine/ShimmerShifter.h"
#include "engine/WashTank.h"

#include <limits>

using namespace EngineTest;

namespace
{
    // An engine whose only audible stage is the tank (no grains, no blur, tank output only).
    void prepareTank (CloudEngine& e, float decay, float depth = 0.0f, bool freeze = false)
    {
        e.prepare (48000.0, 512);
        EngineParams p = neutralParams();
        p.wash = 1.0f;
        p.decay = decay;
        p.depth = depth;
        p.freeze = freeze;
        e.setControls (p);
    }

    void setFreeze (CloudEngine& e, bool freeze)
    {
        EngineParams p = e.getControls();
        p.freeze = freeze;
        e.setControls (p);
    }

    void burst (CloudEngine& e, int samples = 4800)
    {
        auto l = noise (samples, 0.2f, 5), r = noise (samples, 0.2f, 6);
        run (e, l, r);
    }

    TankControls washOnly (float wash, float decay = 0.5f)
    {
        TankControls c;
        c.wash = wash;
        c.decay = decay;
        c.depth = 0.0f;
        c.tone = 0.5f;
        return c;
    }
}

TEST (EngineTank, WashZeroLeavesTheSignalWhileTheTankRuns)
{
    WashTank t;
    t.prepare (48000.0);
    t.reset();
    const auto l = noise (4096, 0.8f, 1), r = noise (4096, 0.8f, 2);
    auto outL = l, outR = r;
    t.setControls (washOnly (0.0f));
    EXPECT_FALSE (t.process (outL.data(), outR.data(), 4096));
    EXPECT_EQ (outL, l);
    EXPECT_EQ (outR, r);
    EXPECT_NE (inspect (t).outputLowpassState (0), 0.0f) << "the tank keeps running under a zero blend";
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
    burst (e);
    runSilence (e, 48000);
    EXPECT_EQ (inspect (e).washTank().smoothedFeedback(), 0.0f);
    EXPECT_LT (runSilence (e, 4800), 1e-12);
}

TEST (EngineTank, FreezeHoldsTheTailAndShutsTheInput)
{
    CloudEngine e;
    prepareTank (e, 0.5f);
    burst (e, 24000);
    setFreeze (e, true);
    runSilence (e, 24000);   // let the ramps settle
    EXPECT_NEAR (inspect (e).washTank().smoothedFeedback(), 0.9995f, 1e-4f);
    EXPECT_NEAR (inspect (e).washTank().smoothedDamping(), 0.0005f, 1e-5f);
    EXPECT_NEAR (inspect (e).washTank().smoothedInputGain(), 0.0f, 1e-6f);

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
        prepareTank (e, 0.5f, c.depth);
        std::vector<float> impulse (8192, 0.0f), right (8192, 0.0f);
        impulse[0] = 0.5f;
        run (e, impulse, right);
        const auto t = inspect (e).washTank();
        EXPECT_FLOAT_EQ (t.predelay(), c.predelay);
        EXPECT_FLOAT_EQ (t.smoothedEarly(), c.early);
        EXPECT_FLOAT_EQ (t.smoothedLate(), c.late);
        EXPECT_FLOAT_EQ (t.smoothedOutputLowpass(), c.lowpass5k ? t.outputLowpassAt5k() : t.outputLowpassAt12k());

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
    WashTank t;
    t.prepare (48000.0);
    t.reset();
    auto l = noise (4800, 0.2f, 5), r = noise (4800, 0.2f, 6);
    t.setControls (washOnly (1.0f, 0.8f));
    EXPECT_FALSE (t.process (l.data(), r.data(), 4800));
    EXPECT_TRUE (inspect (t).smoothersReady());

    l.assign (64, 0.0f);
    r.assign (64, 0.0f);
    l[3] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE (t.process (l.data(), r.data(), 64));
    EXPECT_FALSE (inspect (t).smoothersReady());
    EXPECT_EQ (inspect (t).outputLowpassState (0), 0.0f);
    for (int i = 0; i < inspect (t).ringSize(); ++i)
        ASSERT_EQ (inspect (t).ringData()[i], 0.0f);

    // It carries on from silence.
    l.assign (64, 0.1f);
    r.assign (64, 0.1f);
    EXPECT_FALSE (t.process (l.data(), r.data(), 64));
    for (float v : l)
        ASSERT_TRUE (std::isfinite (v));
}

TEST (EngineShimmer, SteadySineComesOutNearlyAnOctaveUp)
{
    // Both taps read at 2 - 2/W times the write speed: a plain octave would be 2 f, the shifter
    // lands 2 f / W below it. The input is tuned to a whole number of cycles per window, so the
    // taps' jumps are seamless and the output is one clean line that the spectrum can resolve.
    ShimmerShifter s;
    s.prepare (48000.0);
    s.reset();
    const int W = inspect (s).getWindow();
    auto shift = [&] (double freq)
    {
        const auto in = sine (freq, 48000.0, 2 * 48000, 0.5f);
        std::vector<float> out;
        for (size_t i = 0; i < in.size(); ++i)
        {
            const float y = EngineInspector::process (s, in[i], s.windowIncrement());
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
    ShimmerShifter s;
    s.prepare (48000.0);
    s.reset();
    // Fill the line with a ramp (the phase held at 0), then step the phase to 0.25 and compare
    // with the two taps.
    for (int i = 0; i < inspect (s).getSize() - 1; ++i)
        EngineInspector::process (s, (float) i, 0.0f);
    const float wpBefore = (float) inspect (s).getWritePosition();
    const float y = EngineInspector::process (s, 0.0f, 0.25f);
    EXPECT_FLOAT_EQ (inspect (s).getPhase(), 0.25f);
    const float span = (float) (inspect (s).getWindow() - 2);
    const float wp = wpBefore + 1.0f;
    const float sA = wp - ((1.0f - 0.25f) * span + 2.0f);   // the ramp value is the index
    const float sB = wp - ((1.0f - 0.75f) * span + 2.0f);
    EXPECT_NEAR (y, 0.5f * sA + 0.5f * sB, 0.01f);
}

TEST (EngineShimmer, TileAheadPhasesMatchTheSampleBySamplePath)
{
    // The tank works the shifter's phases and weights out a tile ahead; that must be the same
    // sound as advancing it one sample at a time.
    ShimmerShifter a, b;
    for (auto* s : { &a, &b })
    {
        s->prepare (48000.0);
        s->reset();
    }
    const auto in = noise (3000, 0.5f, 8);
    std::vector<float> phases (in.size()), weights (in.size());
    b.advance (phases.data(), weights.data(), (int) in.size());
    auto pass = b.begin();
    for (size_t i = 0; i < in.size(); ++i)
    {
        const float fromTile = EngineInspector::step (pass, in[i], phases[i], weights[i]);
        ASSERT_NEAR (EngineInspector::process (a, in[i], a.windowIncrement()), fromTile, 1e-6f) << i;
    }
    b.finish (pass);
    EXPECT_EQ (inspect (a).getWritePosition(), inspect (b).getWritePosition());
    EXPECT_EQ (inspect (a).getPhase(), inspect (b).getPhase());
}
