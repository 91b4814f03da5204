#include "tools/hosting/QuorlHost.h"

#include "params/ParameterTable.h"

#include <cmath>
#include <functional>

namespace QuorlHost
{
    // The three steps up lead from the module to x86_64-linux, to Contents and to the bundle
    // folder, so this depends on that exact depth. Whether the folder exists is left to the
    // caller.
    juce::File builtBundle()
    {
        // QUORL_BUILT_MODULE is .../Quorl.vst3/Contents/x86_64-linux/Quorl.so
        return juce::File (QUORL_BUILT_MODULE).getParentDirectory().getParentDirectory().getParentDirectory();
    }

    juce::File defaultBundle()
    {
        auto built = builtBundle();
        if (built.isDirectory())
            return built;
        // Where demo.sh puts it for the user, then where the Debian package puts it.
        const auto user = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3/Quorl.vst3");
        // With neither copy installed the user path is returned, so a following load names that
        // folder in its "plug-in not found" message.
        const juce::File system ("/usr/lib/vst3/Quorl.vst3");
        return user.isDirectory() || ! system.isDirectory() ? user : system;
    }

    bool checkBundle (const juce::File& bundle, juce::String& error)
    {
        const auto path = bundle.getFullPathName();
        if (! bundle.exists())
        {
            error = "plug-in not found: " + path;
            return false;
        }

        // The architecture's folder and the module's extension, as this build names them
        // (x86_64-linux and .so here).
        const juce::File built (QUORL_BUILT_MODULE);
        const auto inside = "Contents/" + built.getParentDirectory().getFileName() + "/";
        const auto module = inside + bundle.getFileNameWithoutExtension() + built.getFileExtension();
        const auto what = "not a VST3 bundle (a folder NAME.vst3 holding " + inside + "NAME" + built.getFileExtension() + ")";
        if (! bundle.isDirectory())
        {
            error = path + " is " + what + ": it is a file";
            return false;
        }
        if (! bundle.hasFileExtension ("vst3"))
        {
            error = path + " is " + what + ": its name does not end in .vst3";
            return false;
        }
        // The module's own name is the loader's to check (it says "not a loadable VST3 module").
        if (bundle.getChildFile (inside).findChildFiles (juce::File::findFiles, false, "*" + built.getFileExtension()).isEmpty())
        {
            error = path + " is " + what + ": it holds no " + module;
            return false;
        }
        return true;
    }

    bool describe (const juce::File& bundle, juce::PluginDescription& result, juce::String& error)
    {
        // Tested before the scan, so that a wrong path and a file that is no VST3 module get
        // different messages.
        if (! bundle.exists())
        {
            error = "plug-in not found: " + bundle.getFullPathName();
            return false;
        }

        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle.getFullPathName());

        if (found.isEmpty())
        {
            error = "not a loadable VST3 module: " + bundle.getFullPathName();
            return false;
        }

