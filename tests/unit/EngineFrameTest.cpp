#include <gtest/gtest.h>

#include "EngineInspector.h"
#include "EngineTestHelpers.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>

using namespace EngineTest;

TEST (EngineFrame, SizesAndDelaysAt48k)
{
    CloudEngine e;
    e.prepare (48000.0, 512);
    const auto t = inspect (e).washTank();

    EXPECT_EQ (e.getMaxBlock(), 512);
    EXPECT_EQ (inspect (e).grainCloud().getCaptureLength(), 96008);
    EXPECT_EQ (inspect (e).blurNetwork().getBlurLength(), 5768);
    EXPECT_EQ (t.getPredelaySize(), 9608);
    EXPECT_FLOAT_EQ (t.getPredelayMax(), 3840.0f);
    EXPECT_EQ (t.getShimmer().getWindow(), 2880);
    EXPECT_EQ (t.getShimmer().getSize(), 6729);
    EXPECT_NEAR (t.getExcursion(), 25.8056, 1e-3);

    const int delays[] = { 229, 173, 611, 447, 1084, 7182, 2903, 6000, 1464, 6801, 4284, 5101, 227, 340 };
    const int sizes[] = { 523, 410, 1287, 958, 2232, 14429, 5871, 12064, 2993, 13667, 8632, 10267, 519, 745 };
    const int tapsL[] = { 429, 4797, 3085, 3219, 3210, 302, 1719 };
    const int tapsR[] = { 569, 5850, 1981, 4311, 3405, 540, 195 };
    // The tank lines share one ring of their summed sizes, each with its own stretch of it.
    int offset = 0;
    for (int j = 0; j < WashTank::numLines; ++j)
    {
        EXPECT_EQ (t.lineDelay (j), delays[j]) << "line " << j;
        EXPECT_EQ (t.lineSize (j), sizes[j]) << "line " << j;
        EXPECT_EQ (t.lineOffset (j), offset) << "line " << j;
        offset += sizes[j];
    }
    EXPECT_EQ (t.ringSize(), offset);
    for (int k = 0; k < WashTank::numTaps; ++k)
    {
        EXPECT_EQ (t.tapDelay (k, false), tapsL[k]) << "tap " << k;
        EXPECT_EQ (t.tapDelay (k, true), tapsR[k]) << "tap " << k;
    }
}

TEST (EngineFrame, TankAndPredelaySizesAreSharedByRatesUpTo96k)
{
    CloudEngine a, b;
    a.prepare (44100.0, 64);
    b.prepare (96000.0, 64);
    const auto ta = inspect (a).washTank(), tb = inspect (b).washTank();
    EXPECT_EQ (ta.getPredelaySize(), tb.getPredelaySize());
    EXPECT_EQ (ta.getShimmer().getSize(), tb.getShimmer().getSize());
    for (int j = 0; j < WashTank::numLines; ++j)
        EXPECT_EQ (ta.lineSize (j), tb.lineSize (j)) << "line " << j;
    EXPECT_EQ (ta.getShimmer().getWindow(), 2646);
    // At 96 kHz one engine holds under 4 MB of buffers.
    EXPECT_LT (b.bufferBytes(), 4u * 1024u * 1024u);
}

TEST (EngineFrame, BadRateAndTinyBlockFallBack)
{
    CloudEngine e;
    e.prepare (0.0, 32);
    EXPECT_EQ (e.getSampleRate(), 44100.0);
    EXPECT_EQ (e.getMaxBlock(), 64);

    CloudEngine n;
    n.prepare (std::nan (""), 16);
    EXPECT_EQ (n.getSampleRate(), 44100.0);
    EXPECT_EQ (inspect (n).grainCloud().getCaptureLength(), (int) std::ceil (2.0 * 44100.0) + 8);
}

TEST (EngineFrame, UnpreparedEngineLeavesTheSignal)
{
    CloudEngine e;
    auto l = noise (256, 0.5f, 1), r = noise (256, 0.5f, 2);
    const auto l0 = l, r0 = r;
    e.process (l.data(), r.data(), 256);
    EXPECT_EQ (l, l0);
    EXPECT_EQ (r, r0);
}

