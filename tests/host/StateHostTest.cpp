// The plug-in's state saved and restored through Quorl.vst3 the way a VST3 host does it.

#include <gtest/gtest.h>

#include "params/ParameterTable.h"
#include "presets/PresetFiles.h"
#include "tests/host/RestoreTestSupport.h"
#include "tests/support/HostedState.h"
#include "tests/support/StateBlock.h"
#include "tests/unit/PresetTestSupport.h"
#include "tools/hosting/QuorlHost.h"

#include <functional>
#include <map>

namespace
{
    using HostTest::loadQuorl;

    // Delivers queued parameter changes to the plug-in's processor, as a host's next block does.
    void runOneBlock (juce::AudioProcessor& p)
    {
        // Preparing here lets callers pass an instance fresh from loadQuorl. The 64 silent samples
        // stay within the 512 announced, and what they sound like does not matter: the block is
        // there to carry the parameter changes.
        p.prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
    }

    // An instance holding these values in its state, as a host would save it.
    template <typename Values>
    std::unique_ptr<juce::AudioPluginInstance> instanceWith (const Values& values)
    {
        auto instance = loadQuorl();
        if (instance != nullptr)
        {
            for (const auto& [id, value] : values)
                HostTest::setOrFail (*instance, id, value);
            // The block has to run before the caller reads the state: until then the values set
            // above are only queued for the processor, and the saved state could miss them.
            runOneBlock (*instance);
        }
        return instance;
    }

    using TestSupport::quorlStateInside;
}

TEST (StateHost, StateSavedFromOneInstanceRestoresIntoAFreshOne)
{
    // Declared ahead of the instances, so it is destroyed after them and the temporary home lasts
    // as long as they do.
    PresetTest::TemporaryHome home;

    auto first = loadQuorl();
    ASSERT_NE (first, nullptr);

    // Give the first instance a preset record and scale, as a restored project would.
    {
        // This state holds attributes and no parameter values. It goes in before the parameters
        // are set below, so restoring it cannot undo them.
        juce::XmlElement state ("QuorlState");
        state.setAttribute ("presetName", "Ghost Choir");
        state.setAttribute ("presetIsFactory", "0");
        state.setAttribute ("uiScale", 1.2);
        juce::MemoryBlock quorlBlock;
        juce::AudioProcessor::copyXmlToBinary (state, quorlBlock);
        // The hosted instance takes the host's own state format, so the plug-in's block is wrapped
        // as the component part of one before it is handed over.
        const auto hostBlock = QuorlHost::vst3HostStateWith (quorlBlock);
        first->setStateInformation (hostBlock.getData(), (int) hostBlock.getSize());
    }

    // Values are in each parameter's own range (gain in dB), not 0 to 1. Apart from freeze and
    // bypass, both 1, no two are equal, so two parameters swapped on the way through the state
    // would show.
    const std::map<juce::String, float> stored {
        { "qu_quorl", 0.1f }, { "qu_pitch", 0.2f }, { "qu_blur", 0.3f }, { "qu_wash", 0.45f },
        { "qu_decay", 0.55f }, { "qu_shimmer", 0.65f }, { "qu_depth", 0.75f }, { "qu_tone", 0.85f },
        { "qu_drift", 0.95f }, { "qu_freeze", 1.0f }, { "mix", 0.25f }, { "gain", -6.0f }, { "bypass", 1.0f },
    };
    for (const auto& [id, value] : stored)
    {
        juce::String error;
        ASSERT_TRUE (QuorlHost::setParameter (*first, id, value, error)) << error;
    }
    runOneBlock (*first);

    juce::MemoryBlock saved;
    first->getStateInformation (saved);
    // The first instance is gone before the second loads, so the values can reach the second only
    // through the saved block.
    first.reset();

    auto second = loadQuorl();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    // Messages posted by the restore are handled before the host's view of the parameters is read.
    PresetTest::runPendingMessages();

    for (const auto& [id, value] : stored)
        EXPECT_NEAR (QuorlHost::getParameter (*second, id), value, 1.0e-4f) << id;

    // The preset name and UI scale are not parameters, so the host cannot read them directly.
    // Saving again from the second instance and decoding that block shows whether they came
    // through.
    juce::MemoryBlock reread;
    second->getStateInformation (reread);
    const auto state = quorlStateInside (reread);
    ASSERT_NE (state, nullptr);
    EXPECT_TRUE (state->hasTagName ("QuorlState"));
    EXPECT_EQ (state->getStringAttribute ("presetName"), "Ghost Choir");
    EXPECT_EQ (state->getStringAttribute ("presetIsFactory"), "0");
    EXPECT_NEAR (state->getDoubleAttribute ("uiScale"), 1.2, 1.0e-6);
    auto* gain = state->getChildByAttribute ("id", "gain");
    ASSERT_NE (gain, nullptr);
    EXPECT_NEAR (gain->getDoubleAttribute ("value"), -6.0, 1.0e-4);
}

