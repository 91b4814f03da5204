#include "tools/hosting/QuorlHost.h"

#include "processor/ParameterIds.h"

#include <cmath>

namespace QuorlHost
{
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
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3/Quorl.vst3");
    }

    bool describe (const juce::File& bundle, juce::PluginDescription& result, juce::String& error)
    {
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
        if (instance == nullptr && error.isEmpty())
            error = "the module refused to create an instance";
        return instance;
    }

    juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& instance, const juce::String& id)
    {
        const int index = ParameterIds::indexOf (id.toRawUTF8());
        const auto& params = instance.getParameters();
        if (index < 0 || index >= params.size())
            return nullptr;

        auto* param = params[index];
        return param->getName (100) == ParameterIds::table[(size_t) index].name ? param : nullptr;
    }

    bool setParameter (juce::AudioProcessor& instance, const juce::String& id, float value, juce::String& error)
    {
        auto* param = findParameter (instance, id);
        if (param == nullptr)
        {
            error = "unknown parameter '" + id + "'";
            return false;
        }

        const auto& info = ParameterIds::table[(size_t) ParameterIds::indexOf (id.toRawUTF8())];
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
        const auto& info = ParameterIds::table[(size_t) ParameterIds::indexOf (id.toRawUTF8())];
        return info.minimum + param->getValue() * (info.maximum - info.minimum);
    }
}
