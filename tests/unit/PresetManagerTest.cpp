/*
 * Drives the preset manager against a temporary home folder: installing the factory presets,
 * saving, loading and deleting user ones, and telling whether the live parameters still match the
 * current preset. Actions go mostly through the manager, and their results are read back from the
 * files on disk, the processor's parameters and the record of the current preset. PresetFiles,
 * which reads and installs without a processor, gives a second view of what was written. Steps
 * within a test build on one another, so their order matters: a marker, file or value left by one
 * step is often the starting point of the next.
 */
#include <gtest/gtest.h>

#include "params/ParameterTable.h"
#include "presets/PresetFiles.h"
#include "presets/PresetManager.h"
#include "processor/QuorlAudioProcessor.h"
#include "tests/unit/PresetTestSupport.h"
#include "tests/unit/ProcessorTestSupport.h"

#include <map>

namespace
{
    using ProcessorTest::setValue;
    using ProcessorTest::valueOf;

    // Takes the live value of each parameter in the table, keyed by id, so that two moments can be
    // compared with a single ==. That comparison is exact, with no tolerance.
    std::map<juce::String, float> allValues (QuorlAudioProcessor& p)
    {
        std::map<juce::String, float> values;
        for (const auto& info : ParameterTable::table)
            values[info.id] = valueOf (p, info.id);
        return values;
    }

    // Creates missing parent folders first, so a test can name a nested path straight away; a path
    // such as Blocked.xml/inside even turns a would-be preset file into a folder. The outcome of
    // the write is not checked here.
    juce::File writeText (const juce::File& file, const juce::String& text)
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
        return file;
    }

    // Member order matters: the home is set up before the processor is built and, as members are
    // destroyed in reverse, outlives it. The manager is the processor's own, so both see the same
    // parameters.
    class PresetFixture : public ::testing::Test
    {
    protected:
        PresetTest::TemporaryHome home;
        QuorlAudioProcessor processor;
        PresetManager& presets = processor.presets;
    };
}

TEST_F (PresetFixture, FoldersLieBelowTheUsersApplicationDataFolderAndAreNotCreated)
{
    const auto root = home.folder.getChildFile (".config/Application Support/Mirvane/Quorl/Presets");
    EXPECT_EQ (PresetManager::getPresetRootFolder(), root);
    EXPECT_EQ (PresetManager::getFactoryPresetFolder(), root.getChildFile ("Factory"));
    EXPECT_EQ (PresetManager::getUserPresetFolder(), root.getChildFile ("User"));
    // Neither building the processor nor asking for the paths may create anything on disk.
    EXPECT_FALSE (root.exists());
}