TEST (StateHost, AfterARestoreTheHostReadsExactlyTheStoredValues)
{
    // Before the restore, each parameter is left at a raw value that differs from the stored
    // one but snaps to it (a switch at 0.16 is still "off"); the host must read back the stored
    // value itself, not the raw one it set earlier.
    PresetTest::TemporaryHome home;

    auto source = loadQuorl();
    ASSERT_NE (source, nullptr);
    juce::MemoryBlock saved;
    source->getStateInformation (saved);   // every parameter at its default
    source.reset();

    // rawOffset is added to the normalised 0 to 1 value, not to the value in dB. The rows are
    // matched to the plug-in's parameters by index, so they must follow its parameter order; a new
    // parameter needs a row at its own place.
    struct Case { const char* id; float rawOffset; };
    const Case cases[] = {
        { ParameterTable::amount, 0.00004f },  { ParameterTable::pitch, 0.00003f }, { ParameterTable::blur, -0.00004f },
        { ParameterTable::wash, 0.00002f },   { ParameterTable::decay, -0.00003f }, { ParameterTable::shimmer, 0.00004f },
        { ParameterTable::depth, 0.00003f },  { ParameterTable::tone, -0.00002f },  { ParameterTable::drift, 0.00004f },
        { ParameterTable::freeze, 0.16f },    { ParameterTable::mix, -0.00004f },  { ParameterTable::gain, 0.001f },
        { ParameterTable::bypass, 0.3f },
    };

    auto target = loadQuorl();
    ASSERT_NE (target, nullptr);
    const auto& params = target->getParameters();
    // A fatal check, because the loops below index cases by parameter number.
    ASSERT_EQ (params.size(), (int) std::size (cases));

    std::vector<float> stored;
    for (int i = 0; i < params.size(); ++i)
    {
        // The target is as fresh as the source was when saved, so the values noted here are the
        // defaults that the saved state holds.
        stored.push_back (params[i]->getValue());
        params[i]->setValueNotifyingHost (stored.back() + cases[i].rawOffset);
    }
    runOneBlock (*target);
    // Guards the test itself: had a raw value been snapped on the way in, the final comparison
    // would pass even if the restore did nothing.
    for (int i = 0; i < params.size(); ++i)
        ASSERT_NE (params[i]->getValue(), stored[(size_t) i]) << cases[i].id << ": the raw value did not reach the host";

    target->setStateInformation (saved.getData(), (int) saved.getSize());
    PresetTest::runPendingMessages();

    // Compared exactly on purpose. The 1.0e-4 tolerance used elsewhere would accept a leftover
    // offset such as 0.00004 and hide the very difference this test looks for.
    for (int i = 0; i < params.size(); ++i)
        EXPECT_EQ (params[i]->getValue(), stored[(size_t) i]) << cases[i].id;
}