namespace
{
    // An engine at 48 kHz with a reverb tail running.
    void startTail (CloudEngine& e)
    {
        e.prepare (48000.0, 512);
        EngineParams p = neutralParams();
        p.wash = 1.0f;
        p.decay = 0.9f;
        e.setControls (p);
        auto l = noise (9600, 0.3f, 1), r = noise (9600, 0.3f, 2);
        run (e, l, r);
    }

    std::vector<float> ringOf (const CloudEngine& e)
    {
        const auto t = inspect (e).washTank();
        return { t.ringData(), t.ringData() + t.ringSize() };
    }

    std::vector<float> captureOf (const CloudEngine& e, bool bandLimited)
    {
        const auto g = inspect (e).grainCloud();
        std::vector<float> x ((size_t) g.getCaptureLength());
        for (int i = 0; i < g.getCaptureLength(); ++i)
            x[(size_t) i] = g.captured (bandLimited, i);
        return x;
    }

    bool allZero (const std::vector<float>& x)
    {
        return std::all_of (x.begin(), x.end(), [] (float v) { return v == 0.0f; });
    }
}

TEST (EngineFrame, PrepareAtTheSameRateKeepsTheTail)
{
    CloudEngine e;
    startTail (e);
    const auto tankBefore = ringOf (e);
    const auto captureBefore = captureOf (e, false);

    e.prepare (48000.0, 256);   // smaller block: nothing changes
    EXPECT_EQ (e.getMaxBlock(), 512);
    e.prepare (48000.3, 1024);  // within 0.5 Hz: only the scratch grows
    EXPECT_EQ (e.getMaxBlock(), 1024);
    EXPECT_EQ (e.getSampleRate(), 48000.0);

    ASSERT_EQ (tankBefore, ringOf (e));
    ASSERT_EQ (captureBefore, captureOf (e, false));

    EXPECT_GT (runSilence (e, 4800), 1e-6) << "the tail goes on after the quick prepare";

    // A call of the new longest length is taken whole.
    auto l = noise (1024, 0.3f, 3), r = noise (1024, 0.3f, 4);
    e.process (l.data(), r.data(), 1024);
    EXPECT_TRUE (std::all_of (l.begin(), l.end(), [] (float v) { return std::isfinite (v); }));
}

TEST (EngineFrame, PrepareAtAnotherRateClearsEverythingAndSnapsTheSmoothers)
{
    CloudEngine e;
    startTail (e);
    e.prepare (44100.0, 512);

    EXPECT_TRUE (allZero (ringOf (e)));
    EXPECT_TRUE (allZero (captureOf (e, false)));
    EXPECT_TRUE (allZero (captureOf (e, true)));
    const auto blur = inspect (e).blurNetwork();
    for (int k = 0; k < BlurNetwork::numLines; ++k)
        EXPECT_TRUE (allZero ({ blur.line (k), blur.line (k) + blur.getBlurLength() })) << "blur line " << k;
    EXPECT_EQ (inspect (e).grainCloud().activeVoices(), 0);
    EXPECT_EQ (e.getOutputLevel(), 0.0f);

    // The first call after it takes every control at once, with no ramp.
    EngineParams p = neutralParams();
    p.amount = 0.7f;
    p.blur = 0.6f;
    p.drift = 0.3f;
    p.wash = 0.8f;
    p.decay = 1.0f;
    p.tone = 1.0f;
    p.depth = 1.0f;
    p.shimmer = 0.5f;
    e.setControls (p);
    std::vector<float> l (1, 0.0f), r (1, 0.0f);
    e.process (l.data(), r.data(), 1);

    const auto t = inspect (e).washTank();
    EXPECT_FLOAT_EQ (inspect (e).grainCloud().smoothedAmount(), 0.7f);
    EXPECT_FLOAT_EQ (blur.smoothedBlur(), 0.6f);
    EXPECT_FLOAT_EQ (inspect (e).grainCloud().smoothedDrift(), 0.3f);
    EXPECT_FLOAT_EQ (t.smoothedWash(), 0.8f);
    EXPECT_FLOAT_EQ (t.smoothedFeedback(), 0.92f);
    EXPECT_FLOAT_EQ (t.smoothedDamping(), 0.0005f);
    EXPECT_FLOAT_EQ (t.smoothedLate(), 1.0f);
    EXPECT_FLOAT_EQ (t.predelay(), 0.08f * 44100.0f);
    EXPECT_FLOAT_EQ (t.smoothedShimmer(), 0.45f);
    EXPECT_FLOAT_EQ (inspect (e).outputStage().smoothedHighGain(), powf (2.0f, 1.2f));
    EXPECT_FLOAT_EQ (t.smoothedOutputLowpass(), t.outputLowpassAt5k());

    // Nothing of the old tail is left anywhere (predelay and shifter lines included): the
    // grains off, silence in gives silence out.
    p.amount = 0.0f;
    e.setControls (p);
    EXPECT_EQ (runSilence (e, 44100), 0.0);
}

