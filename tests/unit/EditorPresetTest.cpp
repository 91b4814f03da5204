// The preset selector, its list and menu, and the save and delete dialogs' outcomes.

#include <gtest/gtest.h>

#include "tests/unit/EditorTestSupport.h"

#include "editor/PresetBar.h"

#include <algorithm>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include "params/ParameterTable.h"

using EditorTest::EditorFixture;

namespace
{
    // The event goes straight to mouseDown, so no real pointer or visible window is needed. Only x
    // varies: y stays at 12, halfway down a pill 24 high, and the press counts as a single click
    // that has not been dragged.
    juce::MouseEvent pressAt (juce::Component& c, float x)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        const juce::Point<float> p (x, 12.0f);
        return juce::MouseEvent (source, p, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f,
                                 0.0f, 0.0f, 0.0f, &c, &c, now, p, now, 1, false);
    }

    struct MenuEntry
    {
        int id;
        juce::String text;
        bool enabled, ticked, header, separator;
    };

    // Headers and separators are items too, so they count in the sizes and indices the menu tests
    // check. The iterator is not asked to recurse, so entries of a submenu would not appear here.
    std::vector<MenuEntry> entriesOf (const juce::PopupMenu& menu)
    {
        std::vector<MenuEntry> result;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            // Each item's fields are copied out, because the reference from getItem belongs to the
            // iterator and the result has to outlive both it and the menu.
            result.push_back ({ item.itemID, item.text, item.isEnabled, item.isTicked, item.isSectionHeader,
                                item.isSeparator });
        }
        return result;
    }

    // A key press handed to a window as the framework does once the focused field passes it on.
    bool press (juce::Component& window, int keyCode) { return window.keyPressed (juce::KeyPress (keyCode)); }

    // Keeps the order of the list and the extension of each file, so callers can check sorting and
    // compare against names such as "Tape Drip.xml".
    juce::StringArray namesOf (const juce::Array<juce::File>& files)
    {
        juce::StringArray names;
        for (const auto& f : files)
            names.add (f.getFileName());
        return names;
    }

    // The order matters: position i here is index i in the bar's list and item id i + 1 in the
    // menu. The names carry no extension; a test that compares file names adds ".xml" itself.
    const juce::StringArray factoryNames { "Init", "Soft Focus", "Candy Cloud", "Cathedral Melt", "Ghost Choir",
                                           "Shimmer Lift", "Frozen Lake", "Tape Drip", "Deep Violet", "Washed Out",
                                           "Haunted Pad", "Endless Sunday" };
}

TEST (EditorPresetPill, ArrowZonesEndWhereTheMiddleBegins)
{
    PresetPill pill;
    pill.setSize (210, 24);
    juce::String calls;
    pill.onPrevious = [&] { calls << "P"; };
    pill.onNext = [&] { calls << "N"; };
    pill.onMenu = [&] { calls << "M"; };

    // At a width of 210 each arrow takes 20 pixels. x = 19 is still the left arrow and 20 already
    // the middle; on the right, 190 (210 - 20) is still the middle and 191 the arrow.
    const std::pair<float, const char*> cases[] = { { 0.0f, "P" }, { 19.0f, "P" }, { 20.0f, "M" },
                                                    { 105.0f, "M" }, { 190.0f, "M" }, { 191.0f, "N" }, { 209.0f, "N" } };
    for (const auto& [x, expected] : cases)
    {
        // Starting from an empty string makes the comparison exact: a press that fired two
        // callbacks would leave two letters and fail, as would one that fired none.
        calls.clear();
        pill.mouseDown (pressAt (pill, x));
        EXPECT_EQ (calls, expected) << "x = " << x;
    }

    // Unset callbacks are simply skipped.
    PresetPill bare;
    bare.setSize (210, 24);
    for (float x : { 5.0f, 100.0f, 205.0f })
        bare.mouseDown (pressAt (bare, x));
}

