#include "tools/render/Renderer.h"

#include <juce_events/juce_events.h>

#include <iostream>

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.contains ("--help") || args.contains ("-h"))
    {
        std::cout << renderUsage();
        return 0;
    }

    juce::String error;
    auto options = parseRenderOptions (args, error);
    if (! options)
    {
        std::cerr << "quorl-render: " << error << "\n\n" << renderUsage();
        return 2;
    }

    // VST3 hosting needs the message manager (the module's controller lives on it).
    juce::ScopedJuceInitialiser_GUI juce;
    return runRender (*options);
}
