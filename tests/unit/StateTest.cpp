/*
 * Checks that a processor's saved state comes back complete, and that a block which cannot be used
 * leaves the processor exactly as it was. Blocks are built either from parsed XML or from raw
 * bytes in the same layout, handed over as a host would do it, and judged by comparing whole state
 * blocks before and after. Parameters, preset record and scale change during the restore itself.
 * The reference values of the preset follow later, through a message, so tests that look at them
 * must run the pending messages first.
 */
#include <gtest/gtest.h>

#include "params/ParameterTable.h"
#include "processor/QuorlAudioProcessor.h"
#include "support/OutsideText.h"
#include "tests/unit/PresetTestSupport.h"
#include "tests/unit/ProcessorTestSupport.h"

#include <cmath>
#include <cstring>
#include <map>
#include <string>

namespace
{
    using ProcessorTest::setValue;
    using ProcessorTest::stateOf;
    using ProcessorTest::valueOf;

    // On return the parameters, preset record and scale are in place, but the preset snapshot is
    // not: that needs runPendingMessages.
    void restore (QuorlAudioProcessor& p, const juce::MemoryBlock& block)
    {
        p.setStateInformation (block.getData(), (int) block.getSize());
    }

    // Text that does not parse gives an empty block, and restoring that changes nothing. A test
    // for broken text must therefore use wrapRaw, or it would pass without reaching the case it
    // means to check.
    juce::MemoryBlock pack (const juce::String& xmlText)
    {
        const auto xml = juce::parseXML (xmlText);
        juce::MemoryBlock block;
        if (xml != nullptr)
            juce::AudioProcessor::copyXmlToBinary (*xml, block);
        return block;
    }

    // The block layout (marker, length, text, zero byte) around bytes that need not be valid.
    juce::MemoryBlock wrapRaw (const char* text)
    {
        // Measured up to the first zero byte. The stored length leaves out the closing zero,
        // although the append below copies it: "<a/>" is stored as length 4 in a block of 4 + 4 +
        // 5 = 13 bytes.
        const auto size = std::strlen (text);
        juce::MemoryBlock block ("VC2!", 4);
        const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) size);
        block.append (&length, 4);
        block.append (text, size + 1);
        return block;
    }

    // A "QuorlState" with the given root attributes and qu_wash at 0.9.
    juce::MemoryBlock stateWith (const juce::String& rootAttributes)
    {
        // The wash value acts as a marker: finding 0.9 afterwards proves that the parameters were
        // restored along with the root attributes.
        return pack ("<QuorlState " + rootAttributes + "><PARAM id=\"qu_wash\" value=\"0.9\"/></QuorlState>");
    }

    // The order of the members matters: home is constructed before the processor and destroyed
    // after it, so the temporary home exists for the processor's whole life.
    class StateFixture : public ::testing::Test
    {
    protected:
        // Runs before the members are destroyed, so rebuilds still queued for the processor find
        // it alive and do not leak into the next test.
        void TearDown() override { PresetTest::runPendingMessages(); }

        PresetTest::TemporaryHome home;
        QuorlAudioProcessor processor;
    };
}

TEST_F (StateFixture, TheBlockIsPackedXmlThatLeavesTheLiveTreeAlone)
{
    processor.presets.setCurrentPreset ("Ghost Choir", false);
    processor.uiScale = 0.8f;

    const auto block = stateOf (processor);
    ASSERT_GT (block.getSize(), 9u);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes, 4), "VC2!");
    // The length field is little-endian on any machine. The 9 bytes around the text are four of
    // marker, four of length and the closing zero.
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    EXPECT_EQ ((size_t) length + 9, block.getSize());
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("QuorlState"));
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "Ghost Choir");
    EXPECT_EQ (xml->getStringAttribute ("presetIsFactory"), "0");
    // Needs a tolerance because 0.8f widened to double is about 0.80000001, not 0.8.
    EXPECT_NEAR (xml->getDoubleAttribute ("uiScale"), 0.8, 1e-6);
    // One child for each of the thirteen parameters.
    EXPECT_EQ (xml->getNumChildElements(), 13);

    // Scale and preset name belong to the saved block only. If saving wrote them into the live
    // tree, these properties would be found here.
    EXPECT_FALSE (processor.parameters.state.hasProperty ("uiScale"));
    EXPECT_FALSE (processor.parameters.state.hasProperty ("presetName"));
    EXPECT_EQ (stateOf (processor), block);
}