TEST (EngineFrame, ResetSilencesTheTailAtTheSameRate)
{
    CloudEngine e;
    startTail (e);
    ASSERT_GT (runSilence (e, 512), 1e-6);
    e.reset();
    EXPECT_EQ (e.getMaxBlock(), 512);
    EXPECT_EQ (runSilence (e, 9600), 0.0);
}

TEST (EngineFrame, ResetInPiecesEndsWhereResetDoes)
{
    // Filled everywhere: captures, blur lines, tank, shifter and predelay.
    CloudEngine whole, pieces;
    for (auto* e : { &whole, &pieces })
    {
        startTail (*e);
        EngineParams p = e->getControls();
        p.amount = 0.8f;
        p.blur = 1.0f;
        p.shimmer = 0.7f;
        p.depth = 1.0f;
        e->setControls (p);
        auto l = noise (48000, 0.3f, 5), r = noise (48000, 0.3f, 6);
        run (*e, l, r);
    }

    whole.reset();
    int calls = 1;
    while (! pieces.resetGradually (64))   // 64 k floats at a time
        ++calls;
    EXPECT_EQ (calls, (int) ((pieces.bufferBytes() / sizeof (float) - 2 * 512) / (64 * 1024)) + 1);

    // From there both play the same: nothing of the tail is left in either.
    whole.setSeed (3);
    pieces.setSeed (3);
    auto a = noise (24000, 0.3f, 7), b = noise (24000, 0.3f, 8);
    auto c = a, d = b;
    run (whole, a, b, 300);
    run (pieces, c, d, 300);
    EXPECT_EQ (a, c);
    EXPECT_EQ (b, d);
}

TEST (EngineFrame, SilenceLongerThanTheTailPutsTheEngineToSleepAndSoundWakesItAsIfCleared)
{
    EngineParams p;   // the defaults, as the processor runs the engine
    p.wetMix = 1.0f;
    p.outputGainDb = 0.0f;
    CloudEngine e, cleared;
    for (auto* engine : { &e, &cleared })
    {
        engine->prepare (48000.0, 512);
        engine->setControls (p);
    }
    auto l = noise (48000, 0.3f, 1), r = noise (48000, 0.3f, 2);
    run (e, l, r);

    // Awake for as long as the settings can ring, asleep once the silence has outlasted that.
    const int tail = (int) (CloudEngine::tailSeconds (p.blur, p.wash, p.decay) * 48000.0);
    runSilence (e, tail - 4800);
    EXPECT_FALSE (e.isIdle());
    runSilence (e, 9600);
    ASSERT_TRUE (e.isIdle());
    EXPECT_EQ (runSilence (e, 48000), 0.0);
    EXPECT_TRUE (e.isIdle());
    EXPECT_LT (e.getOutputLevel(), 1e-3f);

    // A note that starts part way into a block wakes it in that block, and it plays exactly as an
    // engine cleared with reset() does: nothing lost of the attack, nothing left of before.
    cleared.reset();
    e.setSeed (5);
    cleared.setSeed (5);
    auto a = noise (24000, 0.3f, 3), b = noise (24000, 0.3f, 4);
    std::fill (a.begin(), a.begin() + 100, 0.0f);
    std::fill (b.begin(), b.begin() + 100, 0.0f);
    auto c = a, d = b;
    run (e, a, b);
    run (cleared, c, d);
    EXPECT_FALSE (e.isIdle());
    EXPECT_NE (a[100], 0.0f);
    EXPECT_EQ (a, c);
    EXPECT_EQ (b, d);
}