TEST (EditorPresetList, FactoryEntriesFirstThenUserFilesInCaseFoldedPathOrder)
{
    EditorFixture f;
    // The files are written before the editor opens, so they are on disk when the list is first
    // built. They are created out of order, so the sorted result cannot come from creation order.
    EditorTest::writeUserPreset ("pad.xml", "pad");
    EditorTest::writeUserPreset ("Pad x.xml", "Pad x");
    EditorTest::writeUserPreset ("Zed.XML", "Zed");
    EditorTest::writeUserPreset ("alpha.xml", "alpha");
    EditorTest::writeUserPreset ("notes.txt", "not a preset");
    EditorTest::writeUserPreset (".hidden.xml", "hidden");
    // The subfolder is made here because writeUserPreset creates only the user folder itself. Its
    // preset must stay out of the list, which shows that the scan does not descend.
    EditorTest::userFolder().getChildFile ("sub").createDirectory();
    EditorTest::writeUserPreset ("sub/deep.xml", "deep");

    auto& e = f.open();
    const auto names = namesOf (e.getPresetBar().getPresetFiles());
    EXPECT_EQ (e.getPresetBar().getNumFactoryPresets(), 12);
    // Five of the seven files written count: "notes.txt" has the wrong extension and "deep.xml"
    // lies in a subfolder, while the upper-case ".XML" and the hidden file are accepted. The size
    // is asserted because the lines below index into the list.
    ASSERT_EQ (names.size(), 12 + 5);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (names[i], factoryNames[i] + ".xml");
    // A space sorts before the dot of ".xml"; upper and lower case sort together.
    EXPECT_EQ (names.joinIntoString ("|", 12, -1), ".hidden.xml|alpha.xml|Pad x.xml|pad.xml|Zed.XML");
}

TEST (EditorPresetList, MissingFactoryFilesComeBackAndOthersAreNeverDiscoveredByScanning)
{
    EditorFixture f;
    // The first opening puts the factory files and the marker in place; without it there would be
    // no installed folder to damage.
    f.open();
    f.close();
    PresetManager::getFactoryPresetFolder().getChildFile ("Tape Drip.xml").deleteFile();
    PresetManager::getFactoryPresetFolder().getChildFile ("Stray.xml").replaceWithText ("<QuorlState/>");

    auto& e = f.open(); // the marker is there: only the missing file is written again
    // The folder now holds thirteen XML files, yet the count stays at 12, because the factory part
    // of the list follows the known names and not the folder's contents.
    EXPECT_EQ (e.getPresetBar().getNumFactoryPresets(), 12);
    EXPECT_TRUE (namesOf (e.getPresetBar().getPresetFiles()).contains ("Tape Drip.xml"));
    EXPECT_FALSE (namesOf (e.getPresetBar().getPresetFiles()).contains ("Stray.xml"));
}

TEST (EditorPresetList, SteppingWrapsAroundBothWays)
{
    EditorFixture f;
    auto& e = f.open();

    // A new processor starts on "Init" at index 0 and there are no user presets, so one step back
    // has to wrap to index 11.
    e.getPresetBar().stepPreset (-1);
    EXPECT_EQ (f.processor->presets.getCurrentPresetName(), "Endless Sunday");
    EXPECT_EQ (e.getPresetPill().displayName, "ENDLESS SUNDAY");
    // The name alone could change without the sound, so a parameter value is checked as well to
    // prove that the preset was really loaded.
    EXPECT_NEAR (f.raw (ParameterTable::amount), 0.9f, 1e-6f);

    e.getPresetBar().stepPreset (1);
    EXPECT_EQ (f.processor->presets.getCurrentPresetName(), "Init");
    e.getPresetBar().stepPreset (1);
    EXPECT_EQ (f.processor->presets.getCurrentPresetName(), "Soft Focus");
    EXPECT_TRUE (f.processor->presets.getCurrentPresetIsFactory());

    // Through the pill, as a click on its right arrow.
    e.getPresetPill().mouseDown (pressAt (e.getPresetPill(), 200.0f));
    // x = 200 has to fall on the right arrow at the width the editor gives the pill. With arrows
    // of 20 pixels, a pill 220 or wider would put it in the middle and open the menu instead.
    EXPECT_EQ (f.processor->presets.getCurrentPresetName(), "Candy Cloud");
}