TEST_F (StateFixture, ARoundTripRestoresAllThirteenValuesTheRecordAndTheScale)
{
    // Apart from the two switches at 1, all values differ, so a value restored to the wrong
    // parameter is noticed.
    std::map<juce::String, float> stored {
        { "qu_quorl", 0.11f }, { "qu_pitch", 0.22f }, { "qu_blur", 0.33f }, { "qu_wash", 0.44f },
        { "qu_decay", 0.55f }, { "qu_shimmer", 0.66f }, { "qu_depth", 0.77f }, { "qu_tone", 0.88f },
        { "qu_drift", 0.99f }, { "qu_freeze", 1.0f }, { "mix", 0.123f }, { "gain", -7.5f }, { "bypass", 1.0f },
    };
    for (const auto& [id, value] : stored)
        setValue (processor, id, value);
    processor.presets.setCurrentPreset ("My Own", false);
    processor.uiScale = 1.25f;
    const auto block = stateOf (processor);

    QuorlAudioProcessor fresh;
    restore (fresh, block);
    // Compared with what the first processor really holds, not with the table above, because
    // setting a value may snap it to the step of its range.
    for (const auto& info : ParameterTable::table)
        EXPECT_EQ (valueOf (fresh, info.id), valueOf (processor, info.id)) << info.id;
    EXPECT_FLOAT_EQ (valueOf (fresh, "gain"), -7.5f);
    EXPECT_EQ (valueOf (fresh, "bypass"), 1.0f);
    EXPECT_EQ (fresh.presets.getCurrentPresetName(), "My Own");
    EXPECT_FALSE (fresh.presets.getCurrentPresetIsFactory());
    EXPECT_EQ (fresh.uiScale.load(), 1.25f);
    // Saving the restored processor gives the same bytes, which also covers anything in the block
    // that the checks above do not name.
    EXPECT_EQ (stateOf (fresh), block);
}

TEST_F (StateFixture, MissingPropertiesTakeTheirDefaultsAndTheScaleIsClamped)
{
    // An empty name counts as missing and gives "Init", and a missing factory flag means true. A
    // missing scale gives 1.0, but one that is present and unreadable, such as "abc" or "nan",
    // ends at the lower limit of 0.6. The limits 0.6 and 1.3 themselves are kept.
    struct Case { const char* attributes; const char* name; bool isFactory; float scale; };
    const Case cases[] {
        { "",                                                   "Init",   true,  1.0f },
        { "presetName=\"\" presetIsFactory=\"0\" uiScale=\"2.0\"", "Init",  false, 1.3f },
        { "presetName=\"Mine\" uiScale=\"0.5\"",               "Mine",   true,  0.6f },
        { "presetName=\"A\" presetIsFactory=\"1\" uiScale=\"abc\"", "A",   true,  0.6f },
        { "presetName=\"B\" presetIsFactory=\"0\" uiScale=\"nan\"", "B",   false, 0.6f },
        { "presetName=\"C\" uiScale=\"1.3\"",                    "C",      true,  1.3f },
        { "presetName=\"D\" uiScale=\"0.6\"",                    "D",      true,  0.6f },
    };

    for (const auto& c : cases)
    {
        // No case expects "Before" or 0.9, so a field that the restore forgets to write cannot
        // pass with a leftover from the case before.
        processor.presets.setCurrentPreset ("Before", false);
        processor.uiScale = 0.9f;
        restore (processor, stateWith (c.attributes));
        EXPECT_EQ (processor.presets.getCurrentPresetName(), c.name) << c.attributes;
        EXPECT_EQ (processor.presets.getCurrentPresetIsFactory(), c.isFactory) << c.attributes;
        EXPECT_EQ (processor.uiScale.load(), c.scale) << c.attributes;
        EXPECT_FLOAT_EQ (valueOf (processor, "qu_wash"), 0.9f);
    }
}