TEST (EngineFrame, FrozenEngineNeverSleeps)
{
    CloudEngine e;
    e.prepare (48000.0, 512);
    EngineParams p;
    p.wetMix = 1.0f;
    p.outputGainDb = 0.0f;
    e.setControls (p);
    auto l = noise (48000, 0.3f, 1), r = noise (48000, 0.3f, 2);
    run (e, l, r);
    p.freeze = true;
    e.setControls (p);
    runSilence (e, (int) (3.0 * CloudEngine::tailSeconds (p.blur, p.wash, p.decay) * 48000.0));
    EXPECT_FALSE (e.isIdle());
    EXPECT_GT (runSilence (e, 4800), 1e-6) << "the frozen cloud still sounds";
}

TEST (EngineFrame, SmoothersGlideOnLaterCalls)
{
    CloudEngine e;
    e.prepare (48000.0, 512);
    EngineParams p = neutralParams();
    e.setControls (p);
    runSilence (e, 512);
    p.amount = 1.0f;
    p.wash = 1.0f;
    e.setControls (p);
    runSilence (e, 960);   // one 20 ms time constant
    EXPECT_NEAR (inspect (e).grainCloud().smoothedAmount(), 1.0f - std::exp (-1.0f), 2e-3f);
    EXPECT_NEAR (inspect (e).washTank().smoothedWash(), 1.0f - std::exp (-1.0f), 2e-3f);
}

TEST (EngineFrame, SharedArrayForBothChannelsHoldsTheRightResult)
{
    // Without grains the engine is deterministic, so two engines can be compared.
    CloudEngine stereo, mono;
    for (auto* e : { &stereo, &mono })
    {
        e->prepare (48000.0, 512);
        EngineParams p = neutralParams();
        p.blur = 0.8f;
        p.wash = 0.5f;
        p.drift = 0.5f;
        e->setControls (p);
    }
    const auto x = noise (4096, 0.3f, 7);
    auto l = x, r = x, m = x;
    run (stereo, l, r);
    for (int pos = 0; pos < 4096; pos += 512)
        mono.process (m.data() + pos, m.data() + pos, 512);

    EXPECT_NE (l, r) << "the two sides differ for a mono signal";
    EXPECT_EQ (m, r);
}

TEST (EngineFrame, CallLongerThanThePreparedBlockIsTakenInPieces)
{
    // One call of 1000 samples sounds exactly like the same audio in prepared-size calls.
    CloudEngine whole, pieces;
    for (auto* e : { &whole, &pieces })
    {
        e->prepare (48000.0, 64);
        e->setSeed (3);
        EngineParams p = neutralParams();
        p.amount = 0.6f;
        p.blur = 0.5f;
        p.wash = 0.5f;
        e->setControls (p);
    }
    auto l = noise (1000, 0.3f, 3), r = noise (1000, 0.3f, 4);
    auto pl = l, pr = r;
    whole.process (l.data(), r.data(), 1000);
    run (pieces, pl, pr, 64);
    EXPECT_EQ (l, pl);
    EXPECT_EQ (r, pr);
    EXPECT_GT (rms (l.data() + 900, 100), 0.01);
}

TEST (EngineFrame, RandomSequenceIsTheOneSessionsWereMadeWith)
{
    // The grain draws follow a fixed 48-bit generator (the one JUCE's Random uses): a seed must
    // give the same grains as it always has.
    for (const std::int64_t seed : { std::int64_t (1), std::int64_t (99), std::int64_t (-7), std::int64_t (1) << 40 })
    {
        Random ours (seed);
        juce::Random theirs (seed);
        for (int i = 0; i < 1000; ++i)
        {
            ASSERT_EQ (ours.nextFloat(), theirs.nextFloat()) << "seed " << seed << ", draw " << i;
            ASSERT_EQ (ours.nextInt(), theirs.nextInt()) << "seed " << seed << ", draw " << i;
        }
    }
}
