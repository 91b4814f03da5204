#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace TestSupport
{
    // Whether every sample of every channel is a finite number (no NaN, no infinity).
    inline bool allFinite (const juce::AudioBuffer<float>& b)
    {
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                if (! std::isfinite (b.getSample (ch, i)))
                    return false;
        return true;
    }
}
