// Quorl.lv2's state restored the way an LV2 host restores it (through JUCE's LV2 hosting and lilv):
// a damaged value is dropped, and a restored state sounds at once unless audio plays through it.

#include <gtest/gtest.h>

#include "tests/host/RestoreTestSupport.h"
#include "tests/support/TemporaryHome.h"
#include "tools/hosting/QuorlHost.h"


using namespace RestoreTest;

namespace
{
    // These tests load the built LV2 bundle in-process, produce a state from one plug-in instance
    // and restore it into another. stateWith sets values, plays a silent block and reads the state
    // back; withQuorlBlock opens the block inside that state to damage or inspect it. Failures
    // inside the helpers don't end a test: they come back as a null instance or an empty block,
    // which callers must check before going on.
    std::unique_ptr<juce::AudioPluginInstance> loadLv2()
    {
        juce::PluginDescription description;
        juce::String error;
        auto instance = QuorlHost::loadLv2 (QuorlHost::builtLv2Bundle(), rate, block, description, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    // An LV2 host keeps the plug-in's state as Turtle, Quorl's own block base64 encoded in it under
    // its state key; this applies `change` to that block.
    juce::MemoryBlock withQuorlBlock (const juce::MemoryBlock& hostState, const std::function<bool (juce::MemoryBlock&)>& change)
    {
        auto text = hostState.toString();
        const juce::String key = juce::String (QuorlHost::lv2Uri()) + ":StateString> \"";
        // When the key is absent indexOf gives -1, so start becomes key.length() - 1, and the test
        // below catches it. A key found at index 0 gives exactly key.length(), which passes.
        const int start = text.indexOf (key) + key.length(), end = text.indexOfChar (start, '"');
        if (start < key.length() || end < 0)
            return {};
        juce::MemoryBlock quorl;
        // An empty result covers undecodable base64 and a `change` that returns false, so a caller
        // needs to check only the size.
        if (! quorl.fromBase64Encoding (text.substring (start, end)) || ! change (quorl))
            return {};
        text = text.replaceSection (start, end - start, quorl.toBase64Encoding());
        return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    juce::MemoryBlock stateWith (const std::pair<const char*, float>* values, std::size_t count)
    {
        auto p = loadLv2();
        if (p == nullptr)
            return {};
        p->prepareToPlay (rate, block);
        for (std::size_t i = 0; i < count; ++i)
            HostTest::setOrFail (*p, values[i].first, values[i].second);
        auto silence = HostTest::constant (2, block, 0.0f);
        HostTest::process (*p, silence);   // the values reach the plug-in with the next block
        juce::MemoryBlock state;
        p->getStateInformation (state);
        return state;
    }
}

TEST (Lv2State, AValueThatIsNotANumberKeepsItsDefault)
{
    // Declared first so that it is destroyed last, after every plug-in instance the test loads.
    TestSupport::TemporaryHome home;
    const auto state = stateWith (stored, std::size (stored));
    ASSERT_GT (state.getSize(), 0u);

    for (const auto& damaged : damagedValues)
    {
        SCOPED_TRACE (std::string (damaged.id) + " = " + damaged.text);
        // The edit is made on a copy, so each round damages the same intact state and carries
        // exactly one bad value.
        const auto data = withQuorlBlock (state, [&] (juce::MemoryBlock& b) { return damage (b, damaged.id, damaged.text); });
        ASSERT_GT (data.getSize(), 0u);

        auto target = loadLv2();
        ASSERT_NE (target, nullptr);
        target->prepareToPlay (rate, block);
        target->setStateInformation (data.getData(), (int) data.getSize());
        TestSupport::runPendingMessages();
        expectDamagedValueDropped (*target, damaged);

        // The state it gives back is whole again.
        juce::MemoryBlock saved;
        target->getStateInformation (saved);
        // Here the callback only inspects: it returns false on a bad number, which makes the
        // result empty. The quote in "inf\"" limits the match to text that ends in inf, so a
        // longer word containing it doesn't count.
        EXPECT_TRUE (withQuorlBlock (saved, [] (juce::MemoryBlock& b) {
                         const auto text = b.toString();
                         return ! text.containsIgnoreCase ("nan") && ! text.containsIgnoreCase ("inf\"") && ! text.contains ("e99");
                     }).getSize() > 0);
    }
}

TEST (Lv2State, AutomationThatIsNotANumberLeavesTheSoundAsItWas)
{
    TestSupport::TemporaryHome home;
    auto p = loadLv2();
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (rate, block);
    const auto state = stateWith (dryAtMinus6, std::size (dryAtMinus6));
    p->setStateInformation (state.getData(), (int) state.getSize());

    expectNotANumberAutomationDropped (*p);
}

TEST (Lv2State, ARestoredStateSoundsAtOnceUnlessAudioPlaysThroughThePlugIn)
{
    TestSupport::TemporaryHome home;
    const auto state = stateWith (dryAtMinus6, std::size (dryAtMinus6));
    ASSERT_GT (state.getSize(), 0u);

    for (const auto& moment : moments)
    {
        SCOPED_TRACE (moment.name);
        // A new instance for each moment, so values restored in one round can't make the next one
        // pass.
        auto p = loadLv2();
        ASSERT_NE (p, nullptr);
        p->prepareToPlay (rate, block);
        // The restore is passed as a callback because the helper, not this loop, decides when it
        // runs.
        expectRestoredWhen (*p, moment, [&] { p->setStateInformation (state.getData(), (int) state.getSize()); });
    }
}
