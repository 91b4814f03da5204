// The processor's block frame, driven directly: what a host cannot send (blocks longer than the
// prepared size, odd rates) and the real-time rule.

#include <gtest/gtest.h>

#include "params/ParameterTable.h"
#include "processor/QuorlAudioProcessor.h"
#include "tests/support/AllocationCounter.h"
#include "tests/unit/ProcessorTestSupport.h"

namespace
{
    using ProcessorTest::setValue;

    // The phase is taken from i + offset, so a caller that adds up the lengths of earlier blocks
    // gets one unbroken sine across them. Channel 1 runs at twice the frequency of channel 0,
    // which makes swapped or duplicated channels visible. The peak of 0.4 is well under the
    // clipper's knee at 0.8.
    void fillSignal (juce::AudioBuffer<float>& b, int offset)
    {
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (ch, i, 0.4f * std::sin (0.013f * (float) (i + offset) * (float) (ch + 1)));
    }

    // Works in place: the output replaces the samples in b, so a caller that needs the input
    // afterwards has to copy it first.
    void process (QuorlAudioProcessor& p, juce::AudioBuffer<float>& b)
    {
        juce::MidiBuffer midi;
        p.processBlock (b, midi);
    }
}

TEST (ProcessorParameters, HostValuesSnapToTheStepOfEachRange)
{
    QuorlAudioProcessor p;
    auto* gain = p.parameters.getParameter ("gain");
    auto* amount = p.parameters.getParameter ("qu_quorl");

    struct Case { juce::RangedAudioParameter* param; const char* id; float normalised, expected; };
    const Case cases[] = {
        { gain, "gain", 0.5f, -6.0f },
        { gain, "gain", 0.0f, -24.0f },
        { gain, "gain", 1.0f, 12.0f },
        { amount, "qu_quorl", 0.123456f, 0.1235f },
    };
    for (const auto& c : cases)
    {
        c.param->setValueNotifyingHost (c.normalised);
        EXPECT_NEAR (p.parameters.getRawParameterValue (c.id)->load(), c.expected, 1.0e-5f) << c.id << " " << c.normalised;
    }

    // Compares pointers: the bypass the host is offered has to be the very parameter held in the
    // tree, or the two could disagree.
    EXPECT_EQ (p.getBypassParameter(), p.parameters.getParameter ("bypass"));
    // The tail is never under 4 s and grows with the decay (the host test holds it against what
    // the output really does, and checks the endless tail while frozen).
    EXPECT_GE (p.getTailLengthSeconds(), 4.0);
    EXPECT_DOUBLE_EQ (CloudEngine::tailSeconds (0.0f, 0.0f, 0.0f), 4.0);
    // The two calls differ in the third argument alone, so the longer tail can come from nothing
    // else.
    EXPECT_LT (CloudEngine::tailSeconds (0.4f, 0.3f, 0.5f), CloudEngine::tailSeconds (0.4f, 0.3f, 1.0f));
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getProgramName (0), "Default");
}

TEST (ProcessorClipper, IsUnityToPointEightThenApproachesOne)
{
    const float in[] = { 0.0f, 0.5f, 0.8f, -0.8f, 1.0f, 2.0f, -1.0f, 100.0f };
    const float out[] = { 0.0f, 0.5f, 0.8f, -0.8f, 0.9523188f, 0.9999976f, -0.9523188f, 1.0f };
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR (QuorlAudioProcessor::softClip (in[i]), out[i], 1.0e-6f) << in[i];
    // About 0.9996 by the same curve, so a plain limit at 1 would fail here.
    EXPECT_LT (QuorlAudioProcessor::softClip (1.5f), 1.0f);
}

// A rate of zero and a block of 16 are replaced by 44100 and 64, while a larger block size is
// kept. NaN has its own case because ordinary comparisons with it are false, so a test such as
// "rate <= 0" would let it through.
TEST (ProcessorPrepare, FallsBackToUsableRateAndBlockSize)
{
    QuorlAudioProcessor p;
    p.prepareToPlay (0.0, 16);
    EXPECT_DOUBLE_EQ (p.getPreparedSampleRate(), 44100.0);
    EXPECT_EQ (p.getPreparedBlockSize(), 64);

    p.prepareToPlay (std::nan (""), 4096);
    EXPECT_DOUBLE_EQ (p.getPreparedSampleRate(), 44100.0);
    EXPECT_EQ (p.getPreparedBlockSize(), 4096);

    // At 44.1 kHz the bypass fade takes 220.5 samples: 220 steps are not enough, 221 are.
    setValue (p, "bypass", 1.0f);
    juce::AudioBuffer<float> b (2, 221);
    fillSignal (b, 0);
    juce::AudioBuffer<float> head (2, 220);
    head.copyFrom (0, 0, b, 0, 0, 220);
    head.copyFrom (1, 0, b, 1, 0, 220);
    // Bypass was switched on after prepareToPlay, so it fades instead of starting at its target.
    // After 220 of 220.5 steps the mix is still just short of 1.
    process (p, head);
    EXPECT_LT (p.getBypassMix(), 1.0f);
    juce::AudioBuffer<float> one (2, 1);
    process (p, one);
    // Exact equality on purpose: the last step would overshoot 1 and has to stop on it.
    EXPECT_EQ (p.getBypassMix(), 1.0f);
}

