#pragma once

#include "tools/hosting/QuorlHost.h"

#include <memory>

namespace TestSupport
{
    // Quorl's own state tree inside a hosted VST3 instance's saved state (getStateInformation);
    // nothing when it holds none. The host tests and the Windows smoke host read it alike.
    inline std::unique_ptr<juce::XmlElement> quorlStateInside (const juce::MemoryBlock& hostBlock)
    {
        const auto component = QuorlHost::vst3ComponentStateIn (hostBlock);
        return juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
    }
}
