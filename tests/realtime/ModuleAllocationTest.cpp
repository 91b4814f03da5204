// Heap traffic on the audio thread, counted in the built Quorl.vst3 as a host drives it: the
// VST3 wrapper, the processor and the engine together, which a test calling processBlock on
// the processor directly cannot see.

#include <gtest/gtest.h>

#include "params/ParameterTable.h"
#include "tests/host/HostTestSupport.h"
#include "tests/realtime/ExportedAllocationCounter.h"
#include "tools/hosting/QuorlHost.h"

namespace
{
    struct Case
    {
        int channels;
        int preparedBlock;
        std::vector<int> blockSizes;   // host blocks cycled through, each at most preparedBlock
    };
}

TEST (ModuleAllocation, TheLoadedModuleResolvesItsAllocationsToTheCounter)
{
    juce::String error;
    auto plugin = QuorlHost::load (QuorlHost::builtBundle(), 48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;
    ASSERT_TRUE (ExportedAllocationCounter::watchModule ("Quorl.so"));

    // Writing the state builds an XML tree inside the module: those allocations must be seen,
    // or a zero count below would prove nothing.
    ExportedAllocationCounter::ScopedCount count;
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    EXPECT_GT (count.counted().moduleAllocations, 0u);
    EXPECT_GT (count.counted().loadedCodeReleases, 0u);
}

TEST (ModuleAllocation, ProcessingThroughTheHostPathAllocatesNothing)
{
    const Case cases[] = {
        { 2, 512, { 512, 512, 1, 64, 511, 300 } },
        { 1, 512, { 512, 17, 256, 512 } },
        { 2, 64, { 64, 33, 1 } },
        { 2, 2048, { 2048, 1024, 777 } },
        { 1, 1024, { 1024, 5, 1000 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.channels) + " ch, prepared " + juce::String (c.preparedBlock));

        juce::String error;
        auto plugin = QuorlHost::load (QuorlHost::builtBundle(), 48000.0, c.preparedBlock, error);
        ASSERT_NE (plugin, nullptr) << error;

        const auto set = c.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        ASSERT_TRUE (plugin->setBusesLayout (layout));

        // The heaviest settings, so every stage runs.
        for (const auto* id : { ParameterTable::amount, ParameterTable::pitch, ParameterTable::blur, ParameterTable::wash,
                                ParameterTable::decay, ParameterTable::shimmer, ParameterTable::drift })
            HostTest::setOrFail (*plugin, id, 1.0f);
        plugin->prepareToPlay (48000.0, c.preparedBlock);

        juce::AudioBuffer<float> buffer (c.channels, c.preparedBlock);
        juce::MidiBuffer midi;
        juce::Random random (7);
        ExportedAllocationCounter::Counts total;

        // Bypass off, a change of freeze and of a knob on the way (the host hands them over
        // inside the process call), bypass on (the crossfade, then untouched blocks), off again.
        const std::vector<std::pair<const char*, float>> changes {
            { nullptr, 0.0f },
            { ParameterTable::freeze, 1.0f },
            { ParameterTable::tone, 0.2f },
            { ParameterTable::freeze, 0.0f },
            { ParameterTable::bypass, 1.0f },
            { nullptr, 0.0f },
            { ParameterTable::bypass, 0.0f },
            { ParameterTable::gain, -6.0f },
        };

        int blockIndex = 0;
        for (const auto& [id, value] : changes)
        {
            if (id != nullptr)
                HostTest::setOrFail (*plugin, id, value);

            for (int repeat = 0; repeat < 12; ++repeat)
            {
                const int n = c.blockSizes[(size_t) (blockIndex++ % (int) c.blockSizes.size())];
                buffer.setSize (c.channels, n, false, false, true);
                for (int ch = 0; ch < c.channels; ++ch)
                    for (int i = 0; i < n; ++i)
                        buffer.setSample (ch, i, random.nextFloat() - 0.5f);

                ExportedAllocationCounter::ScopedCount count;
                plugin->processBlock (buffer, midi);
                const auto counted = count.counted();
                total.loadedCodeAllocations += counted.loadedCodeAllocations;
                total.loadedCodeReleases += counted.loadedCodeReleases;
            }
        }

        // JUCE's host side sizes its own channel list on the first block; only what the module
        // and the runtimes on its behalf do counts here.
        EXPECT_EQ (total.loadedCodeAllocations, 0u);
        EXPECT_EQ (total.loadedCodeReleases, 0u);
        plugin->releaseResources();
    }
}