TEST (ProcessorLayouts, DisabledOrMismatchedBusesAreRefused)
{
    // A VST3 host expresses a disabled bus by deactivating it, never by asking: check here.
    QuorlAudioProcessor p;
    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool accepted; };
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },       { Set::stereo(), Set::stereo(), true },
        { Set::disabled(), Set::stereo(), false }, { Set::stereo(), Set::disabled(), false },
        { Set::disabled(), Set::disabled(), false }, { Set::mono(), Set::stereo(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
    };
    for (const auto& c : cases)
    {
        // JUCE compares the number of buses before it asks the processor, so each side gets one
        // entry even when that bus is disabled.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

// prepareToPlay is deliberately not called. The comparison is exact, so even a gain of 1 with
// rounding would show.
TEST (ProcessorBlocks, UnpreparedProcessorLeavesTheBufferAlone)
{
    QuorlAudioProcessor p;
    juce::AudioBuffer<float> b (2, 100);
    fillSignal (b, 0);
    juce::AudioBuffer<float> copy (b);
    process (p, b);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (b.getSample (1, i), copy.getSample (1, i));
}

TEST (ProcessorBlocks, LongHostBlockEqualsTheSameAudioInPreparedSizedBlocks)
{
    // Amount 0 starts no grains, so the engine draws no random numbers and two instances
    // fed the same audio must agree sample for sample, whatever the block partition.
    QuorlAudioProcessor whole, pieces;
    // Both values are set before prepareToPlay, so neither instance starts with a ramp. A mix of
    // 0.7 keeps dry and wet signal in the output, and a difference in either one shows.
    for (auto* p : { &whole, &pieces })
    {
        setValue (*p, "qu_quorl", 0.0f);
        setValue (*p, "mix", 0.7f);
        p->prepareToPlay (48000.0, 512);
    }

    juce::AudioBuffer<float> a (2, 3000);
    fillSignal (a, 0);
    juce::AudioBuffer<float> b (a);

    process (whole, a);
    // 3000 samples make five pieces of 512 and a last one of 440. Each view points into b's own
    // memory, so the processed pieces end up side by side in b.
    for (int start = 0; start < 3000; start += 512)
    {
        const int n = juce::jmin (512, 3000 - start);
        juce::AudioBuffer<float> view (b.getArrayOfWritePointers(), 2, start, n);
        process (pieces, view);
    }

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 3000; ++i)
            ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << "channel " << ch << " sample " << i;
}

TEST (ProcessorBlocks, MixAndGainFollowersSettleExactlyOnTheirTargets)
{
    // Changed after prepare, so the followers ramp from mix 1 / 0 dB. Once settled, the fully
    // dry signal at +12 dB must be exactly 0.1 x 3.9810719.
    QuorlAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    setValue (p, "mix", 0.0f);
    setValue (p, "gain", 12.0f);

    juce::AudioBuffer<float> b (2, 512);
    // 40 blocks of 512 are 20480 samples, about 0.43 s at 48 kHz, for the followers to settle. The
    // input is written again each time because the previous output has replaced it.
    for (int block = 0; block < 40; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (b.getWritePointer (ch), 0.1f, 512);
        process (p, b);
    }
    EXPECT_NEAR (b.getSample (0, 511), 0.3981072f, 1.0e-7f);

    // Bit for bit what a processor prepared at these settings (followers snapped) gives.
    QuorlAudioProcessor snapped;
    setValue (snapped, "mix", 0.0f);
    setValue (snapped, "gain", 12.0f);
    snapped.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> reference (2, 512);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (reference.getWritePointer (ch), 0.1f, 512);
    process (snapped, reference);
    // A follower that only creeps towards its target could pass the tolerance above but not this
    // comparison.
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (b.getSample (0, i), reference.getSample (0, i)) << i;
}

// The 700 samples exceed twice the prepared 256, so splitting long blocks is covered for one
// channel too. Setting the values before prepareToPlay lets the very first sample be checked at
// full gain.
TEST (ProcessorBlocks, MonoBufferIsProcessedInPlaceOnChannelZero)
{
    QuorlAudioProcessor p;
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (p.setBusesLayout (mono));
    setValue (p, "mix", 0.0f);
    setValue (p, "gain", 12.0f);
    p.prepareToPlay (48000.0, 256);

    juce::AudioBuffer<float> b (1, 700);
    juce::FloatVectorOperations::fill (b.getWritePointer (0), 0.1f, 700);
    process (p, b);
    for (int i = 0; i < 700; ++i)
        ASSERT_NEAR (b.getSample (0, i), 0.3981072f, 1.0e-6f);
}

// Covers mono and stereo, with blocks from a single sample to 1500, nearly three times the
// prepared size. Each channel count gets a new processor, since the layout has to be set before
// prepareToPlay.
TEST (ProcessorRealtime, ProcessBlockNeverAllocates)
{
    for (int channels : { 1, 2 })
    {
        QuorlAudioProcessor p;
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        ASSERT_TRUE (p.setBusesLayout (layout));
        p.prepareToPlay (48000.0, 512);

        int offset = 0;
        // Off, on, off makes the bypass fade run in both directions inside the counted calls.
        for (bool bypass : { false, true, false })
        {
            setValue (p, "bypass", bypass ? 1.0f : 0.0f);
            for (int n : { 1, 64, 480, 512, 1500, 17 })
            {
                juce::AudioBuffer<float> b (channels, n);
                fillSignal (b, offset);
                offset += n;
                juce::MidiBuffer midi;
                // Created after the buffer, the signal and the MIDI buffer, so that their own
                // allocations are not counted against processBlock.
                AllocationCounter::ScopedCount count;
                p.processBlock (b, midi);
                EXPECT_EQ (count.allocations(), 0u) << channels << " ch, block " << n << ", bypass " << bypass;
            }
        }
    }
}