TEST_F (PresetFixture, InstallWritesTheTwelveFactoryFilesOnceWithTheirMarker)
{
    presets.installFactoryPresets();

    const auto names = PresetManager::getFactoryPresetNames();
    // An ASSERT, because the index 11 below is valid only if twelve names are there.
    ASSERT_EQ (names.size(), 12);
    EXPECT_EQ (names[0], "Init");
    EXPECT_EQ (names[11], "Endless Sunday");

    const auto factory = PresetManager::getFactoryPresetFolder();
    EXPECT_EQ (factory.findChildFiles (juce::File::findFiles, false, "*").size(), 12);
    EXPECT_TRUE (PresetManager::getUserPresetFolder().isDirectory());

    const auto marker = PresetManager::getPresetRootFolder().getChildFile (".factory-v1");
    juce::MemoryBlock markerBytes;
    ASSERT_TRUE (marker.loadFileAsData (markerBytes));
    // The marker is compared as raw bytes, so a line end after the 1 would fail the test.
    EXPECT_EQ (markerBytes.toString(), "1");

    // Every factory file reads back as its table row.
    for (const auto& preset : PresetFiles::factoryPresets())
    {
        const auto read = PresetFiles::read (factory.getChildFile (juce::String (preset.name) + ".xml"));
        ASSERT_TRUE (read.has_value()) << preset.name;
        EXPECT_EQ (read->name, preset.name);
        // The preset's values, the values read back and presetParameterIds share one order, so a
        // single index addresses the same parameter in all three.
        for (std::size_t i = 0; i < preset.values.size(); ++i)
        {
            ASSERT_TRUE (read->values[i].has_value());
            // Exact equality on purpose: the number written as text has to give back the very same
            // float.
            EXPECT_EQ (*read->values[i], preset.values[i]) << preset.name << " " << ParameterTable::presetParameterIds[i];
        }
    }

    // The file format: XML declaration, CRLF line ends, the state tree.
    const auto text = factory.getChildFile ("Frozen Lake.xml").loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<QuorlState")) << text;
    EXPECT_TRUE (text.contains ("presetName=\"Frozen Lake\""));

    // Installed: a removed factory file comes back, one the user changed stays as it is, and so
    // does an extra file; the folder itself comes back whole. Nothing is left behind.
    writeText (factory.getChildFile ("extra.txt"), "x");
    // This text is not even a readable preset, yet with the marker in place the install must treat
    // it as the user's change and leave it.
    writeText (factory.getChildFile ("Soft Focus.xml"), "changed");
    factory.getChildFile ("Init.xml").deleteFile();
    EXPECT_EQ (presets.installFactoryPresets(), "");
    EXPECT_TRUE (factory.getChildFile ("extra.txt").existsAsFile());
    EXPECT_EQ (PresetFiles::read (factory.getChildFile ("Init.xml"))->name, "Init");
    EXPECT_EQ (factory.getChildFile ("Soft Focus.xml").loadFileAsString(), "changed");

    // (An install killed long ago left its own folder behind; the next one removes it.)
    const auto stale = writeText (PresetManager::getPresetRootFolder().getChildFile (".Factory-0.incoming/Init.xml"), "x").getParentDirectory();
    // The time is set after the file was written inside, because adding an entry renews a folder's
    // modification time. Two hours back makes it look abandoned rather than in use by an install
    // still running.
    ASSERT_TRUE (stale.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (2)));
    // Only the folder goes; the marker stays, so this covers an installed state whose factory
    // folder has vanished.
    ASSERT_TRUE (factory.deleteRecursively());
    EXPECT_EQ (presets.installFactoryPresets(), "");
    EXPECT_EQ (factory.findChildFiles (juce::File::findFiles, false, "*").size(), 12);
    // The three entries are Factory, User and the marker. The old incoming folder would be a
    // fourth.
    EXPECT_EQ (PresetManager::getPresetRootFolder().findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no).size(), 3);
}

TEST_F (PresetFixture, RemovingTheMarkerRewritesTheFactoryFolderAndKeepsSubfolders)
{
    presets.installFactoryPresets();
    const auto factory = PresetManager::getFactoryPresetFolder();
    const auto userFile = writeText (PresetManager::getUserPresetFolder().getChildFile ("Mine.xml"), "keep");

    writeText (factory.getChildFile ("stray.wav"), "x");
    writeText (factory.getChildFile (".hidden"), "x");
    writeText (factory.getChildFile ("Init.xml"), "damaged");
    // The rewrite clears files lying directly in the factory folder, but what is in a subfolder
    // has to survive.
    const auto nested = writeText (factory.getChildFile ("sub/inner.xml"), "nested");

    // Without its marker the folder counts as not installed, and the next install resets it. With
    // the marker still there, the extra files would have been kept.
    PresetManager::getPresetRootFolder().getChildFile (".factory-v1").deleteFile();
    presets.installFactoryPresets();

    EXPECT_FALSE (factory.getChildFile ("stray.wav").exists());
    EXPECT_FALSE (factory.getChildFile (".hidden").exists());
    EXPECT_TRUE (PresetFiles::read (factory.getChildFile ("Init.xml")).has_value());
    // The search is not recursive, so the file kept in the subfolder does not add to the twelve.
    EXPECT_EQ (factory.findChildFiles (juce::File::findFiles, false, "*").size(), 12);
    EXPECT_EQ (nested.loadFileAsString(), "nested");
    EXPECT_EQ (userFile.loadFileAsString(), "keep");
    EXPECT_TRUE (PresetManager::getPresetRootFolder().getChildFile (".factory-v1").existsAsFile());
}

