#pragma once

#include <gtest/gtest.h>

#include "processor/QuorlAudioProcessor.h"
#include "tests/support/StateBlock.h"

// What the unit tests do to a processor over and over: set a parameter as a host does, read
// what the processor reads, take its state block.
namespace ProcessorTest
{
    // Sets a parameter from a value in its own units (decibels for "gain", 0 or 1 for switches).
    inline void setValue (QuorlAudioProcessor& p, const juce::String& id, float value)
    {
        auto* param = p.parameters.getParameter (id);
        ASSERT_NE (param, nullptr) << id;
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    // The value the processor reads, in the parameter's own units.
    inline float valueOf (QuorlAudioProcessor& p, const juce::String& id)
    {
        return p.parameters.getRawParameterValue (id)->load();
    }

    using TestSupport::stateOf;
}