TEST (EditorPresetList, WithTheCurrentPresetMissingNextLoadsTheSecondEntryAndPreviousTheLast)
{
    EditorFixture f;
    EditorTest::writeUserPreset ("Mine.xml", "Mine");
    auto& e = f.open();

    // A name that matches no entry leaves the bar without a current index. Stepping then behaves
    // as if the first entry were current: forward gives index 1, back wraps to index 12, the user
    // preset "Mine".
    f.processor->presets.setCurrentPreset ("Gone Away", false);
    e.getPresetBar().stepPreset (1);
    EXPECT_EQ (f.processor->presets.getCurrentPresetName(), "Soft Focus");

    // Set again because the step before made "Soft Focus" current; from there a step back would
    // simply reach "Init".
    f.processor->presets.setCurrentPreset ("Gone Away", false);
    e.getPresetBar().stepPreset (-1);
    EXPECT_EQ (f.processor->presets.getCurrentPresetName(), "Mine");
    EXPECT_FALSE (f.processor->presets.getCurrentPresetIsFactory());
}

TEST (EditorPresetList, SteppingWithAnEmptyListOrAnUnreadableEntryChangesNothing)
{
    EditorFixture f;
    EditorTest::userFolder().createDirectory();
    EditorTest::userFolder().getChildFile ("Broken.xml").replaceWithText ("not xml at all");
    auto& e = f.open();

    // "Endless Sunday" is current; the next entry is the broken file.
    e.getPresetBar().loadPresetAt (11);
    // The list has 13 entries and the broken file is at index 12, directly after the last factory
    // preset. A failed load must leave both the current name and the pill alone, and does not skip
    // on to another entry.
    e.getPresetBar().stepPreset (1);
    EXPECT_EQ (f.processor->presets.getCurrentPresetName(), "Endless Sunday");
    EXPECT_EQ (e.getPresetPill().displayName, "ENDLESS SUNDAY");

    // Valid indices here are 0 to 12; anything outside is ignored and not clamped, otherwise -1
    // would load "Init".
    e.getPresetBar().loadPresetAt (-1);
    e.getPresetBar().loadPresetAt (99);
    EXPECT_EQ (f.processor->presets.getCurrentPresetName(), "Endless Sunday");
}

TEST (EditorPresetMenu, ListsHeadersEntriesTicksAndTheTwoCommands)
{
    EditorFixture f;
    auto& e = f.open();

    // Only factory presets, "Init" current: no user section, delete disabled.
    auto entries = entriesOf (e.getPresetBar().buildPresetMenu());
    // One header, twelve presets, one separator and two commands make 16 rows. The fixed indices
    // below rest on this layout.
    ASSERT_EQ (entries.size(), 1u + 12u + 1u + 2u);
    EXPECT_TRUE (entries[0].header);
    EXPECT_EQ (entries[0].text, "FACTORY");
    for (int i = 0; i < 12; ++i)
    {
        // Ids start at 1 because a popup menu returns 0 when it is dismissed, so no entry may use
        // 0.
        EXPECT_EQ (entries[1 + (size_t) i].id, i + 1);
        EXPECT_EQ (entries[1 + (size_t) i].text, factoryNames[i]);
        EXPECT_EQ (entries[1 + (size_t) i].ticked, i == 0);
        EXPECT_TRUE (entries[1 + (size_t) i].enabled);
    }
    EXPECT_TRUE (entries[13].separator);
    EXPECT_EQ (entries[14].id, PresetBar::saveCommandId);
    EXPECT_EQ (entries[14].text, "Save preset...");
    EXPECT_TRUE (entries[14].enabled);
    EXPECT_EQ (entries[15].id, PresetBar::deleteCommandId);
    EXPECT_EQ (entries[15].text, "Delete preset");
    EXPECT_FALSE (entries[15].enabled);

    // A user preset named "Init" and one with characters the file name drops, the latter current.
    EditorTest::writeUserPreset ("Init.xml", "Init");
    e.getPresetBar().handleSaveDialogResult (1, "Fog: one/two?");
    ASSERT_EQ (f.processor->presets.getCurrentPresetName(), "Fog: one/two?");
    // "Init.xml" was written straight to disk, past the bar, so the list is read again before the
    // menu is built.
    e.getPresetBar().rebuildPresetList();
    entries = entriesOf (e.getPresetBar().buildPresetMenu());
    // 20 rows: header and twelve presets (0 to 12), separator and second header (13, 14), two user
    // presets (15, 16), separator (17), then the commands at 18 and 19.
    ASSERT_EQ (entries.size(), 1u + 12u + 2u + 2u + 1u + 2u);
    EXPECT_TRUE (entries[13].separator);
    EXPECT_TRUE (entries[14].header);
    EXPECT_EQ (entries[14].text, "YOUR PRESETS");
    // The menu shows the file's name, from which ':', '/' and '?' were dropped, while the pill
    // shows the full stored name. The tick must still find this row although its text differs from
    // the current preset's name.
    EXPECT_EQ (entries[15].text, "Fog onetwo");
    EXPECT_TRUE (entries[15].ticked);
    EXPECT_EQ (entries[16].text, "Init");
    EXPECT_FALSE (entries[16].ticked);
    EXPECT_FALSE (entries[1].ticked);
    EXPECT_EQ (entries[18].id, PresetBar::saveCommandId);
    EXPECT_TRUE (entries[19].enabled); // delete, now that a user preset is current
    EXPECT_EQ (e.getPresetPill().displayName, "FOG: ONE/TWO?");

    // With "Init" current, both entries of that name are ticked.
    e.getPresetBar().loadPresetAt (0);
    entries = entriesOf (e.getPresetBar().buildPresetMenu());
    EXPECT_TRUE (entries[1].ticked);
    EXPECT_TRUE (entries[16].ticked);
    EXPECT_FALSE (entries[19].enabled);
}

