// The factory presets in the forms hosts read without opening Quorl's window, made at build time
// through the built Quorl.vst3, loaded as a host loads it: the module restores each factory
// preset's file as its state, and the state it then gives its host (getStateInformation, without
// the data JUCE's VST3 wrapper adds for itself) is what the outputs carry.
//
//   quorl-factory-presets lv2 BUNDLE_DIR PLUGIN_URI
//       presets.ttl in the LV2 bundle (each preset's label and state, under the state key JUCE's
//       LV2 client restores from) and the presets listed in its manifest.ttl;
//   quorl-factory-presets states FOLDER
//       one "<preset name>.state" file per preset holding that state, from which
//       quorl-vst3-presets makes the .vstpreset files through the VST3 module.
//
// The module is this build's (QuorlHost::builtBundle): a cross build runs the build machine's
// tool, and so its module, since a state is the same on every system.

#include "presets/PresetFiles.h"
#include "tools/hosting/QuorlHost.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <functional>
#include <iostream>

namespace
{
    int fail (const juce::String& message)
    {
        std::cerr << "quorl-factory-presets: " << message << "\n";
        return 1;
    }

    // A Turtle string: quotes and backslashes escaped (the labels and the state text hold none
    // today; nothing may break the file if one ever does).
    juce::String quoted (const juce::String& text)
    {
        return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"").replace ("\n", "\\n") + "\"";
    }

    // Calls `use` with each factory preset's name and the state the module has with it restored,
    // in the menu's order. The factory files are written below a home folder of the tool's own,
    // never the home of whoever builds, as the plug-in installs them.
    int forEachFactoryState (const std::function<bool (int, const juce::String&, const juce::MemoryBlock&)>& use)
    {
        const auto home = juce::File::createTempFile ("quorl-factory-presets-home");
        if (! home.createDirectory())
            return fail ("cannot make " + home.getFullPathName());
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::unsetenv ("XDG_CONFIG_HOME");

        int status = 0;
        {
            juce::ScopedJuceInitialiser_GUI framework;
            // The factory files as the render tool installs them, from the table.
            const auto problem = PresetFiles::installFactoryPresets ([] { return PresetFiles::defaultStateTree(); });
            if (problem.isNotEmpty())
                status = fail (problem);
            juce::String error;
            auto instance = status == 0 ? QuorlHost::load (QuorlHost::builtBundle(), 48000.0, 512, error) : nullptr;
            if (status == 0 && instance == nullptr)
                status = fail (error);

            const auto names = PresetFiles::factoryPresetNames();
            for (int i = 0; i < names.size() && status == 0; ++i)
            {
                const auto file = PresetFiles::fileIn (PresetFiles::factoryFolder(), names[i]);
                const auto xml = juce::parseXML (file);
                if (xml == nullptr)
                {
                    status = fail ("cannot read the factory preset " + file.getFullPathName());
                    break;
                }
                juce::MemoryBlock given;
                juce::AudioProcessor::copyXmlToBinary (*xml, given);
                QuorlHost::setVst3ComponentState (*instance, given);
                const auto state = QuorlHost::pluginStateOf (QuorlHost::vst3ComponentState (*instance));
                if (state.isEmpty())
                    status = fail ("the module gave no state for the factory preset " + names[i]);
                else if (! use (i, names[i], state))
                    status = 1;
            }
        }
        home.deleteRecursively();
        return status;
    }

    int writeLv2 (const juce::File& bundle, const juce::String& uri)
    {
        const auto manifest = bundle.getChildFile ("manifest.ttl");
        if (! manifest.existsAsFile())
            return fail (manifest.getFullPathName() + " is missing");

        // The state key is described too, as the LV2 vocabulary asks of every property used.
        juce::String presets = "@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .\n"
                               "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                               "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                               "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                               "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                               "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                               "\n<" + uri + ":StateString>\n"
                               "\ta rdf:Property ;\n"
                               "\trdfs:label \"Quorl state\" ;\n"
                               "\trdfs:comment \"The plug-in's whole state, as JUCE's LV2 client stores and restores it.\" ;\n"
                               "\trdfs:range atom:String .\n";
        juce::String listed;
        const int status = forEachFactoryState ([&] (int index, const juce::String& name, const juce::MemoryBlock& state)
        {
            // Numbered, so that hosts that sort by URI keep the menu's order.
            const auto presetUri = "<" + uri + ":preset" + juce::String (index + 1).paddedLeft ('0', 2) + ">";
            presets << "\n" << presetUri << "\n"
                    << "\ta pset:Preset ;\n"
                    << "\tlv2:appliesTo <" << uri << "> ;\n"
                    << "\trdfs:label " << quoted (name) << " ;\n"
                    << "\tstate:state [\n"
                    << "\t\t<" << uri << ":StateString> " << quoted (state.toBase64Encoding()) << "\n"
                    << "\t] .\n";
            listed << "\n" << presetUri << "\n"
                   << "\ta <http://lv2plug.in/ns/ext/presets#Preset> ;\n"
                   << "\t<http://lv2plug.in/ns/lv2core#appliesTo> <" << uri << "> ;\n"
                   << "\t<http://www.w3.org/2000/01/rdf-schema#seeAlso> <presets.ttl> .\n";
            return true;
        });
        if (status != 0)
            return status;

        if (! bundle.getChildFile ("presets.ttl").replaceWithText (presets))
            return fail ("cannot write presets.ttl in " + bundle.getFullPathName());
        // Listed once, should the step run again over a manifest it has already extended.
        if (! manifest.loadFileAsString().contains ("<" + uri + ":preset01>") && ! manifest.appendText (listed))
            return fail ("cannot add the presets to " + manifest.getFullPathName());
        return 0;
    }

    int writeStates (const juce::File& folder)
    {
        if (! folder.createDirectory())
            return fail ("cannot make " + folder.getFullPathName());
        // What an earlier build wrote, in case a preset has been renamed since.
        for (const auto& old : folder.findChildFiles (juce::File::findFiles, false, "*.state"))
            old.deleteFile();
        return forEachFactoryState ([&] (int, const juce::String& name, const juce::MemoryBlock& state)
        {
            const auto file = folder.getChildFile (PresetFiles::fileNameFor (name).upToLastOccurrenceOf (".xml", false, true) + ".state");
            if (file.replaceWithData (state.getData(), state.getSize()))
                return true;
            fail ("cannot write " + file.getFullPathName());
            return false;
        });
    }
}

int main (int argc, char* argv[])
{
    const juce::StringArray args (argv + 1, argc - 1);
    const auto here = juce::File::getCurrentWorkingDirectory();
    if (args.size() == 3 && args[0] == "lv2")
        return writeLv2 (here.getChildFile (args[1]), args[2]);
    if (args.size() == 2 && args[0] == "states")
        return writeStates (here.getChildFile (args[1]));
    return fail ("usage: quorl-factory-presets lv2 BUNDLE_DIR PLUGIN_URI | states FOLDER");
}
