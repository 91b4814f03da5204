// What may stand where a preset file is expected: only regular files are read or replaced, the
// factory install never reaches outside Quorl's own folder, and names that share a file never
// silently replace one another.

#include <gtest/gtest.h>

#include "presets/PresetFiles.h"
#include "presets/PresetManager.h"
#include "processor/QuorlAudioProcessor.h"
#include "tests/unit/PresetTestSupport.h"
#include "tests/unit/ProcessorTestSupport.h"

#include <chrono>
#include <functional>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    using PresetTest::TemporaryHome;

    using ProcessorTest::stateOf;

    // Builds the smallest preset text the tests need, holding one parameter. The name goes in
    // without XML escaping, so it has to be a plain one such as X; a quote or ampersand would
    // break the markup.
    juce::String presetText (const juce::String& name, float wash = 0.42f)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorlState presetName=\"" + name
               + "\"><PARAM id=\"qu_wash\" value=\"" + juce::String (wash) + "\"/></QuorlState>\n";
    }

    // The kind of the directory entry itself (a link is not followed); 0 when there is none.
    mode_t kindOf (const juce::File& f)
    {
        struct stat info {};
        // The mask drops the permission bits, so a FIFO made with mode 0600 comes back as plain
        // S_IFIFO and compares directly. A link whose target is missing still counts as a link.
        return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
    }

    // Runs work on another thread and reports whether it finished within a few seconds. A read
    // left blocked on a FIFO is released by opening the FIFO's other end, so a fault fails the
    // test instead of hanging it.
    bool finishesQuickly (const std::function<void()>& work, const juce::File& fifo)
    {
        // launch::async forces a real thread; a deferred task would not start until waited for and
        // would never report ready. The future also waits for its task when destroyed, so a
        // blocked one has to be released before this function can return.
        auto done = std::async (std::launch::async, work);
        if (done.wait_for (std::chrono::seconds (5)) == std::future_status::ready)
            return true;
        // Without O_NONBLOCK this open would itself block while nobody holds the read end; with it
        // the call fails at once. If a reader is waiting, the open wakes it and the close gives it
        // end of file.
        const int fd = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close (fd);
        // The work writes to locals of the calling test through references, so it must have ended
        // before those go out of scope.
        done.wait();
        return false;
    }

    // What can stand at a preset's path, and whether it is to be read as a preset.
    struct Entry
    {
        const char* label;
        // Creates the entry at the first path and returns whether that worked. Only the row with a
        // link to a file outside uses the second path, as the link's target.
        std::function<bool (const juce::File& at, const juce::File& outside)> make;
        bool readable;
    };

    const std::vector<Entry>& entries()
    {
        // Paths come in as arguments because this table is built once, while each round of a test
        // works in a new temporary home.
        static const std::vector<Entry> table {
            { "a FIFO", [] (const juce::File& at, const juce::File&) {
                  return ::mkfifo (at.getFullPathName().toRawUTF8(), 0600) == 0; }, false },
            { "a link to a device", [] (const juce::File& at, const juce::File&) {
                  // /dev/zero delivers zero bytes without end, so a read that waits for the end of
                  // the file would not return.
                  return juce::File ("/dev/zero").createSymbolicLink (at, false); }, false },
            { "a folder", [] (const juce::File& at, const juce::File&) {
                  // The file inside gives contentOf something to compare, so a folder emptied or
                  // recreated would be noticed.
                  return at.createDirectory() && at.getChildFile ("inside.txt").replaceWithText ("kept"); }, false },
            { "a link to a file outside", [] (const juce::File& at, const juce::File& outside) {
                  return outside.replaceWithText (presetText ("X")) && outside.createSymbolicLink (at, false); }, true },
            { "a regular file", [] (const juce::File& at, const juce::File&) {
                  return at.replaceWithText (presetText ("X")); }, true },
        };
        return table;
    }

    // Only folders are compared by content; for other kinds the result is empty and the check
    // rests on kindOf. This also keeps the tests from opening a FIFO, which could block.
    juce::StringPairArray contentOf (const juce::File& f)
    {
        return f.isDirectory() ? PresetTest::snapshotOfFiles (f) : juce::StringPairArray();
    }
}

