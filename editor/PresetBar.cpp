/*
 * Turns arrow clicks, menu results and dialog answers into calls on the preset manager, working
 * from a list of files that is read from disk. The first numFactoryPresets entries are the factory
 * ones, and that boundary alone decides how an entry is loaded and under which heading it appears.
 * An index holds only until the next rebuild, so the menu rebuilds the list before it is built,
 * and a successful save or delete rebuilds it before anything is shown. Saving can take two
 * questions, the name and then the replacement; loads and saves that succeed end in presetChanged.
 */
#include "editor/PresetBar.h"

#include "presets/PresetFiles.h"
#include "presets/PresetList.h"
#include "presets/PresetManager.h"

#include <algorithm>

namespace
{
    constexpr int menuMinimumWidth = 170;

    // A note in the menu, in dimmed lines of at most about maxChars characters (broken at
    // spaces, and inside a long path after a '/'), none of which can be chosen.
    void addNote (juce::PopupMenu& menu, const juce::String& text)
    {
        constexpr int maxChars = 44;

        // Pieces after which a line may end: words, and the parts of a long path up to a '/'.
        juce::StringArray pieces;
        for (auto word : juce::StringArray::fromTokens (text, " ", ""))
        {
            while (word.length() > maxChars && word.containsChar ('/'))
            {
                // Cuts after the last '/' within the first 44 characters, or after the first '/'
                // of all when none comes that early. With slashes at 10 and 30 in a word of 50,
                // the cut is at 30: a piece of 31 characters, and 19 left over. The loop condition
                // guarantees a '/', so each pass shortens the word and the loop ends.
                const int cut = juce::jmax (word.substring (0, maxChars).lastIndexOfChar ('/'), word.indexOfChar ('/'));
                pieces.add (word.substring (0, cut + 1));
                word = word.substring (cut + 1);
            }
            pieces.add (word + " ");
        }

        juce::StringArray lines;
        juce::String line;
        for (const auto& piece : pieces)
        {
            // The piece's trailing space does not count: after a line of 40, a word of 4 still
            // fits and one of 5 starts a new line. The test for an empty line keeps an overlong
            // first piece from putting a blank line before it.
            if (line.isNotEmpty() && line.length() + piece.trimEnd().length() > maxChars)
            {
                lines.add (line.trimEnd());
                line.clear();
            }
            line += piece;
        }
        // The loop adds a line only when the next piece overflows it, so the last one is still
        // waiting here.
        lines.add (line.trimEnd());

        for (const auto& noteLine : lines)
        {
            juce::PopupMenu::Item item (noteLine);
            item.itemID = -1;   // dismissal results are ignored, and it cannot be chosen
            item.isEnabled = false;
            menu.addItem (std::move (item));
        }
    }
}

int PresetBar::itemIdForIndex (int index) noexcept
{
    // Indices 0 to 999 become ids 1 to 1000; index 1000 would be 1001, the save command, so it
    // becomes 1003 and the rest follow on. Ids start at 1 because a dismissed menu answers 0.
    return index + 1 < saveCommandId ? index + 1 : index + 3;
}

int PresetBar::indexForItemId (int itemId, int numEntries) noexcept
{
    // Undoes itemIdForIndex: 1000 gives 999 and 1003 gives 1000. The ids 1001 and 1002 match
    // neither branch and leave -1, and an index beyond the list, such as id 5 with 3 entries, is
    // turned into -1 at the end.
    int index = -1;
    if (itemId >= 1 && itemId < saveCommandId)
        index = itemId - 1;
    else if (itemId > deleteCommandId)
        index = itemId - 3;
    return index >= 0 && index < numEntries ? index : -1;
}

PresetBar::PresetBar (PresetManager& presetManager) : presets (presetManager)
{
    pill.onPrevious = [this] { stepPreset (-1); };
    pill.onNext = [this] { stepPreset (1); };
    pill.onMenu = [this] { showPresetMenu(); };
    addAndMakeVisible (pill);
}