TEST (StateHost, AForeignComponentStateChangesNothing)
{
    PresetTest::TemporaryHome home;
    auto instance = loadQuorl();
    ASSERT_NE (instance, nullptr);

    juce::String error;
    ASSERT_TRUE (QuorlHost::setParameter (*instance, "qu_wash", 0.8f, error)) << error;
    runOneBlock (*instance);

    juce::MemoryBlock before;
    instance->getStateInformation (before);

    juce::XmlElement foreign ("SomeOtherPlugin");
    foreign.setAttribute ("presetName", "Nope");
    juce::MemoryBlock foreignBlock;
    juce::AudioProcessor::copyXmlToBinary (foreign, foreignBlock);
    // Three ways to be foreign: well-formed XML with another root tag, eleven bytes that begin
    // with the marker JUCE puts before binary XML but hold no XML, and nothing at all. Each is
    // wrapped in a proper host state, so it is the component part that has to be turned down.
    for (const auto& component : { foreignBlock, juce::MemoryBlock ("VC2!garbage", 11), juce::MemoryBlock() })
    {
        const auto hostBlock = QuorlHost::vst3HostStateWith (component);
        instance->setStateInformation (hostBlock.getData(), (int) hostBlock.getSize());
        PresetTest::runPendingMessages();
    }

    juce::MemoryBlock after;
    instance->getStateInformation (after);
    const auto stateBefore = quorlStateInside (before);
    const auto stateAfter = quorlStateInside (after);
    ASSERT_NE (stateBefore, nullptr);
    ASSERT_NE (stateAfter, nullptr);
    // The decoded XML is compared rather than the raw blocks. Passing false means that the order
    // of attributes counts too, so this is close to a comparison of the text.
    EXPECT_TRUE (stateAfter->isEquivalentTo (stateBefore.get(), false));
    EXPECT_NEAR (QuorlHost::getParameter (*instance, "qu_wash"), 0.8f, 1.0e-4f);
}

TEST (StateHost, AValueThatIsNotANumberKeepsItsDefaultThroughTheStateAndAPresetFile)
{
    // A damaged project (the component state) or preset file: the value is dropped, the rest of
    // the state holds, the plug-in sounds, and the state it saves again is whole.
    PresetTest::TemporaryHome home;
    using namespace RestoreTest;

    const auto source = instanceWith (stored);

    struct Path
    {
        // restore returns whether the data was accepted. Setting the component state reports
        // nothing, so its lambda returns true and the checks after it have to show the result.
        const char* name;
        juce::MemoryBlock data;
        std::function<bool (juce::AudioPluginInstance&, const juce::MemoryBlock&)> restore;
    };
    const Path paths[] = {
        { "component state", QuorlHost::vst3ComponentState (*source),
          [] (auto& p, const auto& data) { QuorlHost::setVst3ComponentState (p, data); return true; } },
        { "preset file", QuorlHost::vst3PresetFile (*source),
          [] (auto& p, const auto& data) { return QuorlHost::applyVst3PresetFile (p, data); } },
    };

    for (const auto& path : paths)
        for (const auto& damaged : damagedValues)
        {
            SCOPED_TRACE (std::string (path.name) + ", " + damaged.id + " = " + damaged.text);
            // A copy for each case, so that the damage does not add up: every run has exactly one
            // bad value among the stored ones.
            auto data = path.data;
            // The edit keeps the size. For mix, 0.25 becomes -inf, which just fits; for gain, -6.0
            // becomes nan, with the closing quote moved up and one space after it. A failure here
            // means the test data no longer fits, not that the plug-in misbehaved.
            ASSERT_TRUE (damage (data, damaged.id, damaged.text));

            auto target = loadQuorl();
            ASSERT_NE (target, nullptr);
            // Must come before the checks, since expectDamagedValueDropped plays blocks without
            // preparing the plug-in itself.
            target->prepareToPlay (rate, block);
            ASSERT_TRUE (path.restore (*target, data));
            PresetTest::runPendingMessages();
            expectDamagedValueDropped (*target, damaged);

            // The helper compared the values the host reads; this looks at what the plug-in
            // writes, where a bad value kept in the state would pass on to the next project.
            const auto saved = quorlStateInside (TestSupport::stateOf (*target));
            ASSERT_NE (saved, nullptr);
            auto* param = saved->getChildByAttribute ("id", damaged.id);
            ASSERT_NE (param, nullptr);
            EXPECT_EQ (param->getDoubleAttribute ("value"), (double) defaultOf (damaged.id));
        }
}

TEST (StateHost, AutomationThatIsNotANumberLeavesTheSoundAsItWas)
{
    // A host's automation gives the output gain a NaN: it must not silence the plug-in.
    PresetTest::TemporaryHome home;
    using namespace RestoreTest;
    // The instance that supplies the state is a temporary, destroyed at the end of this statement;
    // only its block is kept.
    const auto state = QuorlHost::vst3ComponentState (*instanceWith (dryAtMinus6));
    auto p = loadQuorl();
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (rate, block);
    QuorlHost::setVst3ComponentState (*p, state);
    // At mix 0 and -6 dB the sine's peak of 0.25 should leave at about 0.125. The helper checks
    // that level with no automation first, then after a NaN for gain and again after one for mix.
    // A NaN sample fails the comparison too, as it is near no number.
    expectNotANumberAutomationDropped (*p);
}

