#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/Palette.h"

// A translucent rounded plate with a heading in its accent colour. The editor sets title and
// accent once while building the window, before the first paint.
class SectionPanel : public juce::Component
{
public:
    ~SectionPanel() override = default;

    void paint (juce::Graphics& g) override;

    juce::String title;
    juce::Colour accent { Palette::violet };
};