// One processor serves all rows, so its state carries over and each comparison takes its own
// starting point. An entry is tried first through the file layer, then, if it is not readable,
// through the manager's load and reference capture, and last through both ways of writing, since a
// successful save changes the entry.
TEST (PresetFileSafety, OnlyRegularFilesAreReadAndReplaced)
{
    QuorlAudioProcessor processor;
    auto& presets = processor.presets;

    for (const auto& entry : entries())
    {
        TemporaryHome home;
        const auto user = PresetManager::getUserPresetFolder();
        ASSERT_TRUE (user.createDirectory());
        const auto at = user.getChildFile ("X.xml");
        const auto outside = home.folder.getChildFile ("outside.xml");
        ASSERT_TRUE (entry.make (at, outside)) << entry.label;
        const auto kind = kindOf (at);
        const auto outsideText = outside.loadFileAsString();

        std::optional<PresetFiles::PresetValues> read;
        ASSERT_TRUE (finishesQuickly ([&] { read = PresetFiles::read (at); }, at)) << entry.label;
        EXPECT_EQ (read.has_value(), entry.readable) << entry.label;

        if (! entry.readable)
        {
            // Loading, and the reference rebuilt after a host restore, give up at once too.
            const auto before = stateOf (processor);
            bool loaded = true;
            ASSERT_TRUE (finishesQuickly ([&] { loaded = presets.loadPreset (at, false); }, at)) << entry.label;
            EXPECT_FALSE (loaded) << entry.label;
            EXPECT_EQ (stateOf (processor), before) << entry.label;

            // Makes the user preset X current, so the capture below looks at the entry under test.
            presets.setCurrentPreset ("X", false);
            auto* depth = processor.parameters.getParameter ("qu_depth");
            // Jumps across the middle of the range: 0.3 goes to 0.9 and 0.8 to 0.1. The move is at
            // least 0.4, far beyond the match tolerance.
            depth->setValueNotifyingHost (depth->getValue() > 0.5f ? 0.1f : 0.9f);
            ASSERT_FALSE (presets.matchesPresetSnapshot()) << entry.label;
            ASSERT_TRUE (finishesQuickly ([&] { presets.capturePresetSnapshotFromFile(); }, at)) << entry.label;
            // With no readable file to take values from, the reference ends up equal to the live
            // values, so the moved depth no longer shows as an edit.
            EXPECT_TRUE (presets.matchesPresetSnapshot()) << entry.label;
        }

        // A save replaces a regular file only; whatever else stands there stays as it was.
        const auto before = contentOf (at);
        // The readable rows hold a preset that is itself named X, so a refusal there comes from
        // the kind of entry and not from a clash of names.
        const auto saved = presets.saveUserPreset ("X");
        EXPECT_EQ (saved != juce::File(), kind == S_IFREG) << entry.label;
        EXPECT_EQ (PresetFiles::write (PresetFiles::defaultStateTree(), at), kind == S_IFREG) << entry.label;
        if (kind != S_IFREG)
        {
            EXPECT_EQ (kindOf (at), kind) << entry.label;
            EXPECT_TRUE (contentOf (at) == before) << entry.label;
        }
        EXPECT_EQ (outside.loadFileAsString(), outsideText) << entry.label;
    }
}

TEST (PresetFileSafety, TheInstallReplacesOnlyRegularFilesAndLinksAndNeverWritesThroughALink)
{
    QuorlAudioProcessor processor;

    for (const auto& entry : entries())
    {
        TemporaryHome home;
        const auto factory = PresetManager::getFactoryPresetFolder();
        ASSERT_TRUE (factory.createDirectory());
        // Init is a factory preset's name, so the install has to deal with whatever stands here.
        const auto at = factory.getChildFile ("Init.xml");
        const auto outside = home.folder.getChildFile ("outside.xml");
        ASSERT_TRUE (entry.make (at, outside)) << entry.label;
        const auto kind = kindOf (at);
        const auto outsideText = outside.loadFileAsString();
        const auto before = contentOf (at);

        ASSERT_TRUE (finishesQuickly ([&] { processor.presets.installFactoryPresets(); }, at)) << entry.label;

        // A regular file or a link is Quorl's to replace (the link itself, never its target);
        // a FIFO, a device or a folder is left exactly as it was.
        if (kind == S_IFREG || kind == S_IFLNK)
        {
            EXPECT_EQ (kindOf (at), (mode_t) S_IFREG) << entry.label;
            ASSERT_TRUE (PresetFiles::read (at).has_value()) << entry.label;
            // Where a readable preset was placed beforehand it carried the name X, so reading Init
            // proves the content is new.
            EXPECT_EQ (PresetFiles::read (at)->name, "Init") << entry.label;
        }
        else
        {
            EXPECT_EQ (kindOf (at), kind) << entry.label;
            EXPECT_TRUE (contentOf (at) == before) << entry.label;
        }
        EXPECT_EQ (outside.loadFileAsString(), outsideText) << entry.label;
        // One blocked name must not keep the other presets from being written.
        EXPECT_TRUE (factory.getChildFile ("Frozen Lake.xml").existsAsFile()) << entry.label;
    }
}