TEST (StateHost, ARestoredStateSoundsAtOnceUnlessAudioPlaysThroughThePlugIn)
{
    PresetTest::TemporaryHome home;
    using namespace RestoreTest;
    const auto state = QuorlHost::vst3ComponentState (*instanceWith (dryAtMinus6));

    for (const auto& moment : moments)
    {
        SCOPED_TRACE (moment.name);
        // A new instance for each moment, because the outcome depends on what has been played
        // through it so far.
        auto p = loadQuorl();
        ASSERT_NE (p, nullptr);
        p->prepareToPlay (rate, block);
        // The restore is passed as a function because it must happen in the middle: the helper
        // first plays the moment's blocks, for example 20 of sine and 2 of silence, and only then
        // calls it.
        expectRestoredWhen (*p, moment, [&] { QuorlHost::setVst3ComponentState (*p, state); });
    }
}

// ---------------------------------------------------------------------------------------------
// The render tool's --preset and --preset-file, which apply a preset through the hosted
// plug-in's parameters as the plug-in itself does.

namespace
{
    struct ToolResult
    {
        // Stays -1 when the tool cannot be started, so a check for success fails then. A check for
        // failure would pass, which is why the failure test also looks for the message in the
        // output.
        int exitCode = -1;
        juce::String output;
    };

    ToolResult runRenderTool (juce::StringArray args)
    {
        args.insert (0, QUORL_RENDER_TOOL);
        args.add ("--quiet");
        juce::ChildProcess tool;
        ToolResult result;
        if (! tool.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return result;
        // Reads until the tool closes its output, and so comes before the wait: a tool blocked on
        // a full pipe would not exit.
        result.output = tool.readAllProcessOutput();
        tool.waitForProcessToFinish (60000);
        result.exitCode = (int) tool.getExitCode();
        return result;
    }

    juce::MemoryBlock contentOf (const juce::File& f)
    {
        // A file that cannot be read gives an empty block, with no error.
        juce::MemoryBlock block;
        f.loadFileAsData (block);
        return block;
    }

    // A preset at mix 0 makes the render deterministic (the dry signal times the output gain),
    // so two renders can be compared sample for sample.
    juce::File writePreset (const juce::File& file, const juce::String& name, const juce::String& params)
    {
        // The folder may not exist yet, as with the user preset folder in a new home. The name and
        // params go into the XML unescaped, so callers must pass text that is valid there.
        file.getParentDirectory().createDirectory();
        file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorlState presetName=\"" + name + "\">"
                              + params + "</QuorlState>");
        return file;
    }
}

