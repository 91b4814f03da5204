#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace TestSupport
{
    // A plug-in's state block, as a host saves it (Quorl's own processor, or a hosted instance).
    inline juce::MemoryBlock stateOf (juce::AudioProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }
}
