#include <gtest/gtest.h>

#include "EngineTestHelpers.h"

#include <algorithm>

using namespace EngineTest;

TEST (EngineFrame, SizesAndCoefficientsAt48k)
{
    CloudEngine e;
    e.prepare (48000.0, 512);

    EXPECT_EQ (e.maxBlock, 512);
    EXPECT_EQ (e.captureLength, 96008);
    EXPECT_EQ (e.blurLength, 5768);
    EXPECT_EQ (e.predelaySize, 9608);
    EXPECT_FLOAT_EQ (e.predelayMax, 3840.0f);
    EXPECT_EQ (e.shimmerWindow, 2880);
    EXPECT_EQ (e.shimmerSize, 6729);
    EXPECT_NEAR (e.coef20ms, 0.0010411, 1e-6);
    EXPECT_NEAR (e.coef30ms, 0.00069420, 1e-7);
    EXPECT_NEAR (e.excursion, 25.8056, 1e-3);
    EXPECT_EQ (e.excursionMax, 56);

    const int delays[] = { 229, 173, 611, 447, 1084, 7182, 2903, 6000, 1464, 6801, 4284, 5101, 227, 340 };
    const int sizes[] = { 523, 410, 1287, 958, 2232, 14429, 5871, 12064, 2993, 13667, 8632, 10267, 519, 745 };
    const int tapsL[] = { 429, 4797, 3085, 3219, 3210, 302, 1719 };
    const int tapsR[] = { 569, 5850, 1981, 4311, 3405, 540, 195 };
    for (int j = 0; j < CloudEngine::numTankLines; ++j)
    {
        EXPECT_EQ (e.tankDelay[j], delays[j]) << "line " << j;
        EXPECT_EQ (e.tankSize[j], sizes[j]) << "line " << j;
    }
    for (int k = 0; k < CloudEngine::numTaps; ++k)
    {
        EXPECT_EQ (e.tapDelayLeft[k], tapsL[k]) << "tap " << k;
        EXPECT_EQ (e.tapDelayRight[k], tapsR[k]) << "tap " << k;
    }

    EXPECT_NEAR (e.lowpassB0, 0.222955f, 1e-6f);
    EXPECT_NEAR (e.lowpassB1, 0.445910f, 1e-6f);
    EXPECT_NEAR (e.lowpassB2, 0.222955f, 1e-6f);
    EXPECT_NEAR (e.lowpassA1, -0.295200f, 1e-6f);
    EXPECT_NEAR (e.lowpassA2, 0.187020f, 1e-6f);

    EXPECT_EQ (e.captureRaw.getNumSamples(), 96008);
    EXPECT_EQ (e.work.getNumSamples(), 512);
    EXPECT_EQ (e.blurLines.getNumChannels(), 6);
    // The tank lines share one ring of their summed sizes, each with its own stretch of it.
    int offset = 0;
    for (int j = 0; j < CloudEngine::numTankLines; ++j)
    {
        EXPECT_EQ (e.tankOffset[j], offset);
        offset += sizes[j];
    }
    EXPECT_EQ (e.tankLines.getNumChannels(), 1);
    EXPECT_EQ (e.tankLines.getNumSamples(), offset);
}

TEST (EngineFrame, TankAndPredelaySizesAreSharedByRatesUpTo96k)
{
    CloudEngine a, b;
    a.prepare (44100.0, 64);
    b.prepare (96000.0, 64);
    EXPECT_EQ (a.predelaySize, b.predelaySize);
    EXPECT_EQ (a.shimmerSize, b.shimmerSize);
    EXPECT_TRUE (std::equal (std::begin (a.tankSize), std::end (a.tankSize), std::begin (b.tankSize)));
    EXPECT_EQ (a.shimmerWindow, 2646);
}

TEST (EngineFrame, BadRateAndTinyBlockFallBack)
{
    CloudEngine e;
    e.prepare (0.0, 32);
    EXPECT_EQ (e.sampleRate, 44100.0);
    EXPECT_EQ (e.maxBlock, 64);

    CloudEngine n;
    n.prepare (std::nan (""), 16);
    EXPECT_EQ (n.sampleRate, 44100.0);
    EXPECT_EQ (n.captureLength, (int) std::ceil (2.0 * 44100.0) + 8);
}

namespace
{
    // An engine at 48 kHz with a reverb tail running.
    void startTail (CloudEngine& e)
    {
        e.prepare (48000.0, 512);
        e.params = neutralParams();
        e.params.wash = 1.0f;
        e.params.decay = 0.9f;
        auto l = noise (9600, 0.3f, 1), r = noise (9600, 0.3f, 2);
        run (e, l, r);
    }

    bool allZero (const juce::AudioBuffer<float>& b)
    {
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                if (b.getSample (ch, i) != 0.0f)
                    return false;
        return true;
    }
}

