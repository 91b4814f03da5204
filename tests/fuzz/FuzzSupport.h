#pragma once

#include <juce_events/juce_events.h>

class QuorlAudioProcessor;

// Set-up shared by the fuzz targets: a JUCE message manager on the fuzzing thread and a HOME
// of their own (a fresh temporary folder), so preset folders never touch the real ones.
namespace FuzzSupport
{
    void initialise();

    // Runs what is queued on the message thread (the restore's snapshot rebuild, timers).
    void runPendingMessages();

    // The processor's state block, as a host would save it.
    juce::MemoryBlock stateOf (QuorlAudioProcessor& processor);

    // Stops the run with a message when a property that must hold does not.
    void check (bool condition, const char* what);
}