void PresetBar::resized()
{
    pill.setBounds (getLocalBounds());
}

juce::Component* PresetBar::dialogParent() noexcept
{
    if (auto* parent = getParentComponent())
        return parent;
    return this;
}

//==============================================================================
void PresetBar::rebuildPresetList()
{
    // The factory presets are put in place first: one that went missing comes back.
    factoryProblem = presets.installFactoryPresets();
    userProblem = PresetFiles::prepareFolder (PresetManager::getUserPresetFolder());
    // When both folders report the same problem, it is kept only for the factory heading, so the
    // menu does not show it twice.
    if (userProblem == factoryProblem)
        userProblem.clear();

    presetFiles.clear();

    const auto factoryFolder = PresetManager::getFactoryPresetFolder();
    for (const auto& name : PresetManager::getFactoryPresetNames())
    {
        const auto file = PresetFiles::fileIn (factoryFolder, name);
        // A factory preset without a file is left out, so the count taken below can be smaller
        // than the number of names; the menu's note relies on that difference.
        if (file != juce::File() && file.existsAsFile())
            presetFiles.add (file);
    }

    // Must be taken before the user's files are added: from here on, an index below this count
    // means a factory preset.
    numFactoryPresets = presetFiles.size();
    presetFiles.addArray (PresetList::listUserFiles (PresetManager::getUserPresetFolder()));
}

void PresetBar::loadPresetAt (int index)
{
    if (index < 0 || index >= presetFiles.size())
        return;

    // The second argument says whether the file is a factory preset. If loading fails, neither the
    // pill nor the listener is told of a change.
    if (presets.loadPreset (presetFiles.getReference (index), index < numFactoryPresets))
        presetChanged();
}

void PresetBar::stepPreset (int delta)
{
    if (presetFiles.isEmpty())
        return;

    // A negative result counts as 0, so the step then starts from the first entry. The list is the
    // one from the last rebuild; stepping does not read the folders again.
    const int current = std::max (0, PresetList::findCurrent (presetFiles, presets.getCurrentPresetName()));
    loadPresetAt (PresetList::stepIndex (current, delta, presetFiles.size()));
}

void PresetBar::presetChanged()
{
    // refresh calls the listener only if the name or the match changed. Loading or saving under
    // the same name can change the reference values without changing either, so the listener is
    // called here as well; after a change of name it runs twice.
    refresh();
    if (onPresetChanged)
        onPresetChanged();
}

//==============================================================================
juce::PopupMenu PresetBar::buildPresetMenu()
{
    const auto record = presets.getCurrentPreset();
    // Entries are ticked by comparing this with their file names, so it has to be the name in its
    // list form rather than the raw preset name.
    const auto currentListName = PresetList::listNameFor (record.name);

    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());

    auto addEntry = [&] (int index) {
        const auto text = presetFiles.getReference (index).getFileNameWithoutExtension();
        menu.addItem (itemIdForIndex (index), text, true, text == currentListName);
    };

    menu.addSectionHeader ("FACTORY");
    if (factoryProblem.isNotEmpty())
    {
        // With 5 names and 3 files found, the note says that some are missing. With all 5 found, a
        // problem can still have been reported while installing, and the neutral wording is used.
        const auto lead = numFactoryPresets == 0 ? "No factory presets: "
                          : numFactoryPresets < PresetManager::getFactoryPresetNames().size() ? "Some factory presets are missing: "
                                                                                               : "Factory presets: ";
        addNote (menu, lead + factoryProblem);
    }
    for (int i = 0; i < numFactoryPresets; ++i)
        addEntry (i);

    if (presetFiles.size() > numFactoryPresets || userProblem.isNotEmpty())
    {
        menu.addSeparator();
        menu.addSectionHeader ("YOUR PRESETS");
        if (userProblem.isNotEmpty())
            addNote (menu, "Your presets cannot be listed: " + userProblem);
        for (int i = numFactoryPresets; i < presetFiles.size(); ++i)
            addEntry (i);
    }

    menu.addSeparator();
    menu.addItem (saveCommandId, "Save preset...", true, false);
    // Greyed out for a factory preset; showDeletePresetDialog checks again, as it can also be
    // called directly.
    menu.addItem (deleteCommandId, "Delete preset", ! record.isFactory, false);
    return menu;
}

