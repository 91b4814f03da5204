// The factory presets as VST3 preset files (.vstpreset), which VST3 hosts list for Quorl from
// their preset folders without opening its window: each, loaded into a fresh Quorl.vst3 through
// the host path, gives its preset's values and name; a damaged or foreign file changes nothing.

#include <gtest/gtest.h>

#include "params/ParameterTable.h"
#include "params/StateKeys.h"
#include "presets/PresetFiles.h"
#include "tests/host/HostTestSupport.h"
#include "tests/unit/PresetTestSupport.h"
#include "tools/hosting/QuorlHost.h"

#include <algorithm>
#include <cmath>

namespace
{
    const juce::File presetFolder (QUORL_VST3_PRESETS);

    using HostTest::loadQuorl;

    // The current preset's name as the plug-in keeps it (what its preset selector shows), from
    // the component state a host would save.
    juce::String presetNameIn (juce::AudioPluginInstance& instance)
    {
        const auto component = QuorlHost::vst3ComponentState (instance);
        const auto state = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
        return state != nullptr ? state->getStringAttribute (StateKeys::presetName) : juce::String ("(no state)");
    }

    std::vector<float> allValues (juce::AudioPluginInstance& instance)
    {
        std::vector<float> values;
        for (const auto& info : ParameterTable::table)
            values.push_back (QuorlHost::getParameter (instance, info.id));
        return values;
    }
}

TEST (Vst3PresetFiles, EachFactoryFileGivesItsPresetsThirteenValuesAndNameInAFreshInstance)
{
    PresetTest::TemporaryHome home;
    const auto& factory = PresetFiles::factoryPresets();

    auto files = presetFolder.findChildFiles (juce::File::findFiles, false, "*.vstpreset");
    ASSERT_EQ (files.size(), (int) factory.size()) << presetFolder.getFullPathName();

    for (const auto& preset : factory)
    {
        SCOPED_TRACE (preset.name);
        const auto file = presetFolder.getChildFile (juce::String (preset.name) + ".vstpreset");
        juce::MemoryBlock data;
        ASSERT_TRUE (file.loadFileAsData (data)) << file.getFullPathName();

        auto instance = loadQuorl();
        ASSERT_NE (instance, nullptr);
        ASSERT_TRUE (QuorlHost::applyVst3PresetFile (*instance, data));
        HostTest::runMessagesUntil ([&] {
            for (std::size_t i = 0; i < preset.values.size(); ++i)
                if (std::abs (QuorlHost::getParameter (*instance, ParameterTable::presetParameterIds[i]) - preset.values[i]) > 1.0e-4f)
                    return false;
            return true;
        });

        for (std::size_t i = 0; i < preset.values.size(); ++i)
            EXPECT_NEAR (QuorlHost::getParameter (*instance, ParameterTable::presetParameterIds[i]), preset.values[i], 1.0e-4f)
                << ParameterTable::presetParameterIds[i];
        EXPECT_EQ (QuorlHost::getParameter (*instance, ParameterTable::bypass), 0.0f);
        EXPECT_EQ (presetNameIn (*instance), preset.name);
    }
}

TEST (Vst3PresetFiles, ATruncatedOrForeignFileChangesNothing)
{
    PresetTest::TemporaryHome home;
    juce::MemoryBlock valid;
    ASSERT_TRUE (presetFolder.getChildFile ("Ghost Choir.vstpreset").loadFileAsData (valid));

    // Another plug-in's file: the same layout under another class identifier (the 32 hex digits
    // after the header's "VST3" and version).
    juce::MemoryBlock foreign (valid);
    static_cast<char*> (foreign.getData())[8] = static_cast<const char*> (valid.getData())[8] == 'A' ? 'B' : 'A';
    struct Case { const char* name; juce::MemoryBlock data; };
    const Case cases[] = {
        { "truncated in the state", juce::MemoryBlock (valid.getData(), valid.getSize() / 2) },
        { "truncated in the header", juce::MemoryBlock (valid.getData(), 20) },
        { "another plug-in's class", foreign },
        { "empty", juce::MemoryBlock() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto instance = loadQuorl();
        ASSERT_NE (instance, nullptr);
        juce::String error;
        ASSERT_TRUE (QuorlHost::setParameter (*instance, "qu_wash", 0.8f, error)) << error;
        PresetTest::runPendingMessages();
        const auto before = allValues (*instance);
        const auto nameBefore = presetNameIn (*instance);

        EXPECT_FALSE (QuorlHost::applyVst3PresetFile (*instance, c.data));
        PresetTest::runPendingMessages();
        EXPECT_EQ (allValues (*instance), before);
        EXPECT_EQ (presetNameIn (*instance), nameBefore);
    }
}