        // Copied out because the array deletes its descriptions on return. The result is written
        // only on success.
        result = *found.getFirst();
        return true;
    }

    std::unique_ptr<juce::AudioPluginInstance> load (const juce::File& bundle, double sampleRate, int blockSize,
                                                     juce::String& error)
    {
        juce::PluginDescription description;
        if (! describe (bundle, description, error))
            return {};

        juce::VST3PluginFormat format;
        auto instance = format.createInstanceFromDescription (description, sampleRate, blockSize, error);
        // The general message is only a fallback: a reason already in the string is kept.
        if (instance == nullptr && error.isEmpty())
            error = "the module refused to create an instance";
        return instance;
    }

   #if JUCE_PLUGINHOST_LV2
    const char* lv2Uri()
    {
        return QUORL_LV2_URI;
    }

    juce::File builtLv2Bundle()
    {
        return juce::File (QUORL_BUILT_LV2_BUNDLE);
    }

    namespace
    {
        bool declaresQuorl (const juce::File& bundle)
        {
            // A plain text search, not a Turtle parse: the URI must stand in full between angle
            // brackets. The closing bracket keeps a longer URI with the same beginning from
            // matching.
            const auto manifest = bundle.getChildFile ("manifest.ttl");
            return manifest.existsAsFile()
                   && manifest.loadFileAsString().contains ("<" + juce::String (lv2Uri()) + ">");
        }

        // The bundle a host searching these folders in order takes Quorl from: the first one.
        juce::File firstBundleDeclaringQuorl (const juce::FileSearchPath& searchPath)
        {
            for (int i = 0; i < searchPath.getNumPaths(); ++i)
            {
                auto bundles = searchPath[i].findChildFiles (juce::File::findDirectories, false, "*");
                // The folder listing has no guaranteed order, so sorting makes the choice the same
                // on each run.
                bundles.sort();
                for (const auto& candidate : bundles)
                    if (declaresQuorl (candidate))
                        return candidate;
            }
            // An empty File means that no bundle was found; loadLv2 compares against exactly that.
            return {};
        }
    }

    std::unique_ptr<juce::AudioPluginInstance> loadLv2 (const juce::File& bundle, double sampleRate, int blockSize,
                                                        juce::PluginDescription& description, juce::String& error)
    {
        if (! declaresQuorl (bundle))
        {
            error = "no Quorl LV2 bundle at " + bundle.getFullPathName();
            return {};
        }

        // JUCE's LV2 hosting reads the standard folders as soon as it is created; a Quorl found
        // there comes before any bundle added later.
        juce::LV2PluginFormat format;
        // Has to come before the requested bundle's folder is added, while only the default
        // locations are in play.
        const auto installed = firstBundleDeclaringQuorl (format.getDefaultLocationsToSearch());
        // Links are resolved on both sides, so an installed Quorl.lv2 that is a symbolic link to
        // the requested bundle counts as the same one and does not stop the load.
        if (installed != juce::File() && installed.getLinkedTarget() != bundle.getLinkedTarget())
        {
            error = "the LV2 bundle " + installed.getFullPathName() + " would be loaded in place of "
                    + bundle.getFullPathName();
            return {};
        }

        // An LV2 search path names folders that contain bundles, hence the parent: for
        // /a/Quorl.lv2 the path is /a.
        format.searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false);

        juce::OwnedArray<juce::PluginDescription> found;
        // LV2 plug-ins are identified by URI, so the URI goes where the VST3 code passes a file
        // path.
        format.findAllTypesForFile (found, lv2Uri());
        if (found.isEmpty())
        {
            error = "LV2 hosting finds no plug-in " + juce::String (lv2Uri()) + " in " + bundle.getFullPathName();
            return {};
        }

        // Filled in before the instance is made, so the caller has it even when creation then
        // fails.
        description = *found.getFirst();
        auto instance = format.createInstanceFromDescription (description, sampleRate, blockSize, error);
        if (instance == nullptr && error.isEmpty())
            error = "the LV2 plug-in refused to create an instance";
        return instance;
    }
   #endif

    namespace
    {
        // What JUCE's VST3 hosting offers beyond the AudioProcessor interface.
        struct Vst3Extensions : juce::ExtensionsVisitor
        {
            // Must be set before the visit, since calling an empty std::function throws.
            std::function<void (const VST3Client&)> use;
            void visitVST3Client (const VST3Client& client) override { use (client); }
        };

        // The callback runs during getExtensions, so it may capture the caller's locals by
        // reference. For an instance that is not VST3 it does not run at all; callers therefore
        // start from the value that means failure.
        void withVst3Client (juce::AudioPluginInstance& instance, std::function<void (const juce::ExtensionsVisitor::VST3Client&)> use)
        {
            Vst3Extensions visitor;
            visitor.use = std::move (use);
            instance.getExtensions (visitor);
        }

        // The host's state: the component's and the controller's states, base64 text in XML.
        constexpr const char* hostStateTag = "VST3PluginState";
        // Reading and writing share this name, which must stay the one JUCE's VST3 hosting uses
        // for the component's element.
        constexpr const char* componentTag = "IComponent";
    }

    juce::MemoryBlock vst3PresetFile (juce::AudioPluginInstance& instance)
    {
        juce::MemoryBlock file;
        withVst3Client (instance, [&] (const auto& client) { file = client.getPreset(); });
        return file;
    }

    bool applyVst3PresetFile (juce::AudioPluginInstance& instance, const juce::MemoryBlock& file)
    {
        // Stays false when no VST3 client is visited, as well as when the client refuses the file.
        bool applied = false;
        withVst3Client (instance, [&] (const auto& client) { applied = client.setPreset (file); });
        return applied;
    }

    juce::MemoryBlock vst3ComponentStateIn (const juce::MemoryBlock& hostState)
    {
        juce::MemoryBlock component;
        if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
            if (auto* element = xml->getChildByName (componentTag))
                if (! component.fromBase64Encoding (element->getAllSubText()))
                    component.reset();
        return component;
    }

    juce::MemoryBlock vst3HostStateWith (const juce::MemoryBlock& componentState)
    {
        juce::XmlElement hostState (hostStateTag);
        hostState.createNewChildElement (componentTag)->addTextElement (componentState.toBase64Encoding());
        juce::MemoryBlock data;
        juce::AudioProcessor::copyXmlToBinary (hostState, data);
        return data;
    }

    juce::MemoryBlock vst3ComponentState (juce::AudioPluginInstance& instance)
    {
        juce::MemoryBlock hostState;
        instance.getStateInformation (hostState);
        return vst3ComponentStateIn (hostState);
    }

    void setVst3ComponentState (juce::AudioPluginInstance& instance, const juce::MemoryBlock& state)
    {
        const auto data = vst3HostStateWith (state);
        instance.setStateInformation (data.getData(), (int) data.getSize());
    }

    juce::MemoryBlock pluginStateOf (const juce::MemoryBlock& componentState)
    {
        // JUCE's VST3 wrapper writes the plug-in's state, then a zero int64, the private data,
        // that data's size as an int64 and the identifier "JUCEPrivateData" (little endian).
        const juce::String identifier ("JUCEPrivateData");
        const auto tag = (size_t) identifier.length();
        const auto total = componentState.getSize();
        const auto* bytes = static_cast<const char*> (componentState.getData());
        if (total < tag + 16 || juce::String (juce::CharPointer_UTF8 (bytes + total - tag), juce::CharPointer_UTF8 (bytes + total)) != identifier)
            return {};
        const auto privateSize = (juce::uint64) juce::ByteOrder::littleEndianInt64 (bytes + total - tag - 8);
        if (privateSize > total - tag - 16)
            return {};
        const auto end = (size_t) (total - tag - 16 - privateSize);
        if (juce::ByteOrder::littleEndianInt64 (bytes + end) != 0)
            return {};
        return juce::MemoryBlock (bytes, end);
    }

    juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& instance, const juce::String& id)
    {
        const int index = ParameterTable::indexOf (id.toRawUTF8());
        const auto& params = instance.getParameters();
        if (index < 0 || index >= params.size())
            return nullptr;

        const juce::String name = ParameterTable::table[(size_t) index].name;
        auto* param = params[index];
        if (param->getName (100) == name)
            return param;

       #if JUCE_PLUGINHOST_LV2
        // An LV2 host lists the plug-in's parameters in the order of their URIs, after the
        // "enabled" port that it shows as its bypass control. JUCE's LV2 client sets the
        // plug-in's own bypass from that port on every block, so bypass is reached through it.
        if (index == ParameterTable::indexOf (ParameterTable::bypass))
        {
            auto* bypass = instance.getBypassParameter();
            return bypass != nullptr && bypass->getName (100) == name ? bypass : nullptr;
        }

        const auto uriEnding = ":" + juce::String (lv2Uri()) + ":" + id;
        for (auto* candidate : params)
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (candidate))
                if (hosted->getParameterID().endsWith (uriEnding) && candidate->getName (100) == name)
                    return candidate;
       #endif
        return nullptr;
    }

    bool setParameter (juce::AudioProcessor& instance, const juce::String& id, float value, juce::String& error)
    {
        auto* param = findParameter (instance, id);
        if (param == nullptr)
        {
            error = "unknown parameter '" + id + "'";
            return false;
        }

        const auto& info = ParameterTable::table[(size_t) ParameterTable::indexOf (id.toRawUTF8())];
        if (! std::isfinite (value) || value < info.minimum || value > info.maximum)
        {
            error = "value " + juce::String (value) + " for '" + id + "' is outside " + juce::String (info.minimum)
                    + " ... " + juce::String (info.maximum);
            return false;
        }

        const float normalised = (value - info.minimum) / (info.maximum - info.minimum);
        param->beginChangeGesture();
        param->setValueNotifyingHost (normalised);
        param->endChangeGesture();
        return true;
    }

    float getParameter (juce::AudioProcessor& instance, const juce::String& id)
    {
        auto* param = findParameter (instance, id);
        if (param == nullptr)
            return 0.0f;
        const auto& info = ParameterTable::table[(size_t) ParameterTable::indexOf (id.toRawUTF8())];
        return info.minimum + param->getValue() * (info.maximum - info.minimum);
    }
}
