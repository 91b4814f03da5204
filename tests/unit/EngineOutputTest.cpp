#include <gtest/gtest.h>

#include "EngineInspector.h"
#include "EngineTestHelpers.h"
#include "engine/OutputStage.h"

#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <string>

using namespace EngineTest;

namespace
{
    // The output stage alone at 48 kHz and unity gain, right after reset (so every smoother starts
    // at its target): `wet` on both channels, `dry` as the caller's input. Returns the left output.
    std::vector<float> outputStage (OutputStage& o, const std::vector<float>& wet, std::vector<float> dry,
                                    float tone, float wetMix = 1.0f)
    {
        o.prepare (48000.0);
        o.reset();
        auto right = dry;
        o.setControls ({ tone, wetMix, 0.0f, 1.0f });
        o.process (wet.data(), wet.data(), dry.data(), right.data(), (int) dry.size());
        return dry;
    }
}

TEST (EngineOutput, NeutralToneLeavesTheWetSignal)
{
    OutputStage o;
    const auto wet = noise (4800, 0.69f, 3);
    const auto out = outputStage (o, wet, std::vector<float> (4800, 0.3f), 0.5f);
    for (size_t i = 0; i < wet.size(); ++i)
        ASSERT_NEAR (out[i], wet[i], 1e-6f);
}

TEST (EngineOutput, TiltGainsBelowAndAbove800Hz)
{
    // The tilt is high * (x - lowpass) + low * lowpass around a one-pole low-pass at 800 Hz.
    // Its exact response at a frequency, for comparison with what comes out:
    auto response = [] (double freq, double low, double high)
    {
        const std::complex<double> z = std::polar (1.0, -2.0 * pi * freq / 48000.0);
        const double c = 1.0 - std::exp (-2.0 * pi * 800.0 / 48000.0);
        const std::complex<double> lp = c / (1.0 - (1.0 - c) * z);
        return std::abs (high * (1.0 - lp) + low * lp);
    };

    struct Case { float tone; double low; double high; };
    const double up = std::pow (2.0, 1.2), down = std::pow (2.0, -1.2);
    for (const auto c : { Case { 1.0f, down, up }, Case { 0.0f, up, down } })
    {
        OutputStage o;
        const int n = 48000;
        const std::vector<float> silence ((size_t) n, 0.0f);
        for (const double freq : { 20.0, 200.0, 3000.0, 16000.0 })
        {
            const auto in = sine (freq, 48000.0, n, 0.2f);
            const auto out = outputStage (o, in, silence, c.tone);
            EXPECT_FLOAT_EQ (inspect (o).smoothedLowGain(), (float) c.low);
            EXPECT_FLOAT_EQ (inspect (o).smoothedHighGain(), (float) c.high);
            const double gain = rms (out.data() + 4800, n - 4800) / rms (in.data() + 4800, n - 4800);
            EXPECT_NEAR (gain, response (freq, c.low, c.high), 0.01 * gain) << "tone " << c.tone << ", " << freq << " Hz";
        }
        // Far from the corner the gains are the two shelf factors.
        EXPECT_NEAR (response (20.0, c.low, c.high), c.low, 0.01 * c.low);
        EXPECT_NEAR (response (16000.0, c.low, c.high), c.high, 0.25 * c.high);
    }
}

TEST (EngineOutput, ClipperIsUnityToTheKneeAndStaysBelowOne)
{
    struct Case { float in; float out; };
    const float at1 = 0.7f + 0.29f * std::tanh (0.3f / 0.29f);
    for (const auto c : { Case { 0.5f, 0.5f }, Case { 0.7f, 0.7f }, Case { -0.7f, -0.7f }, Case { 1.0f, at1 },
                          Case { -1.0f, -at1 }, Case { 100.0f, 0.99f }, Case { -100.0f, -0.99f } })
    {
        OutputStage o;
        const auto out = outputStage (o, { 0.0f }, { c.in }, 0.5f, 0.0f);   // dry only: the clipper alone
        EXPECT_NEAR (out[0], c.out, 1e-6f) << c.in;
        EXPECT_LT (std::abs (out[0]), 0.99f + 1e-6f);
    }
}