TEST (EditorPresetMenu, AFolderThatCannotBeMadeOrReadIsNamedWhereItsPresetsWouldBe)
{
    // (Folders that only permissions keep closed are shown the same way; the render tool's test
    // covers those as another user than root.)
    struct Case
    {
        const char* label;
        // Runs after the fixture has made its home and before the editor opens, so the obstacle is
        // already there when the preset folders are first looked at.
        std::function<void (const juce::File& home, const juce::File& presets)> arrange;
        // A null note means that the section must show none: it expands to an empty string, which
        // is also what noteIn returns for a section without a note or one that is absent.
        const char* factoryNote;   // $C is ~/.config, $P the preset root
        const char* userNote;
    };
    const Case cases[] {
        { "~/.config is a regular file", [] (const juce::File& home, const juce::File&) { home.getChildFile (".config").replaceWithText ("x"); },
          "No factory presets: $C is not a folder (it is a regular file)", nullptr },
        { "~/.config is a symbolic-link loop",
          [] (const juce::File& home, const juce::File&) { ::symlink (".config", home.getChildFile (".config").getFullPathName().toRawUTF8()); },
          "No factory presets: cannot reach $C (Too many levels of symbolic links)", nullptr },
        { "Presets is a FIFO",
          [] (const juce::File&, const juce::File& presets) {
              // mkfifo does not create parent folders, so the parent has to exist first.
              presets.getParentDirectory().createDirectory();
              ::mkfifo (presets.getFullPathName().toRawUTF8(), 0600); },
          "No factory presets: $P is not a folder (it is a FIFO)", nullptr },
        { "User is a regular file",
          [] (const juce::File&, const juce::File& presets) {
              presets.createDirectory();
              presets.getChildFile ("User").replaceWithText ("x"); },
          nullptr, "Your presets cannot be listed: $P/User is not a folder (it is a regular file)" },
    };

    // The note's lines joined again (a line broken inside a path ends with its '/').
    const auto noteIn = [] (const std::vector<MenuEntry>& entries, const juce::String& header) {
        juce::String note;
        bool inSection = false;
        for (const auto& entry : entries)
        {
            // A header opens or closes the wanted section. Commands after the last header still
            // fall inside it, but their ids are not -1, so the test below leaves them out.
            if (entry.header)
                inSection = entry.text == header;
            else if (inSection && entry.id == -1 && ! entry.enabled)
                note << (note.isEmpty() || note.endsWithChar ('/') ? "" : " ") << entry.text;
        }
        return note;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        EditorFixture f;
        // Asked for only once the fixture exists, because the path depends on its temporary home.
        // That path differs from run to run, which is why the expected texts use placeholders.
        const auto presets = PresetManager::getPresetRootFolder();
        c.arrange (f.home.folder, presets);
        const auto expand = [&] (const char* text) {
            return juce::String (text).replace ("$P", presets.getFullPathName()).replace ("$C", f.home.folder.getFullPathName() + "/.config");
        };

        auto& e = f.open();
        const auto entries = entriesOf (e.getPresetBar().buildPresetMenu());
        EXPECT_EQ (noteIn (entries, "FACTORY"), expand (c.factoryNote));
        EXPECT_EQ (noteIn (entries, "YOUR PRESETS"), expand (c.userNote));
        // A blocked root leaves no factory entries at all, whereas a blocked user folder does not
        // touch the twelve factory ones.
        EXPECT_EQ (e.getPresetBar().getNumFactoryPresets(), c.factoryNote != nullptr ? 0 : 12);
        for (const auto& entry : entries)
            EXPECT_LE (entry.text.length(), 44) << entry.text;

        // Runs only when the variable names a folder. No check depends on it, so the test also
        // works where no window can be shown.
        if (auto* folder = std::getenv ("QUORL_EDITOR_PICTURES"))
        {
            // The menu as it opens at the pill, for looking at.
            e.setVisible (true);
            e.addToDesktop (0);
            e.getPresetBar().showPresetMenu();
            EditorTest::runPendingMessages();
            // Searches from the last desktop component backwards for a showing window other than
            // the editor, which is the menu just opened, and stops at the first.
            for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
                if (auto* window = juce::Desktop::getInstance().getComponent (i); window != &e && window->isShowing())
                {
                    const auto image = window->createComponentSnapshot (window->getLocalBounds(), true, 1.0f);
                    const auto file = juce::File (folder).getChildFile ("preset-menu-" + juce::String (&c - cases) + ".png");
                    // A FileOutputStream opened on an existing file writes at its end, so an older
                    // picture has to go first.
                    file.deleteFile();
                    juce::FileOutputStream out (file);
                    juce::PNGImageFormat().writeImageToStream (image, out);
                    break;
                }
            // The menu is closed and its messages are run while the editor still exists, before
            // the next case builds a new one.
            juce::PopupMenu::dismissAllActiveMenus();
            EditorTest::runPendingMessages();
        }
    }
}

