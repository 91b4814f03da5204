/*
 * Keeps one plug-in instance alive for a whole fuzzing run. initialise has to come first, because
 * processor dereferences the pointer it fills.
 */
#include "tests/fuzz/FuzzSupport.h"

#include "processor/QuorlAudioProcessor.h"
#include "support/MessageLoop.h"

#include <cstdio>
#include <cstdlib>

namespace FuzzSupport
{
    namespace
    {
        QuorlAudioProcessor* instance = nullptr;
    }

    void initialise (bool withFactoryPresets)
    {
        // Never shut down: JUCE's own statics are gone by the time a static initialiser would
        // be destroyed at exit, and the process ends right after anyway.
        static auto* juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
        (void) juceInitialiser;

        // Set before the processor is made, so that HOME already names the new folder when its
        // code first runs.
        static const auto home = [] {
            auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getNonexistentChildFile ("quorl-fuzz-home", "", false);
            folder.createDirectory();
            ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
            return folder;
        }();
        (void) home;

        // A second call keeps the existing processor and ignores withFactoryPresets.
        if (instance == nullptr)
        {
            instance = new QuorlAudioProcessor();
            if (withFactoryPresets)
                instance->presets.installFactoryPresets();
        }
    }

    QuorlAudioProcessor& processor()
    {
        return *instance;
    }

    void runPendingMessages()
    {
        // Stops early once the queue is empty. The cap of 100 ends the loop even if messages keep
        // posting others; the rest wait for the next call.
        for (int i = 0; i < 100 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
        {
        }
    }

    void check (bool condition, const char* what)
    {
        if (! condition)
        {
            // abort raises SIGABRT, which libFuzzer reports as a crash, saving the input.
            std::fprintf (stderr, "property violated: %s\n", what);
            std::abort();
        }
    }
}
