#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

#include "tests/support/TemporaryHome.h"

namespace PresetTest
{
    using TestSupport::TemporaryHome;
    using TestSupport::runPendingMessages;

    // Every file below a folder with its content, to show that nothing on disk changed.
    inline juce::StringPairArray snapshotOfFiles (const juce::File& root)
    {
        juce::StringPairArray result;
        for (const auto& f : root.findChildFiles (juce::File::findFiles, true, "*"))
            result.set (f.getRelativePathFrom (root), f.loadFileAsString());
        return result;
    }
}