TEST (EditorPresetMenu, ResultsLoadEntriesAndDismissalDoesNothing)
{
    EditorFixture f;
    auto& e = f.open();

    e.getPresetBar().handlePresetMenuResult (0);
    e.getPresetBar().handlePresetMenuResult (-1);
    e.getPresetBar().handlePresetMenuResult (500); // beyond the list
    EXPECT_EQ (f.processor->presets.getCurrentPresetName(), "Init");

    // Id 7 is index 6, "Frozen Lake". Its freeze value and the pill's text show that the whole
    // load path ran.
    e.getPresetBar().handlePresetMenuResult (7);
    EXPECT_EQ (f.processor->presets.getCurrentPresetName(), "Frozen Lake");
    EXPECT_EQ (f.raw (ParameterTable::freeze), 1.0f);
    EXPECT_EQ (e.getPresetPill().displayName, "FROZEN LAKE");
}

TEST (EditorPresetMenu, CommandIdsStayReachableWithAThousandOrMorePresets)
{
    // Item ids of entries skip the two command ids, and map back to their entries.
    for (int n : { 10, 1000, 1001, 1002, 1500 })
    {
        SCOPED_TRACE (n);
        std::set<int> ids;
        for (int i = 0; i < n; ++i)
        {
            const int id = PresetBar::itemIdForIndex (i);
            EXPECT_NE (id, PresetBar::saveCommandId);
            EXPECT_NE (id, PresetBar::deleteCommandId);
            EXPECT_GT (id, 0);
            EXPECT_EQ (PresetBar::indexForItemId (id, n), i);
            ids.insert (id);
        }
        // A set drops duplicates, so its size equals n only if no two entries share an id.
        EXPECT_EQ (ids.size(), (size_t) n);
        EXPECT_EQ (PresetBar::indexForItemId (PresetBar::saveCommandId, n), -1);
        EXPECT_EQ (PresetBar::indexForItemId (PresetBar::deleteCommandId, n), -1);
        EXPECT_EQ (PresetBar::indexForItemId (0, n), -1);
    }
    EXPECT_EQ (PresetBar::itemIdForIndex (999), 1000);
    EXPECT_EQ (PresetBar::itemIdForIndex (1000), 1003);

    // The editor with 1,001 user presets: "Save preset..." opens the dialog instead of loading.
    EditorFixture f;
    // Padding to four digits makes the file order match the numbers, so "p1000" comes last of all.
    // The menu shows file names, so the unpadded preset names inside do not matter for finding it.
    for (int i = 0; i < 1001; ++i)
        EditorTest::writeUserPreset ("p" + juce::String (i).paddedLeft ('0', 4) + ".xml", "p" + juce::String (i));
    auto& e = f.open();
    ASSERT_EQ (e.getPresetBar().getPresetFiles().size(), 1013);

    // With plain index + 1 ids, 1001 would mean index 1000, which is "p0988" after the twelve
    // factory presets. The name staying "Init" shows that nothing was loaded.
    e.getPresetBar().handlePresetMenuResult (PresetBar::saveCommandId);
    EXPECT_EQ (f.processor->presets.getCurrentPresetName(), "Init");
    auto* dialog = dynamic_cast<juce::AlertWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Save preset");
    // 0 is the cancelling answer. The dialog's callback and deletion arrive as messages, so they
    // are run before the test goes on.
    dialog->exitModalState (0);
    EditorTest::runPendingMessages();

    // The last entry is still reachable by its own id.
    const auto entries = entriesOf (e.getPresetBar().buildPresetMenu());
    // Looked up by text and not by a computed id, so the test follows the way from a menu row to
    // its preset.
    const auto last = std::find_if (entries.begin(), entries.end(), [] (const MenuEntry& m) { return m.text == "p1000"; });
    ASSERT_NE (last, entries.end());
    e.getPresetBar().handlePresetMenuResult (last->id);
    EXPECT_EQ (f.processor->presets.getCurrentPresetName(), "p1000");
}