TEST_F (PresetFixture, FactoryFilesCarryTheLiveBypassButLoadingNeverTouchesIt)
{
    // Set before the install, since the files are written from the live state at that moment.
    setValue (processor, "bypass", 1.0f);
    presets.installFactoryPresets();
    const auto file = PresetManager::getFactoryPresetFolder().getChildFile ("Soft Focus.xml");
    // Parsed as raw XML because bypass is not among the preset parameters, so the values
    // PresetFiles::read returns by that order have no place for it.
    const auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    auto* bypassChild = xml->getChildByAttribute ("id", "bypass");
    ASSERT_NE (bypassChild, nullptr);
    EXPECT_EQ (bypassChild->getDoubleAttribute ("value"), 1.0);

    // Now the live value is the opposite of the 1.0 in the file, so a load that applied the file's
    // bypass would show.
    setValue (processor, "bypass", 0.0f);
    ASSERT_TRUE (presets.loadPreset (file, true));
    EXPECT_EQ (valueOf (processor, "bypass"), 0.0f);
    // Shows that the load really took effect and did not leave bypass alone merely by doing
    // nothing.
    EXPECT_FLOAT_EQ (valueOf (processor, "mix"), 0.5f);

    // The other way round: with bypass on, a load that switched it off would show here.
    setValue (processor, "bypass", 1.0f);
    ASSERT_TRUE (presets.loadPreset (PresetManager::getFactoryPresetFolder().getChildFile ("Init.xml"), true));
    EXPECT_EQ (valueOf (processor, "bypass"), 1.0f);
}

TEST_F (PresetFixture, ADefaultStateTreeIsWhatAFreshInstanceHoldsSoBothInstallsWriteTheSameFiles)
{
    QuorlAudioProcessor fresh;
    const auto live = fresh.parameters.copyState().createXml();
    const auto built = PresetFiles::defaultStateTree().createXml();
    ASSERT_NE (live, nullptr);
    ASSERT_NE (built, nullptr);
    // Compared as text, so the order of children and attributes counts as well as the values.
    EXPECT_EQ (built->toString(), live->toString());

    fresh.presets.installFactoryPresets();
    const auto fromPlugin = PresetTest::snapshotOfFiles (PresetManager::getPresetRootFolder());
    // Everything goes, marker included. Otherwise the second install would find the first one's
    // files in place, leave them, and the comparison would prove nothing.
    PresetManager::getPresetRootFolder().deleteRecursively();

    PresetFiles::installFactoryPresets ([] { return PresetFiles::defaultStateTree(); });
    const auto fromTool = PresetTest::snapshotOfFiles (PresetManager::getPresetRootFolder());
    // Twelve presets and the marker; the User folder is still empty and adds no file.
    EXPECT_EQ (fromTool.size(), 13);
    EXPECT_TRUE (fromTool == fromPlugin);
}

TEST_F (PresetFixture, ANameLosesTheCharactersTheFileNameRuleRemovesButKeepsThemInside)
{
    // The slash, colon and question mark drop out of the file name, giving Lofi why.xml, while the
    // full name is kept inside the file and in the record.
    const auto file = presets.saveUserPreset ("Lo/fi: why?");
    EXPECT_EQ (file, PresetManager::getUserPresetFolder().getChildFile ("Lofi why.xml"));
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (PresetFiles::read (file)->name, "Lo/fi: why?");
    EXPECT_EQ (presets.getCurrentPresetName(), "Lo/fi: why?");

    // Here the rule removes all the characters, which leaves an empty stem and the file .xml. The
    // save still goes through, because the name itself is not blank.
    const auto onlyRemoved = presets.saveUserPreset ("\\/:*?");
    EXPECT_EQ (onlyRemoved, PresetManager::getUserPresetFolder().getChildFile (".xml"));
    EXPECT_TRUE (onlyRemoved.existsAsFile());
}

