#pragma once

#include <juce_core/juce_core.h>

// The checks that the Windows smoke-test host runs against a built Quorl.vst3.
namespace Smoke
{
    // Counts and prints one line per check: "PASS name", "FAIL name: why" or "SKIP name: why".
    class Report
    {
    public:
        bool check (bool ok, const juce::String& name, const juce::String& detail = {});
        void skip (const juce::String& name, const juce::String& reason);

        int passed = 0, failed = 0, skipped = 0;
    };

    struct Options
    {
        juce::File module;            // the module DLL, Quorl.vst3/Contents/x86_64-win/Quorl.vst3
        bool openEditor = true;       // needs a display
    };

    void run (const Options& options, Report& report);
}
