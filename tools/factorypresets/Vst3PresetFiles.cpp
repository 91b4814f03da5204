// Makes the factory presets' VST3 preset files (.vstpreset) through the built VST3 module, as a
// host saves a preset: for each state that quorl-factory-presets wrote, a fresh instance of the
// module restores it as its component state, and the VST3 SDK's preset file code in JUCE's
// hosting writes what the instance then holds. Run by the build.
//   quorl-vst3-presets VST3_BUNDLE STATES_FOLDER OUTPUT_FOLDER
// OUTPUT_FOLDER/<preset name>.vstpreset for each STATES_FOLDER/<preset name>.state.

#include "tools/hosting/QuorlHost.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
    int fail (const juce::String& message)
    {
        std::cerr << "quorl-vst3-presets: " << message << "\n";
        return 1;
    }
}

int main (int argc, char* argv[])
{
    if (argc != 4)
        return fail ("usage: quorl-vst3-presets VST3_BUNDLE STATES_FOLDER OUTPUT_FOLDER");
    const auto here = juce::File::getCurrentWorkingDirectory();
    const auto bundle = here.getChildFile (juce::String::fromUTF8 (argv[1]));
    const auto states = here.getChildFile (juce::String::fromUTF8 (argv[2]));
    const auto output = here.getChildFile (juce::String::fromUTF8 (argv[3]));

    juce::ScopedJuceInitialiser_GUI framework;
    auto files = states.findChildFiles (juce::File::findFiles, false, "*.state");
    if (files.isEmpty())
        return fail ("no preset states in " + states.getFullPathName());
    if (! output.createDirectory())
        return fail ("cannot make " + output.getFullPathName());
    // What an earlier build wrote, in case a preset has been renamed since.
    for (const auto& old : output.findChildFiles (juce::File::findFiles, false, "*.vstpreset"))
        old.deleteFile();

    for (const auto& stateFile : files)
    {
        juce::MemoryBlock state;
        if (! stateFile.loadFileAsData (state))
            return fail ("cannot read " + stateFile.getFullPathName());

        juce::String error;
        auto instance = QuorlHost::load (bundle, 48000.0, 512, error);
        if (instance == nullptr)
            return fail (error);
        QuorlHost::setVst3ComponentState (*instance, state);
        const auto preset = QuorlHost::vst3PresetFile (*instance);
        if (preset.isEmpty())
            return fail ("the module gave no preset file for " + stateFile.getFileNameWithoutExtension());

        const auto file = output.getChildFile (stateFile.getFileNameWithoutExtension() + ".vstpreset");
        if (! file.replaceWithData (preset.getData(), preset.getSize()))
            return fail ("cannot write " + file.getFullPathName());
    }
    return 0;
}