TEST_F (PresetFixture, NoNameCanMakeASaveOrDeleteLeaveThePresetFolders)
{
    const auto user = PresetManager::getUserPresetFolder();
    const auto victim = writeText (home.folder.getChildFile ("victim.xml"), "precious");

    // The saves below pass no permission to replace, so these names also have to lead to different
    // files; two sharing one would make the later save return an empty File.
    for (const juce::String name : { "..", "../..", "../victim", "../../../../../victim", ".", "~", "~/victim",
                                     "~root", "/tmp/victim", "..\\..\\victim", "sub/../../victim" })
    {
        const auto file = presets.saveUserPreset (name);
        ASSERT_TRUE (file.existsAsFile()) << name;
        EXPECT_EQ (file.getParentDirectory(), user) << name;
        EXPECT_EQ (PresetFiles::read (file)->name, name);
    }
    // The user folder lies six levels below the temporary home, so the six steps up end exactly at
    // victim.xml. The path begins with the user folder's own, so comparing its start as text would
    // not be enough to refuse it.
    EXPECT_FALSE (presets.deleteUserPreset (juce::File (user.getFullPathName() + "/../../../../../../victim.xml")));

    // Everything written landed in the user folder; the file outside is untouched.
    for (const auto& f : home.folder.findChildFiles (juce::File::findFiles, true, "*"))
        EXPECT_TRUE (f == victim || f.isAChildOf (user)) << f.getFullPathName();
    EXPECT_EQ (victim.loadFileAsString(), "precious");
}

TEST_F (PresetFixture, DeletingOnlyRemovesFilesInsideTheUserFolder)
{
    presets.installFactoryPresets();
    const auto user = PresetManager::getUserPresetFolder();
    const auto factoryFile = PresetManager::getFactoryPresetFolder().getChildFile ("Init.xml");
    const auto outside = writeText (home.folder.getChildFile ("outside/Keep.xml"), "keep");

    EXPECT_FALSE (presets.deleteUserPreset (factoryFile));
    EXPECT_FALSE (presets.deleteUserPreset (outside));
    // A missing file, the user folder itself and an empty File are refused too, not only paths
    // that lie elsewhere.
    EXPECT_FALSE (presets.deleteUserPreset (user.getChildFile ("missing.xml")));
    EXPECT_FALSE (presets.deleteUserPreset (user));
    EXPECT_FALSE (presets.deleteUserPreset ({}));

    // A link inside the user folder that leads out of it does not make the target ours.
    ASSERT_TRUE (home.folder.getChildFile ("outside").createSymbolicLink (user.getChildFile ("link"), true));
    // As text this path lies inside the user folder; it is refused because the link leads to the
    // folder outside.
    EXPECT_FALSE (presets.deleteUserPreset (user.getChildFile ("link/Keep.xml")));

    EXPECT_TRUE (factoryFile.existsAsFile());
    EXPECT_EQ (outside.loadFileAsString(), "keep");

    const auto mine = presets.saveUserPreset ("Mine");
    const auto nested = writeText (user.getChildFile ("sub/Deep.xml"), "x");
    // Taken after the save, so the current preset is the very one deleted next. Its record must
    // outlast the file.
    const auto record = presets.getCurrentPreset();
    EXPECT_TRUE (presets.deleteUserPreset (mine));
    // Subfolders of the user folder belong to it, so a nested file may be deleted.
    EXPECT_TRUE (presets.deleteUserPreset (nested));
    EXPECT_FALSE (mine.exists());
    EXPECT_FALSE (nested.exists());
    EXPECT_EQ (presets.getCurrentPresetName(), record.name);
    EXPECT_FALSE (presets.getCurrentPresetIsFactory());
}

