/*
 * Turns rows of the parameter table into JUCE parameters, singly or gathered in table order into
 * one layout.
 */
#include "params/ParameterLayout.h"

namespace ParameterLayout
{
    std::unique_ptr<juce::RangedAudioParameter> createParameter (const ParameterTable::Info& info)
    {
        const juce::ParameterID id { info.id, 1 };
        // A switch row's range and step go unused; a default of 1.0 means on, 0.0 off.
        if (info.isSwitch)
            return std::make_unique<juce::AudioParameterBool> (id, info.name, info.defaultValue > 0.5f);

        // Skew 1.0 keeps the mapping linear: halfway is the range's midpoint.
        return std::make_unique<juce::AudioParameterFloat> (
            id, info.name, juce::NormalisableRange<float> (info.minimum, info.maximum, info.step, 1.0f),
            info.defaultValue);
    }

    juce::AudioProcessorValueTreeState::ParameterLayout create()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        for (const auto& info : ParameterTable::table)
            layout.add (createParameter (info));
        return layout;
    }
}