TEST (PresetFileSafety, TheInstallTouchesNothingOutsideThePresetFolders)
{
    QuorlAudioProcessor processor;

    struct Case
    {
        const char* label;
        // Returns void because gtest's ASSERT macros return from the enclosing function without a
        // value. A failed one therefore leaves the lambda only, and the test goes on.
        std::function<void (const juce::File& factory, const juce::File& outside)> arrange;
        bool installs;
    };
    const Case cases[] = {
        { "the factory folder is a link to another folder",
          [] (const juce::File& factory, const juce::File& outside) {
              factory.getParentDirectory().createDirectory();
              ASSERT_TRUE (outside.createSymbolicLink (factory, false)); },
          false },
        { "a link in the factory folder leads to another folder",
          [] (const juce::File& factory, const juce::File& outside) {
              factory.createDirectory();
              ASSERT_TRUE (outside.createSymbolicLink (factory.getChildFile ("elsewhere"), false)); },
          true },
        { "links in the factory folder lead to files in another folder",
          [] (const juce::File& factory, const juce::File& outside) {
              factory.createDirectory();
              ASSERT_TRUE (outside.getChildFile ("Init.xml").createSymbolicLink (factory.getChildFile ("Init.xml"), false));
              ASSERT_TRUE (outside.getChildFile ("notes.txt").createSymbolicLink (factory.getChildFile ("stray.txt"), false)); },
          true },
    };

    for (const auto& c : cases)
    {
        TemporaryHome home;
        const auto factory = PresetManager::getFactoryPresetFolder();
        const auto outside = home.folder.getChildFile ("My Samples");
        ASSERT_TRUE (outside.createDirectory());
        outside.getChildFile ("Init.xml").replaceWithText ("not Quorl's");
        outside.getChildFile ("notes.txt").replaceWithText ("mine");
        outside.getChildFile (".hidden").replaceWithText ("mine too");
        c.arrange (factory, outside);
        const auto outsideBefore = PresetTest::snapshotOfFiles (outside);

        processor.presets.installFactoryPresets();

        EXPECT_TRUE (PresetTest::snapshotOfFiles (outside) == outsideBefore) << c.label;
        EXPECT_EQ (PresetManager::getPresetRootFolder().getChildFile (".factory-v1").existsAsFile(), c.installs) << c.label;
        if (c.installs)
        {
            EXPECT_EQ (kindOf (factory.getChildFile ("Init.xml")), (mode_t) S_IFREG) << c.label;
            // In the last case the stray link is removed while its target, notes.txt, stays; in
            // the case before it there was no such entry to begin with.
            EXPECT_EQ (kindOf (factory.getChildFile ("stray.txt")), (mode_t) 0) << c.label;
        }
        else
        {
            EXPECT_EQ (kindOf (factory), (mode_t) S_IFLNK) << c.label;
        }
    }
}

TEST (PresetFileSafety, NamesThatShareAFileNeverSilentlyReplaceEachOther)
{
    TemporaryHome home;
    QuorlAudioProcessor processor;
    auto& presets = processor.presets;
    auto* wash = processor.parameters.getParameter ("qu_wash");

    const juce::String longStem = juce::String::repeatedString ("long ", 26);   // 130 characters
    const std::pair<juce::String, juce::String> pairs[] = {
        { "Pad1", "Pad:1" }, { "ab", "a/b" }, { "Fog", "Fog?" }, { "Pad1", "\"Pad#1\"" },
        { longStem + "A", longStem + "B" },   // both cut to the same 128 characters
    };
    for (const auto& [first, second] : pairs)
    {
        // They really share one file.
        ASSERT_EQ (PresetFiles::fileNameFor (first), PresetFiles::fileNameFor (second)) << second;

        wash->setValueNotifyingHost (0.2f);
        const auto file = presets.saveUserPreset (first);
        ASSERT_TRUE (file.existsAsFile()) << first;
        EXPECT_FALSE (presets.presetReplacedBySaving (first).has_value()) << first;   // a re-save
        const auto text = file.loadFileAsString();

        wash->setValueNotifyingHost (0.7f);
        EXPECT_EQ (presets.presetReplacedBySaving (second), std::optional<juce::String> (first)) << second;
        EXPECT_EQ (presets.saveUserPreset (second), juce::File()) << second;
        EXPECT_EQ (file.loadFileAsString(), text) << second;
        EXPECT_EQ (presets.getCurrentPresetName(), first) << second;
        EXPECT_EQ (processor.parameters.state.getProperty ("presetName").toString(), first) << second;

        // Replacing it takes an explicit yes.
        EXPECT_EQ (presets.saveUserPreset (second, true), file) << second;
        EXPECT_EQ (PresetFiles::read (file)->name, second) << second;
        EXPECT_EQ (presets.getCurrentPresetName(), second) << second;
        // Frees the name for the next pair. Pad1 opens both the first and the fourth pair; with
        // the file still holding Pad:1, the fourth pair's first save would be refused.
        file.deleteFile();
    }

    // A file in the way that is no readable preset goes by its file name.
    const auto junk = PresetManager::getUserPresetFolder().getChildFile ("Junk.xml");
    ASSERT_TRUE (junk.replaceWithText ("not a preset"));
    // The question mark is dropped from the file name, so Junk? lands on Junk.xml.
    EXPECT_EQ (presets.presetReplacedBySaving ("Junk?"), std::optional<juce::String> ("Junk"));
    EXPECT_EQ (presets.saveUserPreset ("Junk?"), juce::File());
    EXPECT_EQ (junk.loadFileAsString(), "not a preset");
    EXPECT_FALSE (presets.presetReplacedBySaving ("Unused name").has_value());
}