TEST_F (PresetFixture, SavingTrimsTheNameReplacesItsFileAndNeverTouchesTheFactoryOne)
{
    presets.installFactoryPresets();
    // Only blanks: trimming leaves no name, so nothing is saved and the record stays at Init,
    // where a new instance starts.
    EXPECT_EQ (presets.saveUserPreset ("   "), juce::File());
    EXPECT_EQ (presets.getCurrentPresetName(), "Init");
    EXPECT_TRUE (presets.getCurrentPresetIsFactory());

    setValue (processor, "qu_wash", 0.8f);
    const auto file = presets.saveUserPreset ("  My Pad \t");
    ASSERT_EQ (file, PresetManager::getUserPresetFolder().getChildFile ("My Pad.xml"));
    EXPECT_EQ (presets.getCurrentPresetName(), "My Pad");
    EXPECT_FALSE (presets.getCurrentPresetIsFactory());
    EXPECT_TRUE (presets.matchesPresetSnapshot());
    EXPECT_EQ (processor.parameters.state.getProperty ("presetName").toString(), "My Pad");
    // The record is updated in the state that gets written, so the file itself says it is no
    // factory preset.
    EXPECT_TRUE (file.loadFileAsString().contains ("presetIsFactory=\"0\""));

    setValue (processor, "qu_wash", 0.25f);
    // Saving again under the name the file already holds needs no permission to replace.
    EXPECT_EQ (presets.saveUserPreset ("My Pad"), file);
    // Index 3 is the place of qu_wash in the preset parameter order.
    EXPECT_FLOAT_EQ (*PresetFiles::read (file)->values[3], 0.25f);

    const auto factoryInit = PresetManager::getFactoryPresetFolder().getChildFile ("Init.xml");
    const auto factoryText = factoryInit.loadFileAsString();
    // A user preset may share a factory preset's name, because the two live in different folders.
    const auto userInit = presets.saveUserPreset ("Init");
    EXPECT_EQ (userInit.getParentDirectory(), PresetManager::getUserPresetFolder());
    EXPECT_EQ (factoryInit.loadFileAsString(), factoryText);

    // A failed write leaves the record and the reference as they were.
    writeText (PresetManager::getUserPresetFolder().getChildFile ("Blocked.xml/inside"), "x");
    // Moved away from the 0.25 saved last. If the failed save renewed the reference, the live
    // values would match it and the last check would fail.
    setValue (processor, "qu_wash", 0.5f);
    EXPECT_EQ (presets.saveUserPreset ("Blocked"), juce::File());
    EXPECT_EQ (presets.getCurrentPresetName(), "Init");
    EXPECT_FALSE (presets.matchesPresetSnapshot());
}

TEST_F (PresetFixture, AFileLackingValuesLoadsAndTheMissingParametersKeepTheirValues)
{
    // Values unlike the ones a load might reset to, so a missing entry that overwrote the
    // parameter would be seen.
    setValue (processor, "qu_blur", 0.77f);
    setValue (processor, "gain", -3.0f);
    const auto file = writeText (home.folder.getChildFile ("Sparse Thing.xml"),
                                 "<QuorlState>"
                                 "<PARAM id=\"qu_blur\"/>"                     // no value
                                 "<PARAM id=\"qu_wash\" value=\"0.9\"/>"
                                 "<PARAM id=\"qu_wash\" value=\"0.1\"/>"       // later duplicate ignored
                                 "<OTHER id=\"mix\" value=\"0.25\"/>"          // any child type counts
                                 "<PARAM id=\"qu_pitch\" value=\"nan\"/>"      // no usable value
                                 "</QuorlState>");

    ASSERT_TRUE (presets.loadPreset (file, false));
    EXPECT_FLOAT_EQ (valueOf (processor, "qu_blur"), 0.77f);
    EXPECT_FLOAT_EQ (valueOf (processor, "gain"), -3.0f);
    EXPECT_FLOAT_EQ (valueOf (processor, "qu_wash"), 0.9f);
    EXPECT_FLOAT_EQ (valueOf (processor, "mix"), 0.25f);
    // The nan entry is treated like a missing one, so the pitch stays at the 0 it had before.
    EXPECT_EQ (valueOf (processor, "qu_pitch"), 0.0f);
    EXPECT_EQ (presets.getCurrentPresetName(), "Sparse Thing");   // from the file name
    EXPECT_FALSE (presets.getCurrentPresetIsFactory());
    EXPECT_TRUE (presets.matchesPresetSnapshot());
    // For a value the file lacks, the reference takes the live one. That is why the sparse preset
    // shows as unedited right after loading.
    EXPECT_FLOAT_EQ (presets.getPresetValue ("qu_blur"), 0.77f);
}

