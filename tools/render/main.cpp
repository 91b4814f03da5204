#include "support/WindowSystemSetup.h"
#include "tools/render/DecoderChild.h"
#include "tools/render/DecoderProtocol.h"
#include "tools/render/Listings.h"
#include "tools/render/Renderer.h"
#include "tools/render/Screenshot.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

int main (int argc, char* argv[])
{
    // The tool started by itself to decode one input (Decoder.cpp); never an option a user gives.
    // Started otherwise (typed on a command line), the child refuses to run: say why.
    if (argc > 1 && std::strcmp (argv[1], DecoderProtocol::childMode) == 0)
    {
        const int code = runDecoderChild (argc, argv);
        if (code == 2)
            std::cerr << "quorl-render: " << DecoderProtocol::childMode
                      << " is the tool's own internal mode, in which it decodes a file for the render that started it; "
                         "it is not an option; "
                      << helpHint << std::endl;
        return code;
    }

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (asksForHelp (args))
    {
        std::cout << renderUsage();
        return 0;
    }

    juce::String error;
    auto options = parseRenderOptions (args, error);
    if (! options)
    {
        std::cerr << "quorl-render: " << error << "; " << helpHint << std::endl;
        return 2;
    }

    if (options->listParams || options->listPresets)
        return runListings (*options);

    // Before JUCE first talks to the X server, which it would not survive failing to reach.
    if (options->screenshot != juce::File() && ! WindowSystemSetup::prepareDisplay())
    {
        const char* display = std::getenv ("DISPLAY");
        std::cerr << "quorl-render: --screenshot needs an X display, and "
                  << (display == nullptr || *display == 0 ? juce::String ("DISPLAY is not set")
                                                          : "the X display '" + juce::String (display) + "' cannot be reached")
                  << " (run it under xvfb-run, for example)" << std::endl;
        return 1;
    }

    // VST3 hosting needs the message manager (the module's controller lives on it).
    juce::ScopedJuceInitialiser_GUI juce;
    return options->screenshot != juce::File() ? runScreenshot (*options) : runRender (*options);
}