TEST (EngineOutput, LevelMeterFollowsTheWetSignal)
{
    OutputStage o;
    o.prepare (48000.0);
    o.reset();
    std::vector<float> l (512), r (512);
    auto block = [&] (float wetValue)
    {
        const std::vector<float> wet (512, wetValue);
        o.setControls ({ 0.5f, 1.0f, 0.0f, 1.0f });
        o.process (wet.data(), wet.data(), l.data(), r.data(), 512);
        return o.getOutputLevel();
    };
    // A wet RMS of 0.4 or more reads full scale; the meter moves a quarter of the way per call.
    EXPECT_FLOAT_EQ (block (0.5f), 0.25f);
    EXPECT_FLOAT_EQ (block (0.5f), 0.4375f);
    for (int i = 0; i < 40; ++i)
        block (0.5f);
    EXPECT_NEAR (o.getOutputLevel(), 1.0f, 1e-4f);
    const float before = o.getOutputLevel();
    EXPECT_FLOAT_EQ (block (0.0f), 0.75f * before);
    EXPECT_NEAR (block (0.2f), 0.75f * 0.75f * before + 0.25f * 0.5f, 1e-6f);
    const float held = o.getOutputLevel();
    EXPECT_FLOAT_EQ (block (std::numeric_limits<float>::quiet_NaN()), 0.75f * held) << "a NaN reads as silence";
}

TEST (EngineOutput, EngineGainAndMixAreApplied)
{
    CloudEngine e;
    e.prepare (48000.0, 64);
    EngineParams p = neutralParams();
    p.wetMix = 0.0f;
    p.outputGainDb = -6.0f;
    e.setControls (p);
    std::vector<float> l (64, 0.5f), r (64, -0.25f);
    e.process (l.data(), r.data(), 64);   // first call: every smoother snaps
    const float g = powf (10.0f, -6.0f / 20.0f);
    EXPECT_NEAR (l[10], 0.5f * g, 1e-6f);
    EXPECT_NEAR (r[10], -0.25f * g, 1e-6f);
}

// The stage takes four samples at a time where a call has them and one at a time in the rest,
// working out the dry input's bound and the clipper's curve only for the lanes that need them: a
// call of any length gives the same bits as calls of one sample, with unusable and loud samples
// anywhere among the four, the controls moving or settled, and the right channel the left array.
TEST (EngineOutput, BlocksAndSingleSamplesGiveTheSameBits)
{
    constexpr int length = 3000;
    const float inf = std::numeric_limits<float>::infinity();
    const float odd[] = { std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1.0e30f, -2000.0f, 999.0f, 3.0f, -0.95f };
    std::mt19937 random (11);
    auto below = [] (std::mt19937& r, int n) { return (int) (r() % (unsigned) n); };
    const auto wetL = noise (length, 1.4f, 5), wetR = noise (length, 1.4f, 6);
    std::vector<float> dryL = noise (length, 0.6f, 7), dryR = noise (length, 0.6f, 8);
    for (int i = 0; i < length; i += 1 + below (random, 9))
        (below (random, 2) == 0 ? dryL : dryR)[(size_t) i] = odd[below (random, (int) std::size (odd))];

    for (const bool mono : { false, true })
        for (const bool moving : { false, true })
        {
            SCOPED_TRACE (std::string (mono ? "right is left" : "stereo") + (moving ? ", controls moving" : ", settled"));
            auto render = [&] (bool singleSamples)
            {
                OutputStage o;
                o.prepare (48000.0);
                o.reset();
                std::vector<float> l = dryL, r = mono ? dryL : dryR;
                float* const right = mono ? l.data() : r.data();
                std::mt19937 lengths (3);
                for (int n = 0; n < length;)
                {
                    // The controls change at the same sample whatever the calls' lengths.
                    const int end = n < length / 2 ? length / 2 : length;
                    const int count = singleSamples ? 1 : std::min (end - n, 1 + below (lengths, 70));
                    const bool secondHalf = moving && n >= length / 2;
                    o.setControls ({ secondHalf ? 0.9f : 0.3f, secondHalf ? 0.4f : 0.8f, 0.0f, secondHalf ? 2.5f : 1.0f });
                    o.process (wetL.data() + n, wetR.data() + n, l.data() + n, right + n, count);
                    n += count;
                }
                return std::make_pair (l, mono ? l : r);
            };
            const auto blocks = render (false), single = render (true);
            EXPECT_EQ (std::memcmp (blocks.first.data(), single.first.data(), sizeof (float) * length), 0);
            EXPECT_EQ (std::memcmp (blocks.second.data(), single.second.data(), sizeof (float) * length), 0);
            for (const float x : blocks.first)
                ASSERT_LT (std::fabs (x), 1.0f);
        }
}