TEST_F (PresetFixture, OutOfRangeValuesAreClampedAndTheLoadedPresetShowsUnedited)
{
    const auto file = writeText (home.folder.getChildFile ("Wild.xml"),
                                 "<?xml version=\"1.0\"?><QuorlState presetName=\"\">"
                                 "<PARAM id=\"qu_pitch\" value=\"5\"/><PARAM id=\"gain\" value=\"99\"/>"
                                 "<PARAM id=\"mix\" value=\"-2\"/><PARAM id=\"qu_freeze\" value=\"0.7\"/>"
                                 "<PARAM id=\"qu_tone\" value=\"0.123456\"/></QuorlState>");
    ASSERT_TRUE (presets.loadPreset (file, true));
    // Values are brought into each parameter's range and step: pitch 5 becomes 1, gain 99 becomes
    // 12, mix -2 becomes 0, the freeze switch goes from 0.7 to 1, and tone 0.123456 is rounded to
    // 0.1235.
    EXPECT_EQ (valueOf (processor, "qu_pitch"), 1.0f);
    EXPECT_EQ (valueOf (processor, "gain"), 12.0f);
    EXPECT_EQ (valueOf (processor, "mix"), 0.0f);
    EXPECT_EQ (valueOf (processor, "qu_freeze"), 1.0f);
    EXPECT_NEAR (valueOf (processor, "qu_tone"), 0.1235f, 1e-6f);
    // The reference holds the clamped 1, not the 5 from the file; with the raw value the preset
    // would look edited as soon as it was loaded.
    EXPECT_EQ (presets.getPresetValue ("qu_pitch"), 1.0f);
    // An empty presetName counts as none, so the file name is used.
    EXPECT_EQ (presets.getCurrentPresetName(), "Wild");
    EXPECT_TRUE (presets.matchesPresetSnapshot());
}