TEST_F (StateFixture, ForeignDamagedOrOddBlocksChangeNothing)
{
    // These values differ from what the blocks below carry (qu_blur 0, other names), so even a
    // partly applied block alters the state.
    setValue (processor, "qu_blur", 0.61f);
    setValue (processor, "bypass", 1.0f);
    processor.presets.setCurrentPreset ("Kept", false);
    processor.uiScale = 1.1f;
    const auto before = stateOf (processor);

    const auto valid = stateWith ("presetName=\"Other\"");
    std::vector<std::pair<const char*, juce::MemoryBlock>> blocks;
    blocks.emplace_back ("empty", juce::MemoryBlock());
    // Announces five bytes of text but ends right after the length field.
    blocks.emplace_back ("marker only", juce::MemoryBlock ("VC2!\x05\0\0\0", 8));
    // The rest of the block stays valid, so the marker alone has to cause the refusal.
    blocks.emplace_back ("other marker", [&] { auto b = valid; static_cast<char*> (b.getData())[3] = '?'; return b; }());
    blocks.emplace_back ("foreign tag", pack ("<OtherPlugin presetName=\"x\"><PARAM id=\"qu_blur\" value=\"0\"/></OtherPlugin>"));
    blocks.emplace_back ("our tag in other case", pack ("<quorlSTATE presetName=\"x\"><PARAM id=\"qu_blur\" value=\"0\"/></quorlSTATE>"));
    blocks.emplace_back ("truncated", juce::MemoryBlock (valid.getData(), valid.getSize() / 2));
    // Overwrites the length at offset 4 with the largest signed 32-bit value and cuts 20 bytes off
    // the end. Trusting the field would mean reading far past the data.
    blocks.emplace_back ("length beyond the data", [&] {
        auto b = valid;
        const juce::uint32 huge = 0x7fffffff;
        b.copyFrom (&huge, 4, 4);
        b.setSize (b.getSize() - 20);
        return b; }());
    // Here the length is right: 0x10 is 16, the size of "this is not xml!". The refusal has to
    // come from the text itself.
    blocks.emplace_back ("not xml", [] { juce::MemoryBlock b; b.append ("VC2!\x10\0\0\0this is not xml!", 24); return b; }());
    blocks.emplace_back ("huge junk", juce::MemoryBlock (4 * 1024 * 1024, true));
    blocks.emplace_back ("text that is not UTF-8", wrapRaw ("<QuorlState presetName=\"\xf7\xf7\"/>\xf7"));
    // JUCE's parser loops forever on this one.
    blocks.emplace_back ("instruction inside an element", wrapRaw ("<QuorlState presetName=\"X\"><?pi?>text</QuorlState>"));
    // The 13 bytes are the text without its closing zero.
    blocks.emplace_back ("plain xml without the wrapping", juce::MemoryBlock ("<QuorlState/>", 13));

    for (const auto& [label, block] : blocks)
    {
        restore (processor, block);
        EXPECT_EQ (stateOf (processor), before) << label;
    }
    // Pointer and size are checked separately: null with a positive size, then valid data with a
    // negative size.
    processor.setStateInformation (nullptr, 100);
    processor.setStateInformation (valid.getData(), -5);
    EXPECT_EQ (stateOf (processor), before);
    EXPECT_EQ (processor.presets.getCurrentPresetName(), "Kept");
    EXPECT_EQ (processor.uiScale.load(), 1.1f);
}

TEST_F (StateFixture, DeepLongOrCrowdedBlocksAreRefusedQuicklyAndChangeNothing)
{
    auto repeated = [] (const std::string& piece, int times) {
        std::string s;
        for (int i = 0; i < times; ++i)
            s += piece;
        return s;
    };
    // The qu_blur element comes before the nesting, so a reader that applied values before meeting
    // the excess depth would change 0.61 to 0.
    auto nestedIn = [&] (int levels) {   // levels below a QuorlState root
        return "<QuorlState presetName=\"Deep\"><PARAM id=\"qu_blur\" value=\"0\"/>" + repeated ("<a>", levels)
               + repeated ("</a>", levels) + "</QuorlState>";
    };

    setValue (processor, "qu_blur", 0.61f);
    processor.presets.setCurrentPreset ("Kept", false);
    processor.uiScale = 1.1f;
    const auto before = stateOf (processor);

    // The inputs break different bounds. Nesting is refused from 20 levels up, closed or not. The
    // 300 siblings are only one level below the root, so depth cannot be what stops them. The
    // attribute of 100000 characters is twice the name that is accepted further down.
    const std::pair<const char*, std::string> refused[] = {
        { "nested 20 deep", nestedIn (20) },
        { "nested 1000 deep", nestedIn (1000) },
        { "nested 40000 deep", nestedIn (40000) },
        { "90 kB of unclosed nesting", "<QuorlState presetName=\"Deep\">" + repeated ("<a>", 30000) },
        { "60 kB of unclosed nesting", "<QuorlState presetName=\"Deep\">" + repeated ("<a>", 20000) },
        { "many siblings", "<QuorlState presetName=\"Many\">" + repeated ("<PARAM id=\"qu_blur\" value=\"0\"/>", 300) + "</QuorlState>" },
        { "a huge attribute", "<QuorlState presetName=\"" + std::string (100000, 'x') + "\"/>" },
    };
    for (const auto& [label, text] : refused)
    {
        // The 90 kB block used to overflow the parser's stack, a little less took over 20 s;
        // refusing it takes well under a millisecond, so this bound is only a backstop.
        const auto start = juce::Time::getMillisecondCounterHiRes();
        restore (processor, wrapRaw (text.c_str()));
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 2000.0) << label;
        EXPECT_EQ (stateOf (processor), before) << label;
    }
    EXPECT_EQ (processor.presets.getCurrentPresetName(), "Kept");

    // Within the bounds: a stray nesting down to the deepest level allowed, and a long name.
    const int maxXmlDepthBelowRoot = OutsideText::maxXmlDepth - 1;
    // The root counts as the first level, hence one less than the maximum below it. Together with
    // the refusals above this pins the bound from both sides.
    restore (processor, wrapRaw (nestedIn (maxXmlDepthBelowRoot).c_str()));
    EXPECT_EQ (processor.presets.getCurrentPresetName(), "Deep");
    // The change from 0.61 to 0 shows that the block was really applied and not just its name.
    EXPECT_EQ (valueOf (processor, "qu_blur"), 0.0f);

    const juce::String longName = juce::String::repeatedString ("n", 50000);
    restore (processor, stateWith ("presetName=\"" + longName + "\""));
    EXPECT_EQ (processor.presets.getCurrentPresetName(), longName);
    EXPECT_FLOAT_EQ (valueOf (processor, "qu_wash"), 0.9f);
}

