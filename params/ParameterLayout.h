#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

#include "params/ParameterTable.h"

// Builds the host parameters from the table: the processor's layout and anything that needs
// a parameter's own range arithmetic (the default preset tree) make them the same way.
namespace ParameterLayout
{
    std::unique_ptr<juce::RangedAudioParameter> createParameter (const ParameterTable::Info& info);

    // The thirteen parameters in host order.
    juce::AudioProcessorValueTreeState::ParameterLayout create();
}
