#pragma once

#include <juce_events/juce_events.h>

#include <cstddef>
#include <cstdint>

#include "tests/support/StateBlock.h"

class QuorlAudioProcessor;

// libFuzzer's entry points, declared before each target defines them, as its own header does.
extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

// Set-up shared by the fuzz targets: a JUCE message manager on the fuzzing thread, a HOME of
// their own (a fresh temporary folder), so preset folders never touch the real ones, and the
// processor every input goes to.
namespace FuzzSupport
{
    // Called from LLVMFuzzerInitialize. Makes the one processor of the run (never destroyed:
    // state carries over between inputs, as it does in a host session), with the factory
    // presets installed first when withFactoryPresets is set.
    void initialise (bool withFactoryPresets);

    // The processor initialise made.
    QuorlAudioProcessor& processor();

    // Runs what is queued on the message thread (the restore's snapshot rebuild, timers).
    void runPendingMessages();

    // The processor's state block, as a host would save it.
    using TestSupport::stateOf;

    // Stops the run with a message when a property that must hold does not.
    void check (bool condition, const char* what);
}