TEST (EditorPresetDialogs, SaveWritesTheTrimmedNameAndShowsIt)
{
    EditorFixture f;
    auto& e = f.open();
    f.set (ParameterTable::wash, 0.77f);
    // Called by hand because the test does not wait for the timer; this is where the pill learns
    // that a parameter has moved away from the preset.
    e.timerCallback();
    EXPECT_FALSE (e.getPresetPill().matchesPreset);

    e.getPresetBar().handleSaveDialogResult (0, "Cancelled");
    e.getPresetBar().handleSaveDialogResult (1, "   ");
    EXPECT_TRUE (EditorTest::userFolder().findChildFiles (juce::File::findFiles, false, "*").isEmpty());

    e.getPresetBar().handleSaveDialogResult (1, "  Night Fog  ");
    EXPECT_TRUE (EditorTest::userFolder().getChildFile ("Night Fog.xml").existsAsFile());
    EXPECT_EQ (f.processor->presets.getCurrentPresetName(), "Night Fog");
    EXPECT_FALSE (f.processor->presets.getCurrentPresetIsFactory());
    EXPECT_EQ (e.getPresetPill().displayName, "NIGHT FOG");
    EXPECT_TRUE (e.getPresetPill().matchesPreset);
    EXPECT_EQ (e.getPresetBar().getPresetFiles().getLast().getFileName(), "Night Fog.xml");
    // A save also moves the point a double click on the knob returns to: from now on it is the
    // saved 0.77.
    EXPECT_NEAR (e.getKnob (ParameterTable::wash)->getDoubleClickReturnValue(), 0.77, 1e-6);
}

TEST (EditorPresetDialogs, DeleteRemovesTheUserPresetAndLoadsTheFirstEntry)
{
    EditorFixture f;
    auto& e = f.open();
    e.getPresetBar().handleSaveDialogResult (1, "Short Lived");
    const auto file = EditorTest::userFolder().getChildFile ("Short Lived.xml");
    ASSERT_TRUE (file.existsAsFile());
    // Moved away from the 0.5 of "Init", so that the check after the delete can tell a real load
    // from a mere change of name.
    f.set (ParameterTable::amount, 0.1f);

    e.getPresetBar().handleDeleteDialogResult (0, file); // cancelled
    EXPECT_TRUE (file.existsAsFile());

    e.getPresetBar().handleDeleteDialogResult (1, file);
    EXPECT_FALSE (file.existsAsFile());
    EXPECT_EQ (e.getPresetBar().getPresetFiles().size(), 12);
    EXPECT_EQ (f.processor->presets.getCurrentPresetName(), "Init");
    EXPECT_TRUE (f.processor->presets.getCurrentPresetIsFactory());
    EXPECT_EQ (e.getPresetPill().displayName, "INIT");
    EXPECT_NEAR (f.raw (ParameterTable::amount), 0.5f, 1e-6f);

    // A failed delete (the file is gone) changes nothing.
    f.set (ParameterTable::amount, 0.1f);
    // The value stays at 0.1 where a successful delete would have loaded "Init" and brought back
    // 0.5.
    e.getPresetBar().handleDeleteDialogResult (1, file);
    EXPECT_NEAR (f.raw (ParameterTable::amount), 0.1f, 1e-6f);
}

