// Replays the inputs kept by the fuzz targets (tests/fuzz/regressions and seeds) in the ordinary
// test run, so they are checked in every build, sanitizer builds included.

#include <gtest/gtest.h>

#include "presets/PresetFiles.h"
#include "processor/QuorlAudioProcessor.h"
#include "tests/unit/PresetTestSupport.h"
#include "tests/unit/ProcessorTestSupport.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace
{
    juce::Array<juce::File> keptInputs (const juce::String& kind)
    {
        const auto fuzz = juce::File (QUORL_SOURCE_DIR).getChildFile ("tests/fuzz");
        juce::Array<juce::File> files;
        for (const auto* folder : { "regressions", "seeds" })
            files.addArray (fuzz.getChildFile (folder).getChildFile (kind).findChildFiles (juce::File::findFiles, false, "*"));
        return files;
    }

    using ProcessorTest::stateOf;
}

TEST (StateFuzzRegressions, KeptStateBlocksRestoreOrChangeNothing)
{
    PresetTest::TemporaryHome home;
    QuorlAudioProcessor processor;
    processor.presets.installFactoryPresets();

    const auto inputs = keptInputs ("state");
    EXPECT_FALSE (inputs.isEmpty());
    for (const auto& input : inputs)
    {
        juce::MemoryBlock data;
        ASSERT_TRUE (input.loadFileAsData (data));
        const auto before = stateOf (processor);
        processor.setStateInformation (data.getData(), (int) data.getSize());
        PresetTest::runPendingMessages();

        // Kept inputs are mostly damaged blocks, which the framework's own unpacking cannot be
        // trusted with: tell ours from others by the marker and the element name alone (the name
        // anywhere, since the parser takes "< QuorlState" or "<<!-- -->QuorlState" as the tag).
        const auto* begin = static_cast<const char*> (data.getData());
        const auto* end = begin + data.getSize();
        const std::string_view tag ("QuorlState");
        const bool marked = data.getSize() > 8 && std::memcmp (begin, "VC2!", 4) == 0;
        if (! marked || std::search (begin + 8, end, tag.begin(), tag.end()) == end)
        {
            EXPECT_EQ (stateOf (processor), before) << input.getFileName();
        }
        EXPECT_GE (processor.uiScale.load(), 0.6f) << input.getFileName();
        EXPECT_LE (processor.uiScale.load(), 1.3f) << input.getFileName();
        EXPECT_TRUE (processor.presets.getCurrentPresetName().isNotEmpty()) << input.getFileName();
    }
}

TEST (StateFuzzRegressions, KeptPresetFilesLoadOrChangeNothing)
{
    PresetTest::TemporaryHome home;
    QuorlAudioProcessor processor;

    const auto inputs = keptInputs ("preset");
    EXPECT_FALSE (inputs.isEmpty());
    for (const auto& input : inputs)
    {
        // Work on a copy: the kept input itself must never be at risk.
        const auto file = home.folder.getChildFile ("input.xml");
        ASSERT_TRUE (input.copyFileTo (file));
        const auto before = stateOf (processor);
        if (processor.presets.loadPreset (file, false))
            EXPECT_TRUE (processor.presets.matchesPresetSnapshot()) << input.getFileName();
        else
            EXPECT_EQ (stateOf (processor), before) << input.getFileName();
    }
}