TEST (RenderPreset, PresetsApplyLikeTheirValuesSetByHandAndSetOptionsComeAfter)
{
    PresetTest::TemporaryHome home;
    const auto dir = home.folder.getChildFile ("renders");
    dir.createDirectory();
    const juce::String common = "--rate 8000";
    auto render = [&] (const juce::String& options, const juce::String& name) {
        // Splitting keeps a quoted part together but leaves its quotes on, and no shell removes
        // them. So --preset "My Quiet" becomes two arguments, the second unquoted below to My
        // Quiet. The output path is added after the split and needs no quotes.
        auto args = juce::StringArray::fromTokens (common + " " + options, true);
        for (auto& a : args)
            a = a.unquoted();
        args.add (dir.getChildFile (name).getFullPathName());
        const auto result = runRenderTool (args);
        // Not a fatal check, because those can only be used in functions returning void and this
        // lambda returns the rendered bytes.
        EXPECT_EQ (result.exitCode, 0) << options << "\n" << result.output;
        return contentOf (dir.getChildFile (name));
    };

    // Bypass in the file must be ignored: applied, it would pass the input through at 0 dB.
    const auto quiet = writePreset (home.folder.getChildFile ("Quiet.xml"), "Quiet",
                                    "<PARAM id=\"mix\" value=\"0\"/><PARAM id=\"gain\" value=\"-12\"/>"
                                    "<PARAM id=\"bypass\" value=\"1\"/>");
    const auto byHand = render ("--set mix=0 --set gain=-12", "by-hand.wav");
    // Without this, two renders that wrote no file would compare equal as empty blocks and the
    // checks below would prove nothing.
    ASSERT_GT (byHand.getSize(), 1000u);
    EXPECT_EQ (render ("--preset-file \"" + quiet.getFullPathName() + "\"", "file.wav"), byHand);
    // Shows that the comparison can fail: a gain 6 dB higher must give different bytes.
    EXPECT_NE (render ("--set mix=0 --set gain=-6", "louder.wav"), byHand);
    // The preset gives -12 and the option -6; a match with the render at -6 shows that the option
    // wins.
    EXPECT_EQ (render ("--preset-file \"" + quiet.getFullPathName() + "\" --set gain=-6", "override.wav"),
               render ("--set mix=0 --set gain=-6", "by-hand-6.wav"));

    // Out-of-range values are clamped as the plug-in clamps them.
    const auto wild = writePreset (home.folder.getChildFile ("Wild.xml"), "Wild",
                                   "<PARAM id=\"mix\" value=\"-3\"/><PARAM id=\"gain\" value=\"-99\"/>");
    // Mix -3 ends up at 0 and gain -99 at -24, the same as those limits set by hand.
    EXPECT_EQ (render ("--preset-file \"" + wild.getFullPathName() + "\"", "wild.wav"),
               render ("--set mix=0 --set gain=-24", "by-hand-24.wav"));

    // By name: a user preset in the plug-in's own folder; the factory presets get installed.
    writePreset (PresetFiles::userFolder().getChildFile ("My Quiet.xml"),
                 "My Quiet", "<PARAM id=\"mix\" value=\"0\"/><PARAM id=\"gain\" value=\"-12\"/>");
    // The tool is a separate process, so finding this preset also shows that it looks in the same
    // temporary home as the test.
    EXPECT_EQ (render ("--preset \"My Quiet\"", "by-name.wav"), byHand);
    const auto presets = PresetFiles::rootFolder();
    EXPECT_EQ (presets.getChildFile ("Factory").findChildFiles (juce::File::findFiles, false, "*.xml").size(), 12);
    EXPECT_TRUE (presets.getChildFile (".factory-v1").existsAsFile());
    // At mix 0 only the dry signal is heard, so whatever else the factory preset sets makes no
    // difference once mix and gain are overridden.
    EXPECT_EQ (render ("--preset \"Frozen Lake\" --set mix=0 --set gain=-12", "factory.wav"), byHand);
}

TEST (RenderPreset, AnUnknownNameOrUnreadableFileFailsClearlyAndWritesNothing)
{
    PresetTest::TemporaryHome home;
    const auto output = home.folder.getChildFile ("keep.wav");
    // The output already exists with known text, so a tool that opened or emptied it before
    // finding the error would be caught.
    output.replaceWithText ("the user's file");
    const auto foreign = home.folder.getChildFile ("foreign.xml");
    foreign.replaceWithText ("<OtherPlugin/>");
    const auto damaged = home.folder.getChildFile ("damaged.xml");
    damaged.replaceWithText ("<QuorlState><PARAM");

    // The two bad files fail differently: foreign.xml parses but has the wrong root, damaged.xml
    // breaks off inside a tag. With both options given, the complaint must be about their number
    // even though the file is unreadable as well, and a name of one space counts as empty.
    const std::pair<juce::StringArray, const char*> cases[] {
        { { "--preset", "No Such Preset" }, "unknown preset 'No Such Preset'" },
        { { "--preset-file", home.folder.getChildFile ("missing.xml").getFullPathName() }, "cannot read" },
        { { "--preset-file", foreign.getFullPathName() }, "cannot read" },
        { { "--preset-file", damaged.getFullPathName() }, "cannot read" },
        { { "--preset", "Init", "--preset-file", foreign.getFullPathName() }, "not several" },
        { { "--preset", " " }, "needs a non-empty value" },
    };
    for (const auto& [args, message] : cases)
    {
        // A copy, since the case is const; the output path goes after the options, as in the
        // renders above.
        auto full = args;
        full.add (output.getFullPathName());
        const auto result = runRenderTool (full);
        EXPECT_NE (result.exitCode, 0) << args.joinIntoString (" ");
        EXPECT_TRUE (result.output.contains (message)) << result.output;
        EXPECT_EQ (output.loadFileAsString(), "the user's file");
    }
}