TEST (EditorPresetDialogs, DialogsOpenWithTheirTextsAndFactoryPresetsCannotBeDeleted)
{
    EditorFixture f;
    auto& e = f.open();
    auto* modal = juce::ModalComponentManager::getInstance();

    e.getPresetBar().showDeletePresetDialog(); // "Init" is a factory preset
    EXPECT_EQ (modal->getNumModalComponents(), 0);

    e.getPresetBar().showSavePresetDialog();
    auto* save = dynamic_cast<juce::AlertWindow*> (modal->getModalComponent (0));
    ASSERT_NE (save, nullptr);
    EXPECT_EQ (save->getTextEditorContents ("name"), ""); // empty while a factory preset is current
    save->getTextEditor ("name")->setText ("  From Dialog ");
    // Return in the name field is not used up by it and reaches the dialog's "Save".
    EXPECT_FALSE (save->getTextEditor ("name")->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_TRUE (press (*save, juce::KeyPress::returnKey));
    // The key press only ends the modal state; the save itself happens in the callback that these
    // messages deliver.
    EditorTest::runPendingMessages();
    EXPECT_EQ (f.processor->presets.getCurrentPresetName(), "From Dialog");

    e.getPresetBar().showSavePresetDialog();
    save = dynamic_cast<juce::AlertWindow*> (modal->getModalComponent (0));
    ASSERT_NE (save, nullptr);
    EXPECT_EQ (save->getTextEditorContents ("name"), "From Dialog"); // pre-filled for a user preset
    save->getTextEditor ("name")->setText ("Never Saved");
    EXPECT_TRUE (press (*save, juce::KeyPress::escapeKey));
    EditorTest::runPendingMessages();
    EXPECT_FALSE (EditorTest::userFolder().getChildFile ("Never Saved.xml").exists());
    EXPECT_EQ (modal->getNumModalComponents(), 0);

    e.getPresetBar().showDeletePresetDialog();
    auto* del = dynamic_cast<juce::AlertWindow*> (modal->getModalComponent (0));
    ASSERT_NE (del, nullptr);
    EXPECT_EQ (del->getName(), "Delete preset");
    EXPECT_TRUE (press (*del, juce::KeyPress::returnKey));
    EditorTest::runPendingMessages();
    EXPECT_FALSE (EditorTest::userFolder().getChildFile ("From Dialog.xml").exists());
    EXPECT_EQ (f.processor->presets.getCurrentPresetName(), "Init");
}

TEST (EditorPresetDialogs, AnswersArrivingAfterTheWindowClosedDoNothing)
{
    EditorFixture f;
    auto& e = f.open();
    e.getPresetBar().handleSaveDialogResult (1, "Keep Me");
    auto* modal = juce::ModalComponentManager::getInstance();

    e.getPresetBar().showSavePresetDialog();
    // A SafePointer turns null when its component is deleted, so the test can tell a dialog that
    // is still up from one the framework has removed. A plain pointer would dangle.
    juce::Component::SafePointer<juce::Component> save (modal->getModalComponent (0));
    ASSERT_NE (save, nullptr);
    e.getPresetBar().showDeletePresetDialog();
    // Index 0 is the front modal component, so once the second dialog is open it gives the delete
    // dialog and no longer the save dialog.
    juce::Component::SafePointer<juce::Component> del (modal->getModalComponent (0));
    ASSERT_NE (del, nullptr);
    e.getPresetBar().showPresetMenu();
    e.getControl (ParameterTable::blur)->showResetMenu();

    // Destroys only the editor. The processor stays, so its current preset can still be checked at
    // the end.
    f.close();
    EditorTest::runPendingMessages();

    // Both dialogs are still up; answering them now must not reach the destroyed editor.
    ASSERT_NE (del, nullptr);
    // 1 is the agreeing answer for both dialogs. If either callback still acted, "Keep Me.xml"
    // would be gone or "Late.xml" would exist.
    del->exitModalState (1);
    ASSERT_NE (save, nullptr);
    dynamic_cast<juce::AlertWindow*> (save.getComponent())->getTextEditor ("name")->setText ("Late");
    save->exitModalState (1);
    juce::PopupMenu::dismissAllActiveMenus();
    EditorTest::runPendingMessages();

    EXPECT_TRUE (EditorTest::userFolder().getChildFile ("Keep Me.xml").existsAsFile());
    EXPECT_FALSE (EditorTest::userFolder().getChildFile ("Late.xml").exists());
    EXPECT_EQ (f.processor->presets.getCurrentPresetName(), "Keep Me");
    EXPECT_EQ (save, nullptr); // the framework deleted the dismissed dialogs
    EXPECT_EQ (del, nullptr);
}

TEST (EditorPresetDialogs, SavingOverAPresetOfAnotherNameAsksFirst)
{
    EditorFixture f;
    auto& e = f.open();
    auto* modal = juce::ModalComponentManager::getInstance();
    const auto file = EditorTest::userFolder().getChildFile ("Pad1.xml");

    f.set (ParameterTable::wash, 0.2f);
    e.getPresetBar().handleSaveDialogResult (1, "Pad1");
    ASSERT_TRUE (file.existsAsFile());
    // The full text is kept, so the checks below notice any rewrite of the file, even one that
    // stores the same name.
    const auto stored = file.loadFileAsString();
    EXPECT_EQ (modal->getNumModalComponents(), 0);

    // "Pad:1" is stored as "Pad1.xml" too: nothing is written before the user agrees.
    f.set (ParameterTable::wash, 0.7f);
    // Valid only while the file still holds the text in stored, so it is not called after the
    // replacement. It returns the dialog, possibly null, for the caller to assert on, since a
    // fatal assertion cannot be used in a function that returns a value.
    auto askToReplace = [&] {
        e.getPresetBar().handleSaveDialogResult (1, "Pad:1");
        EXPECT_EQ (file.loadFileAsString(), stored);
        auto* question = dynamic_cast<juce::AlertWindow*> (modal->getModalComponent (0));
        if (question != nullptr)
        {
            juce::StringArray buttons;
            for (auto* child : question->getChildren())
                if (auto* button = dynamic_cast<juce::TextButton*> (child))
                    buttons.add (button->getButtonText());
            EXPECT_EQ (buttons.joinIntoString ("|"), "OK|Cancel");
        }
        return question;
    };

    auto* question = askToReplace();
    ASSERT_NE (question, nullptr);
    EXPECT_TRUE (press (*question, juce::KeyPress::escapeKey));
    EditorTest::runPendingMessages();
    EXPECT_EQ (modal->getNumModalComponents(), 0);
    EXPECT_EQ (file.loadFileAsString(), stored);
    EXPECT_EQ (f.processor->presets.getCurrentPresetName(), "Pad1");
    EXPECT_EQ (e.getPresetPill().displayName, "PAD1");

    question = askToReplace();
    ASSERT_NE (question, nullptr);
    EXPECT_TRUE (press (*question, juce::KeyPress::returnKey));
    EditorTest::runPendingMessages();
    EXPECT_EQ (PresetFiles::read (file)->name, "Pad:1");
    // Slot 3 holds wash, the parameter set above; the index has to follow if the order of the
    // values changes.
    EXPECT_NEAR (*PresetFiles::read (file)->values[3], 0.7f, 1e-6f);
    EXPECT_EQ (f.processor->presets.getCurrentPresetName(), "Pad:1");
    EXPECT_EQ (e.getPresetPill().displayName, "PAD:1");

    // Saving again under the file's own name replaces it without a question.
    f.set (ParameterTable::wash, 0.4f);
    e.getPresetBar().handleSaveDialogResult (1, "Pad:1");
    EXPECT_EQ (modal->getNumModalComponents(), 0);
    EXPECT_NEAR (*PresetFiles::read (file)->values[3], 0.4f, 1e-6f);

    // A yes given for one preset does not cover another that took its place meanwhile.
    EditorTest::writeUserPreset ("Pad1.xml", "Pad/1");
    const auto other = file.loadFileAsString();
    e.getPresetBar().handleReplacePresetDialogResult (1, "Pad1", "Pad:1");
    EXPECT_EQ (file.loadFileAsString(), other);
    // This call does name the preset now stored, but with the answer 0 the file has to stay as it
    // is.
    e.getPresetBar().handleReplacePresetDialogResult (0, "Pad1", "Pad/1");
    EXPECT_EQ (file.loadFileAsString(), other);
}