TEST (EngineFrame, PrepareAtTheSameRateKeepsTheTail)
{
    CloudEngine e;
    startTail (e);
    const juce::AudioBuffer<float> tankBefore (e.tankLines);
    const juce::AudioBuffer<float> captureBefore (e.captureRaw);

    e.prepare (48000.0, 256);   // smaller block: nothing changes
    EXPECT_EQ (e.maxBlock, 512);
    e.prepare (48000.3, 1024);  // within 0.5 Hz: only the scratch grows
    EXPECT_EQ (e.maxBlock, 1024);
    EXPECT_EQ (e.work.getNumSamples(), 1024);
    EXPECT_EQ (e.sampleRate, 48000.0);

    for (int ch = 0; ch < tankBefore.getNumChannels(); ++ch)
        ASSERT_EQ (0, std::memcmp (tankBefore.getReadPointer (ch), e.tankLines.getReadPointer (ch),
                                   sizeof (float) * (size_t) tankBefore.getNumSamples()));
    for (int ch = 0; ch < 2; ++ch)
        ASSERT_EQ (0, std::memcmp (captureBefore.getReadPointer (ch), e.captureRaw.getReadPointer (ch),
                                   sizeof (float) * (size_t) captureBefore.getNumSamples()));

    EXPECT_GT (runSilence (e, 4800), 1e-6) << "the tail goes on after the quick prepare";
}

TEST (EngineFrame, PrepareAtAnotherRateClearsEverythingAndSnapsTheSmoothers)
{
    CloudEngine e;
    startTail (e);
    e.prepare (44100.0, 512);

    EXPECT_TRUE (allZero (e.tankLines));
    EXPECT_TRUE (allZero (e.blurLines));
    EXPECT_TRUE (allZero (e.captureRaw));
    EXPECT_TRUE (allZero (e.captureBandLimited));
    EXPECT_TRUE (allZero (e.predelayLine));
    EXPECT_TRUE (allZero (e.shimmerLine));
    for (const auto& v : e.voices)
        EXPECT_FALSE (v.active);
    EXPECT_EQ (e.outputLevel, 0.0f);
    EXPECT_FALSE (e.inputSmoothersReady);
    EXPECT_FALSE (e.tankSmoothersReady);
    EXPECT_FALSE (e.tiltReady);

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
    e.params = p;
    std::vector<float> l (1, 0.0f), r (1, 0.0f);
    e.process (l.data(), r.data(), 1);

    EXPECT_FLOAT_EQ (e.amountSmoothed, 0.7f);
    EXPECT_FLOAT_EQ (e.blurSmoothed, 0.6f);
    EXPECT_FLOAT_EQ (e.driftSmoothed, 0.3f);
    EXPECT_FLOAT_EQ (e.washSmoothed, 0.8f);
    EXPECT_FLOAT_EQ (e.feedbackSmoothed, 0.92f);
    EXPECT_FLOAT_EQ (e.dampingSmoothed, 0.0005f);
    EXPECT_FLOAT_EQ (e.lateSmoothed, 1.0f);
    EXPECT_FLOAT_EQ (e.predelaySmoothed, 0.08f * 44100.0f);
    EXPECT_FLOAT_EQ (e.shimmerSmoothed, 0.45f);
    EXPECT_FLOAT_EQ (e.highGainSmoothed, powf (2.0f, 1.2f));
    EXPECT_FLOAT_EQ (e.outLowpassCoefSmoothed, e.coef5k);
}

TEST (EngineFrame, SmoothersGlideOnLaterCalls)
{
    CloudEngine e;
    e.prepare (48000.0, 512);
    e.params = neutralParams();
    runSilence (e, 512);
    e.params.amount = 1.0f;
    e.params.wash = 1.0f;
    runSilence (e, 960);   // one 20 ms time constant
    EXPECT_NEAR (e.amountSmoothed, 1.0f - std::exp (-1.0f), 2e-3f);
    EXPECT_NEAR (e.washSmoothed, 1.0f - std::exp (-1.0f), 2e-3f);
}

TEST (EngineFrame, SharedArrayForBothChannelsHoldsTheRightResult)
{
    // Without grains the engine is deterministic, so two engines can be compared.
    CloudEngine stereo, mono;
    for (auto* e : { &stereo, &mono })
    {
        e->prepare (48000.0, 512);
        e->params = neutralParams();
        e->params.blur = 0.8f;
        e->params.wash = 0.5f;
        e->params.drift = 0.5f;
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
    CloudEngine e;
    e.prepare (48000.0, 64);
    e.params = neutralParams();
    e.params.wash = 0.5f;
    auto l = noise (1000, 0.3f, 3), r = noise (1000, 0.3f, 4);
    e.process (l.data(), r.data(), 1000);
    for (float v : l)
        ASSERT_TRUE (std::isfinite (v));
    EXPECT_GT (rms (l.data() + 900, 100), 0.01);
}
