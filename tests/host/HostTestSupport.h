#pragma once

#include <gtest/gtest.h>

#include "tools/hosting/QuorlHost.h"

#include <cmath>

// What the host tests do to a loaded plug-in over and over: set a parameter as a host does,
// run a block, make a constant block and look for non-finite samples.
namespace HostTest
{
    inline void setOrFail (juce::AudioProcessor& p, const char* id, float value)
    {
        juce::String error;
        ASSERT_TRUE (QuorlHost::setParameter (p, id, value, error)) << error;
    }

    inline void process (juce::AudioProcessor& p, juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
    }

    inline juce::AudioBuffer<float> constant (int channels, int samples, float value)
    {
        juce::AudioBuffer<float> b (channels, samples);
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, samples);
        return b;
    }

    inline bool allFinite (const juce::AudioBuffer<float>& b)
    {
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                if (! std::isfinite (b.getSample (ch, i)))
                    return false;
        return true;
    }
}
