#pragma once

// Tools, tests and benchmarks that drive the plug-in's window or its asynchronous preset
// dialogs outside a host run JUCE's message loop one step at a time. JUCE has that step but
// does not publish it in a header (juce_events defines it for its own run loop), so it is
// declared here, once.
namespace juce
{
    // Runs one pending message; with returnIfNoPendingMessages, returns false at once when
    // none is queued.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}
