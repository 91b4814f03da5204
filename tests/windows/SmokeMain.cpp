// quorl-windows-smoke: loads a built Quorl.vst3 module the way a Windows VST3 host does and checks
// that it describes itself, processes, keeps its state and opens its editor.
//
//   quorl-windows-smoke MODULE [--no-editor]
//
// MODULE is the module DLL (Quorl.vst3\Contents\x86_64-win\Quorl.vst3); under wine a Unix path
// is accepted too. Prints one line per check and a closing count; exits 0 only when none failed.

#include "SmokeChecks.h"

#include <juce_events/juce_events.h>

#include <iostream>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    Smoke::Options options;
    juce::String modulePath;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--no-editor")
            options.openEditor = false;
        else if (! arg.startsWith ("--") && modulePath.isEmpty())
            modulePath = arg;
        else
        {
            std::cerr << "error: unexpected argument '" << arg << "'" << std::endl;
            return 2;
        }
    }

    if (modulePath.isEmpty())
    {
        std::cerr << "usage: quorl-windows-smoke MODULE [--no-editor]" << std::endl;
        return 2;
    }

    // wine maps the Unix file system to drive Z:.
    if (modulePath.startsWithChar ('/'))
        modulePath = "Z:" + modulePath.replaceCharacter ('/', '\\');

    options.module = juce::File (modulePath);
    if (! options.module.existsAsFile())
    {
        std::cerr << "error: no module file at " << modulePath << std::endl;
        return 2;
    }

    Smoke::Report report;
    Smoke::run (options, report);

    std::cout << "windows-smoke: " << report.passed << " passed, " << report.failed << " failed, " << report.skipped
              << " skipped" << std::endl;
    return report.failed == 0 && report.passed > 0 ? 0 : 1;
}