TEST_F (PresetFixture, UnreadableFilesChangeNothingAndStayAsTheyWere)
{
    presets.installFactoryPresets();
    ASSERT_TRUE (presets.loadPreset (PresetManager::getFactoryPresetFolder().getChildFile ("Tape Drip.xml"), true));
    // Makes the preset edited before the bad files are tried, so a failed load that renewed the
    // reference would turn the last check on it around.
    setValue (processor, "qu_decay", 0.11f);

    const auto before = allValues (processor);
    const auto files = PresetTest::snapshotOfFiles (home.folder);

    // In case.xml only the letter case of the root tag is wrong. The text in huge.xml is well
    // formed with the right root, but its name alone runs to 2 << 20, or 2,097,152, characters, so
    // its size is what sets it apart.
    const std::map<juce::String, juce::String> cases {
        { "foreign.xml", "<?xml version=\"1.0\"?><OtherPluginState><PARAM id=\"mix\" value=\"0\"/></OtherPluginState>" },
        { "damaged.xml", "<QuorlState presetName=\"X\"><PARAM id=\"mix\" value=\"0\"" },
        { "empty.xml", "" },
        { "case.xml", "<quorlstate presetName=\"X\"><PARAM id=\"mix\" value=\"0\"/></quorlstate>" },
        { "binary.xml", juce::String::fromUTF8 ("\x01\x02VC2!\xff garbage") },
        // Constructs JUCE's parser cannot be trusted with (the first one made it loop forever).
        { "instruction.xml", "<QuorlState presetName=\"X\"><?pi?>text<PARAM id=\"mix\" value=\"0\"/></QuorlState>" },
        { "doctype.xml", "<?xml version=\"1.0\"?><!DOCTYPE QuorlState [<!ENTITY a \"0\">]>"
                         "<QuorlState><PARAM id=\"mix\" value=\"&a;\"/></QuorlState>" },
        { "huge.xml", "<QuorlState presetName=\"" + juce::String::repeatedString ("x", 2 << 20) + "\"/>" },
    };
    for (const auto& [name, text] : cases)
    {
        const auto file = writeText (home.folder.getChildFile ("bad/" + name), text);
        // Read back instead of reusing the text above, because bytes that are not valid text, as
        // in binary.xml, need not come back the same.
        const auto content = file.loadFileAsString();
        EXPECT_FALSE (presets.loadPreset (file, false)) << name;
        EXPECT_EQ (file.loadFileAsString(), content) << name;
    }
    EXPECT_FALSE (presets.loadPreset (home.folder.getChildFile ("missing.xml"), false));
    EXPECT_FALSE (presets.loadPreset (home.folder, false));

    EXPECT_EQ (allValues (processor), before);
    EXPECT_EQ (presets.getCurrentPresetName(), "Tape Drip");
    EXPECT_TRUE (presets.getCurrentPresetIsFactory());
    EXPECT_FALSE (presets.matchesPresetSnapshot());
    // Goes by the files known before the loop, so the bad files added since do not count as
    // changes.
    for (const auto& key : files.getAllKeys())
        EXPECT_EQ (home.folder.getChildFile (key).loadFileAsString(), files[key]) << key;
}

TEST_F (PresetFixture, TheEditedIndicationFollowsLoadMoveAndMoveBack)
{
    presets.installFactoryPresets();
    EXPECT_TRUE (presets.matchesPresetSnapshot());   // "Init" with the defaults at start

    ASSERT_TRUE (presets.loadPreset (PresetManager::getFactoryPresetFolder().getChildFile ("Frozen Lake.xml"), true));
    EXPECT_EQ (presets.getCurrentPresetName(), "Frozen Lake");
    EXPECT_EQ (processor.parameters.state.getProperty ("presetName").toString(), "Frozen Lake");
    EXPECT_TRUE (presets.matchesPresetSnapshot());
    EXPECT_EQ (presets.getPresetValue ("qu_freeze"), 1.0f);
    EXPECT_FLOAT_EQ (presets.getPresetValue ("qu_decay"), 0.9f);

    for (const auto* id : ParameterTable::presetParameterIds)
    {
        auto* param = processor.parameters.getParameter (id);
        // The normalised value from 0 to 1, not the one in the parameter's own units; the moves
        // below are in the same scale.
        const float start = param->getValue();
        // The smallest move that survives the parameter's step and exceeds the 0.0001 tolerance.
        const float delta = param->getNumSteps() == 2 ? 1.0f : (std::string (id) == "gain" ? 0.003f : 0.0002f);
        // Moves towards the other half of the range, so the result stays within 0 to 1: 0.9
        // becomes 0.8998, and a switch at 1 goes to 0.
        param->setValueNotifyingHost (start > 0.5f ? start - delta : start + delta);
        EXPECT_FALSE (presets.matchesPresetSnapshot()) << id;
        param->setValueNotifyingHost (start);
        EXPECT_TRUE (presets.matchesPresetSnapshot()) << id;
    }

    // Bypass is not part of a preset, so switching it is no edit, and asking for its preset value
    // gives the live one. An unknown id gives 0.
    setValue (processor, "bypass", 1.0f);
    EXPECT_TRUE (presets.matchesPresetSnapshot());
    EXPECT_EQ (presets.getPresetValue ("bypass"), 1.0f);
    EXPECT_EQ (presets.getPresetValue ("nonsense"), 0.0f);
}