void PresetBar::showPresetMenu()
{
    // Read afresh: files may have been added or removed outside the plug-in.
    rebuildPresetList();
    auto menu = buildPresetMenu();

    juce::Component::SafePointer<PresetBar> safeThis (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&pill).withMinimumWidth (menuMinimumWidth),
                        [safeThis] (int result) {
                            if (result <= 0 || safeThis == nullptr)
                                return;
                            safeThis->handlePresetMenuResult (result);
                        });
}

void PresetBar::handlePresetMenuResult (int result)
{
    if (result <= 0)
        return;

    // The commands are tested by their own ids, which no preset entry can take.
    if (result == saveCommandId)
        showSavePresetDialog();
    else if (result == deleteCommandId)
        showDeletePresetDialog();
    else if (const int index = indexForItemId (result, presetFiles.size()); index >= 0)
        loadPresetAt (index);
}

//==============================================================================
void PresetBar::showSavePresetDialog()
{
    const auto record = presets.getCurrentPreset();

    // The last argument of enterModalState makes JUCE delete the dialog once it is dismissed, so
    // nothing here may delete it or keep a plain pointer to it.
    auto* dialog = new juce::AlertWindow ("Save preset", "Name your quorl:", juce::MessageBoxIconType::NoIcon,
                                          dialogParent());
    // A user preset offers its own name, so pressing return saves over it; a factory preset starts
    // with an empty field.
    dialog->addTextEditor ("name", record.isFactory ? juce::String() : record.name, "Preset name", false);
    dialog->addButton ("Save", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    juce::Component::SafePointer<PresetBar> safeThis (this);
    juce::Component::SafePointer<juce::AlertWindow> safeDialog (dialog);
    dialog->enterModalState (true, juce::ModalCallbackFunction::create ([safeThis, safeDialog] (int result) {
                                 // The entered name lives in the dialog's text field, so without
                                 // the dialog there is no answer to pass on. The pointer is tested
                                 // again afterwards because the handler runs other code in
                                 // between.
                                 if (safeDialog == nullptr)
                                     return;
                                 // A window closed meanwhile takes no answer.
                                 if (safeThis != nullptr)
                                     safeThis->handleSaveDialogResult (result, safeDialog->getTextEditorContents ("name"));
                                 if (safeDialog != nullptr)
                                     safeDialog->setVisible (false);
                             }),
                             true);
}

void PresetBar::handleSaveDialogResult (int result, const juce::String& enteredName)
{
    if (result != 1)
        return;

    const auto name = enteredName.trim();
    // A name of spaces only is empty after trimming and ends the dialog like a cancel.
    if (name.isEmpty())
        return;

    // A value here is the name of another preset that this save would overwrite. Nothing is
    // written until the second dialog has been answered; only that path saves with
    // replaceAnotherPreset set to true.
    if (const auto storedName = presets.presetReplacedBySaving (name))
    {
        showReplacePresetDialog (name, *storedName);
        return;
    }

    savePresetAndShow (name, false);
}

void PresetBar::savePresetAndShow (const juce::String& name, bool replaceAnotherPreset)
{
    const auto file = presets.saveUserPreset (name, replaceAnotherPreset);
    // An empty or absent file means that the save failed; the list and the pill then stay as they
    // were.
    if (file != juce::File() && file.existsAsFile())
    {
        rebuildPresetList();
        presetChanged();
    }
}

void PresetBar::showReplacePresetDialog (const juce::String& name, const juce::String& storedName)
{
    auto* dialog = new juce::AlertWindow ("Save preset",
                                          "A preset named \"" + storedName + "\" is stored in that file. Replace it?",
                                          juce::MessageBoxIconType::WarningIcon, dialogParent());
    dialog->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    juce::Component::SafePointer<PresetBar> safeThis (this);
    juce::Component::SafePointer<juce::AlertWindow> safeDialog (dialog);
    // Both names are captured as copies, since the references passed in may be gone by the time
    // the answer arrives.
    dialog->enterModalState (true, juce::ModalCallbackFunction::create ([safeThis, safeDialog, name, storedName] (int result) {
                                 if (safeThis != nullptr)
                                     safeThis->handleReplacePresetDialogResult (result, name, storedName);
                                 if (safeDialog != nullptr)
                                     safeDialog->setVisible (false);
                             }),
                             true);
}

void PresetBar::handleReplacePresetDialogResult (int result, const juce::String& name, const juce::String& storedName)
{
    if (result != 1)
        return;

    // The file may have changed while the question was open: the agreement covers only the
    // preset that was named in it.
    const auto nowStored = presets.presetReplacedBySaving (name);
    // If the question named "Soft" and the file now holds "Loud", nothing is saved. If no other
    // preset is in the way any more, the save goes ahead.
    if (nowStored.has_value() && *nowStored != storedName)
        return;

    savePresetAndShow (name, true);
}

void PresetBar::showDeletePresetDialog()
{
    const auto record = presets.getCurrentPreset();
    if (record.isFactory)
        return;

    // The target is fixed now: whatever becomes current while the dialog is open, the answer
    // applies to the preset it named.
    const auto target = PresetFiles::fileIn (PresetManager::getUserPresetFolder(), record.name);

    auto* dialog = new juce::AlertWindow ("Delete preset", "Delete '" + record.name + "'? This can't be undone.",
                                          juce::MessageBoxIconType::WarningIcon, dialogParent());
    dialog->addButton ("Delete", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    juce::Component::SafePointer<PresetBar> safeThis (this);
    juce::Component::SafePointer<juce::AlertWindow> safeDialog (dialog);
    dialog->enterModalState (true, juce::ModalCallbackFunction::create ([safeThis, safeDialog, target] (int result) {
                                 if (safeThis != nullptr)
                                     safeThis->handleDeleteDialogResult (result, target);
                                 if (safeDialog != nullptr)
                                     safeDialog->setVisible (false);
                             }),
                             true);
}

void PresetBar::handleDeleteDialogResult (int result, const juce::File& target)
{
    if (result != 1 || target == juce::File())
        return;

    if (! presets.deleteUserPreset (target))
        return;

    rebuildPresetList();
    // With no preset left to load, the current sound stays as it is.
    if (presetFiles.isEmpty())
        return;

    // Factory presets come first in the list, so entry 0 is one exactly when there are any.
    if (presets.loadPreset (presetFiles.getReference (0), numFactoryPresets > 0))
        presetChanged();
}

//==============================================================================
void PresetBar::refresh()
{
    const auto name = presets.getCurrentPresetName();
    const bool match = presets.matchesPresetSnapshot();

    // The editor's timer calls this on every tick, so an unchanged name and match must end here,
    // without a repaint or a call to the listener.
    if (name == lastShownPresetName && match == lastShownMatch)
        return;

    // Stored before the listener is called, so that a refresh made from inside it returns at once
    // instead of recursing.
    lastShownPresetName = name;
    lastShownMatch = match;

    const auto upper = name.toUpperCase();
    // The pill shows capitals, so a change from "Init" to "INIT" needs no repaint, though the
    // listener below is still told.
    if (upper != pill.displayName || match != pill.matchesPreset)
    {
        pill.displayName = upper;
        pill.matchesPreset = match;
        pill.repaint();
    }

    if (onPresetChanged)
        onPresetChanged();
}
