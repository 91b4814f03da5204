#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

namespace juce
{
    // The message loop's single step, from juce_events: runs one pending message, or returns
    // false at once when none is queued.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace PresetTest
{
    // Points HOME at a fresh temporary folder for its lifetime, so preset folders (below
    // ~/.config) are created there and never in the real home folder.
    class TemporaryHome
    {
    public:
        TemporaryHome()
            : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("quorl-home", "", false))
        {
            folder.createDirectory();
            if (const char* old = std::getenv ("HOME"))
            {
                previous = old;
                hadPrevious = true;
            }
            ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        }

        ~TemporaryHome()
        {
            if (hadPrevious)
                ::setenv ("HOME", previous.toRawUTF8(), 1);
            else
                ::unsetenv ("HOME");
            folder.deleteRecursively();
        }

        const juce::File folder;

    private:
        juce::String previous;
        bool hadPrevious = false;
    };

    // Runs the messages queued on the (test) message thread, such as the snapshot rebuild that
    // a state restore posts.
    inline void runPendingMessages()
    {
        for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
        {
        }
    }

    // Every file below a folder with its content, to show that nothing on disk changed.
    inline juce::StringPairArray snapshotOfFiles (const juce::File& root)
    {
        juce::StringPairArray result;
        for (const auto& f : root.findChildFiles (juce::File::findFiles, true, "*"))
            result.set (f.getRelativePathFrom (root), f.loadFileAsString());
        return result;
    }
}
