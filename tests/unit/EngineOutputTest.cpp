#include <gtest/gtest.h>

#include "EngineTestHelpers.h"

#include <complex>

using namespace EngineTest;

namespace
{
    // Runs the output stage alone: `wet` in `work` on both channels, `dry` as the caller's input.
    std::vector<float> outputStage (CloudEngine& e, const std::vector<float>& wet, std::vector<float> dry,
                                    float tone, float wetMix = 1.0f)
    {
        e = CloudEngine();
        e.prepare (48000.0, (int) wet.size());
        e.params = neutralParams();
        e.params.tone = tone;
        e.params.wetMix = wetMix;
        e.wetMixSmoothed = wetMix;
        e.gainSmoothed = 1.0f;
        std::copy (wet.begin(), wet.end(), e.work.getWritePointer (0));
        std::copy (wet.begin(), wet.end(), e.work.getWritePointer (1));
        auto right = dry;
        e.processOutput (dry.data(), right.data(), (int) dry.size(), 1.0f);
        return dry;
    }
}

TEST (EngineOutput, NeutralToneLeavesTheWetSignal)
{
    CloudEngine e;
    const auto wet = noise (4800, 0.69f, 3);
    const auto out = outputStage (e, wet, std::vector<float> (4800, 0.3f), 0.5f);
    for (size_t i = 0; i < wet.size(); ++i)
        ASSERT_NEAR (out[i], wet[i], 1e-6f);
}

TEST (EngineOutput, TiltGainsBelowAndAbove800Hz)
{
    // The tilt is high * (x - lowpass) + low * lowpass around a one-pole low-pass at 800 Hz.
    // Its exact response at a frequency, for comparison with what comes out:
    auto response = [] (const CloudEngine& e, double freq, double low, double high)
    {
        const std::complex<double> z = std::polar (1.0, -2.0 * pi * freq / 48000.0);
        const double c = e.tiltCoef;
        const std::complex<double> lp = c / (1.0 - (1.0 - c) * z);
        return std::abs (high * (1.0 - lp) + low * lp);
    };

    struct Case { float tone; double low; double high; };
    const double up = std::pow (2.0, 1.2), down = std::pow (2.0, -1.2);
    for (const auto c : { Case { 1.0f, down, up }, Case { 0.0f, up, down } })
    {
        CloudEngine e;
        const int n = 48000;
        const std::vector<float> silence ((size_t) n, 0.0f);
        for (const double freq : { 20.0, 200.0, 3000.0, 16000.0 })
        {
            const auto in = sine (freq, 48000.0, n, 0.2f);
            const auto out = outputStage (e, in, silence, c.tone);
            EXPECT_FLOAT_EQ (e.lowGainSmoothed, (float) c.low);
            EXPECT_FLOAT_EQ (e.highGainSmoothed, (float) c.high);
            const double gain = rms (out.data() + 4800, n - 4800) / rms (in.data() + 4800, n - 4800);
            EXPECT_NEAR (gain, response (e, freq, c.low, c.high), 0.01 * gain) << "tone " << c.tone << ", " << freq << " Hz";
        }
        // Far from the corner the gains are the two shelf factors.
        EXPECT_NEAR (response (e, 20.0, c.low, c.high), c.low, 0.01 * c.low);
        EXPECT_NEAR (response (e, 16000.0, c.low, c.high), c.high, 0.25 * c.high);
    }
}

TEST (EngineOutput, ClipperIsUnityToTheKneeAndStaysBelowOne)
{
    struct Case { float in; float out; };
    const float at1 = 0.7f + 0.29f * std::tanh (0.3f / 0.29f);
    for (const auto c : { Case { 0.5f, 0.5f }, Case { 0.7f, 0.7f }, Case { -0.7f, -0.7f }, Case { 1.0f, at1 },
                          Case { -1.0f, -at1 }, Case { 100.0f, 0.99f }, Case { -100.0f, -0.99f } })
    {
        CloudEngine e;
        const auto out = outputStage (e, { 0.0f }, { c.in }, 0.5f, 0.0f);   // dry only: the clipper alone
        EXPECT_NEAR (out[0], c.out, 1e-6f) << c.in;
        EXPECT_LT (std::abs (out[0]), 0.99f + 1e-6f);
    }
}

TEST (EngineOutput, LevelMeterFollowsTheWetSignal)
{
    CloudEngine e;
    e.prepare (48000.0, 512);
    e.params = neutralParams();
    std::vector<float> l (512), r (512);
    auto block = [&] (float wetValue)
    {
        std::fill (e.work.getWritePointer (0), e.work.getWritePointer (0) + 512, wetValue);
        std::fill (e.work.getWritePointer (1), e.work.getWritePointer (1) + 512, wetValue);
        e.processOutput (l.data(), r.data(), 512, 1.0f);
        return e.outputLevel;
    };
    // A wet RMS of 0.4 or more reads full scale; the meter moves a quarter of the way per call.
    EXPECT_FLOAT_EQ (block (0.5f), 0.25f);
    EXPECT_FLOAT_EQ (block (0.5f), 0.4375f);
    for (int i = 0; i < 40; ++i)
        block (0.5f);
    EXPECT_NEAR (e.outputLevel, 1.0f, 1e-4f);
    const float before = e.outputLevel;
    EXPECT_FLOAT_EQ (block (0.0f), 0.75f * before);
    EXPECT_NEAR (block (0.2f), 0.75f * 0.75f * before + 0.25f * 0.5f, 1e-6f);
}

TEST (EngineOutput, EngineGainAndMixAreApplied)
{
    CloudEngine e;
    e.prepare (48000.0, 64);
    e.params = neutralParams();
    e.params.wetMix = 0.0f;
    e.params.outputGainDb = -6.0f;
    std::vector<float> l (64, 0.5f), r (64, -0.25f);
    e.process (l.data(), r.data(), 64);   // first call: every smoother snaps
    const float g = powf (10.0f, -6.0f / 20.0f);
    EXPECT_NEAR (l[10], 0.5f * g, 1e-6f);
    EXPECT_NEAR (r[10], -0.25f * g, 1e-6f);
}