TEST_F (StateFixture, TheSnapshotIsRebuiltFromThePresetFileOnTheMessageThread)
{
    // Writes the factory files first: without an "Init" file the rebuild would take the restored
    // values as reference, and the first check would fail.
    processor.presets.installFactoryPresets();

    // Stored as "Init" but with a value the factory "Init" file does not have: edited.
    setValue (processor, "qu_wash", 0.7f);
    restore (processor, stateOf (processor));
    PresetTest::runPendingMessages();
    EXPECT_FALSE (processor.presets.matchesPresetSnapshot());
    // getPresetValue gives the reference from the file, 0.3, while the live parameter stays at the
    // restored 0.7. That gap is what marks the preset as edited.
    EXPECT_FLOAT_EQ (processor.presets.getPresetValue ("qu_wash"), 0.3f);

    // A name with no file in either folder: the restored values become the reference.
    restore (processor, stateWith ("presetName=\"Nowhere\" presetIsFactory=\"0\""));
    PresetTest::runPendingMessages();
    EXPECT_TRUE (processor.presets.matchesPresetSnapshot());
    EXPECT_FLOAT_EQ (processor.presets.getPresetValue ("qu_wash"), 0.9f);

    // A user file is found when the factory folder has none of that name.
    setValue (processor, "qu_depth", 0.2f);
    // The file keeps depth 0.2 and the block taken below carries 0.6, so the reference shows which
    // of the two it was built from.
    ASSERT_TRUE (processor.presets.saveUserPreset ("Mine").existsAsFile());
    setValue (processor, "qu_depth", 0.6f);
    restore (processor, stateOf (processor));
    PresetTest::runPendingMessages();
    EXPECT_FALSE (processor.presets.matchesPresetSnapshot());
    EXPECT_FLOAT_EQ (processor.presets.getPresetValue ("qu_depth"), 0.2f);
}

// Uses no fixture because one processor has to die in the middle of the test, between posting its
// rebuild and the message loop running it.
TEST (StateLifetime, ARebuildPostedForAProcessorThatIsGoneDoesNothing)
{
    PresetTest::TemporaryHome home;
    QuorlAudioProcessor survivor;
    const auto block = stateWith ("presetName=\"Nowhere\"");   // wash 0.9, no such preset file

    {
        auto gone = std::make_unique<QuorlAudioProcessor>();
        gone->setStateInformation (block.getData(), (int) block.getSize());
    }
    // Posted after the other rebuild, so the message left by the destroyed processor must not keep
    // this one from running.
    survivor.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FALSE (survivor.presets.matchesPresetSnapshot());   // still the defaults' reference

    // Both queued rebuilds run: the one for the destroyed processor must do nothing (under
    // AddressSanitizer a call into it would be reported); the survivor takes its restored values.
    PresetTest::runPendingMessages();
    EXPECT_TRUE (survivor.presets.matchesPresetSnapshot());
    EXPECT_FLOAT_EQ (survivor.presets.getPresetValue ("qu_wash"), 0.9f);
}

TEST_F (StateFixture, AStateRestoredBypassedWhileNothingSoundsPassesTheInputFromItsFirstSample)
{
    // A project saved with Quorl bypassed and reopened: no 5 ms of reverb before the bypass.
    processor.prepareToPlay (48000.0, 512);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    // One silent block with bypass off, so that the processor is already running, with nothing
    // sounding, when the state arrives.
    processor.processBlock (silence, midi);

    restore (processor, pack ("<QuorlState><PARAM id=\"bypass\" value=\"1\"/></QuorlState>"));
    juce::AudioBuffer<float> buffer (2, 512);
    for (int i = 0; i < 512; ++i)
        for (int ch = 0; ch < 2; ++ch)
            buffer.setSample (ch, i, 0.3f * std::sin (0.05f * (float) i));
    // processBlock overwrites the buffer, so the input is copied first.
    const juce::AudioBuffer<float> input (buffer);
    processor.processBlock (buffer, midi);
    // A 5 ms fade would cover the first 240 samples at 48 kHz, all inside this block, and the
    // exact comparison from sample 0 would catch it.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), input.getSample (ch, i)) << "channel " << ch << ", sample " << i;
}
