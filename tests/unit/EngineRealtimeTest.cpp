#include <gtest/gtest.h>

#include "EngineInspector.h"

#include "EngineTestHelpers.h"
#include "processor/QuorlAudioProcessor.h"
#include "tests/support/BufferChecks.h"
#include "tests/unit/ProcessorTestSupport.h"
#include "../support/AllocationCounter.h"

#include <algorithm>
#include <limits>

using namespace EngineTest;

namespace
{
    using ProcessorTest::setValue;

    using TestSupport::allFinite;

    void fillNoise (juce::AudioBuffer<float>& b, juce::Random& r)
    {
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (ch, i, 0.5f * (2.0f * r.nextFloat() - 1.0f));
    }
}

TEST (EngineRealtime, ProcessAllocatesNothingWhateverTheControls)
{
    QuorlAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    juce::Random r (42);

    struct Settings { float amount, pitch, blur, wash, decay, shimmer, drift, depth, tone, freeze; };
    const Settings settings[] = {
        { 0.5f, 0.0f, 0.4f, 0.3f, 0.5f, 0.0f, 0.2f, 0.5f, 0.5f, 0.0f },
        { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f },
        { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f },   // freeze on
        { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f },   // freeze off again
        { 0.8f, 0.5f, 0.7f, 0.9f, 0.9f, 0.6f, 0.5f, 0.3f, 0.7f, 1.0f },
    };

    std::size_t allocations = 0;
    for (const auto& s : settings)
    {
        setValue (p, "qu_quorl", s.amount);
        setValue (p, "qu_pitch", s.pitch);
        setValue (p, "qu_blur", s.blur);
        setValue (p, "qu_wash", s.wash);
        setValue (p, "qu_decay", s.decay);
        setValue (p, "qu_shimmer", s.shimmer);
        setValue (p, "qu_drift", s.drift);
        setValue (p, "qu_depth", s.depth);
        setValue (p, "qu_tone", s.tone);
        setValue (p, "qu_freeze", s.freeze);
        for (int block = 0; block < 60; ++block)   // enough to fill the grain pool
        {
            fillNoise (buffer, r);
            AllocationCounter::ScopedCount count;
            p.processBlock (buffer, midi);
            allocations += count.allocations();
        }
        EXPECT_TRUE (allFinite (buffer));
    }
    EXPECT_EQ (allocations, 0u);

    // The engine on its own, with a mono (shared) array and odd lengths.
    CloudEngine e;
    e.prepare (44100.0, 300);
    std::vector<float> mono (300);
    EngineParams params;
    AllocationCounter::ScopedCount count;
    for (int i = 0; i < 200; ++i)
    {
        params.freeze = (i / 50) % 2 == 1;
        params.amount = (float) (i % 7) / 6.0f;
        e.setControls (params);
        e.process (mono.data(), mono.data(), 1 + (i * 37) % 300);
    }
    EXPECT_EQ (count.allocations(), 0u);
}

TEST (EngineRealtime, NonFiniteInputDoesNotPoisonLaterBlocks)
{
    struct Case { const char* name; float bad; };
    for (const auto c : { Case { "NaN", std::numeric_limits<float>::quiet_NaN() },
                          Case { "+inf", std::numeric_limits<float>::infinity() },
                          Case { "-inf", -std::numeric_limits<float>::infinity() } })
    {
        QuorlAudioProcessor p;
        p.prepareToPlay (48000.0, 512);
        setValue (p, "qu_quorl", 1.0f);
        setValue (p, "qu_blur", 1.0f);
        setValue (p, "qu_wash", 0.5f);
        setValue (p, "mix", 1.0f);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        juce::Random r (7);

        for (int block = 0; block < 20; ++block)
        {
            fillNoise (buffer, r);
            p.processBlock (buffer, midi);
        }

        fillNoise (buffer, r);
        buffer.setSample (0, 100, c.bad);
        buffer.setSample (1, 300, c.bad);
        p.processBlock (buffer, midi);   // this block may pass the bad sample on through the dry share

        // Two seconds on: the capture has been replayed and the blur lines recirculated.
        for (int block = 0; block < 200; ++block)
        {
            fillNoise (buffer, r);
            p.processBlock (buffer, midi);
            ASSERT_TRUE (allFinite (buffer)) << c.name << ", block " << block;
        }
        EXPECT_GT (buffer.getRMSLevel (0, 0, 512), 0.01f) << c.name << ": still processing";
        EXPECT_TRUE (std::isfinite (p.displayLevel.load()));
        EXPECT_TRUE (inspect (p.getEngine()).washTank().smoothersReady()) << c.name << ": the tank never saw it";
    }
}

TEST (EngineRealtime, AbsurdlyLargeSamplesDieAwayLikeLoudOnes)
{
    // One sample into silence at the settings the processor starts with. A huge finite sample
    // (one bad value from a host, a file or a plug-in before us) is held in the capture and goes
    // round the blur lines; nothing bounded it, so 1e30 kept the output at full scale for
    // seconds. Two seconds on it must be no louder than a +24 dBFS impulse half a second on.
    const auto peakAfter = [] (float impulse, double from, double to)
    {
        CloudEngine e;
        e.prepare (48000.0, 512);
        e.setSeed (5);
        EngineParams params;
        params.wetMix = 1.0f;   // as the processor runs it
        params.outputGainDb = 0.0f;
        e.setControls (params);
        std::vector<float> l (4 * 48000, 0.0f), r (l.size(), 0.0f);
        l[100] = r[100] = impulse;
        run (e, l, r);
        float peak = 0.0f;
        for (int i = 100 + (int) (from * 48000); i < 100 + (int) (to * 48000); ++i)
            peak = std::max ({ peak, std::abs (l[(size_t) i]), std::abs (r[(size_t) i]) });
        return peak;
    };

    const float loudLater = peakAfter (16.0f, 0.5, 1.0);
    ASSERT_GT (loudLater, 0.001f);   // the loud impulse's tail is still there to compare with

    struct Case { const char* name; float impulse; };
    for (const auto c : { Case { "1.0", 1.0f }, Case { "+24 dBFS", 16.0f }, Case { "1e30", 1e30f },
                          Case { "-1e30", -1e30f }, Case { "FLT_MAX", std::numeric_limits<float>::max() },
                          Case { "-FLT_MAX", std::numeric_limits<float>::lowest() } })
    {
        const float later = peakAfter (c.impulse, 2.0, 3.9);
        EXPECT_LE (later, loudLater) << c.name;
        EXPECT_LT (later, 0.1f) << c.name;
    }
}
