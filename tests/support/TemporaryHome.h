#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <unistd.h>

#include "support/MessageLoop.h"

namespace TestSupport
{
    // Points HOME at a fresh temporary folder while it lives: the plug-in keeps its presets below
    // ~/.config, which a test must never touch in the real home folder.
    class TemporaryHome
    {
    public:
        TemporaryHome()
            // Named after the process too: tests run in parallel processes, and two that looked
            // for the same free name at once would share one home.
            : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("quorl-home-" + juce::String ((int) ::getpid()) + "-", "", false))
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

    // Runs the messages queued on the (test) message thread, such as the snapshot rebuild that a
    // state restore posts, without waiting for new ones.
    inline void runPendingMessages()
    {
        for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
        {
        }
    }
}
