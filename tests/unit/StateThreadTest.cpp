#include <gtest/gtest.h>

#include "processor/QuorlAudioProcessor.h"
#include "support/MessageLoop.h"
#include "tests/unit/PresetTestSupport.h"
#include "tests/unit/ProcessorTestSupport.h"

#include <atomic>
#include <memory>
#include <thread>

namespace
{
    juce::MemoryBlock stateNamed (const juce::String& name, bool isFactory)
    {
        QuorlAudioProcessor source;
        source.presets.setCurrentPreset (name, isFactory);
        return ProcessorTest::stateOf (source);
    }
}

// A host restores state on its own thread while the editor's timer reads the current-preset
// record on the message thread: every read must see one of the stored records, whole.
TEST (StateThread, RestoresOnAHostThreadAgainstRecordReadsOnTheMessageThread)
{
    PresetTest::TemporaryHome home;
    QuorlAudioProcessor processor;

    // Long names, so a torn read of the text could not pass for the other one.
    const juce::String nameA = juce::String::repeatedString ("Alpha factory preset ", 8);
    const juce::String nameB = juce::String::repeatedString ("Beta user preset ", 8);
    const auto blockA = stateNamed (nameA, true);
    const auto blockB = stateNamed (nameB, false);

    std::atomic<bool> done { false };
    std::thread host ([&] {
        for (int i = 0; i < 400; ++i)
        {
            const auto& block = (i % 2 == 0) ? blockA : blockB;
            processor.setStateInformation (block.getData(), (int) block.getSize());
        }
        done = true;
    });

    int reads = 0, inconsistent = 0;
    while (! done.load() || reads < 1000)
    {
        const auto record = processor.presets.getCurrentPreset();
        const bool isInit = record.name == "Init" && record.isFactory;
        const bool isA = record.name == nameA && record.isFactory;
        const bool isB = record.name == nameB && ! record.isFactory;
        if (! (isInit || isA || isB))
            ++inconsistent;

        // What the editor's timer also reads every tick.
        (void) processor.presets.getCurrentPresetName();
        (void) processor.presets.getCurrentPresetIsFactory();
        (void) processor.presets.matchesPresetSnapshot();
        ++reads;
    }
    host.join();

    EXPECT_EQ (inconsistent, 0);
    EXPECT_EQ (processor.presets.getCurrentPresetName(), nameB);
    EXPECT_FALSE (processor.presets.getCurrentPresetIsFactory());
    PresetTest::runPendingMessages();
}

// Under an LV2 host the message thread is the plug-in's own: the host may create, restore and
// destroy instances on its thread while the snapshot rebuilds their restores posted run on the
// message thread. Each rebuild finishes before its processor goes, or finds it gone.
TEST (StateThread, ProcessorsDestroyedOnAHostThreadWhileTheirSnapshotsAreRebuilt)
{
    PresetTest::TemporaryHome home;
    QuorlAudioProcessor().presets.installFactoryPresets();
    const auto block = stateNamed ("Frozen Lake", true);   // a factory preset: the rebuild reads its file

    std::atomic<bool> done { false };
    std::thread host ([&] {
        for (int i = 0; i < 200; ++i)
        {
            auto processor = std::make_unique<QuorlAudioProcessor>();
            processor->setStateInformation (block.getData(), (int) block.getSize());
            for (int spin = 0; spin < i % 7; ++spin)
                std::this_thread::yield();
        }
        done = true;
    });

    int dispatched = 0;
    while (! done.load())
        if (juce::dispatchNextMessageOnSystemQueue (true))
            ++dispatched;
    host.join();
    PresetTest::runPendingMessages();
    EXPECT_GT (dispatched, 0) << "the message thread ran beside the host's";
}
