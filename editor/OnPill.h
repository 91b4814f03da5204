#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/Palette.h"

// A small "ON" switch with a status dot, lit in its accent colour while on. Serves both the
// panel's on switch and the freeze switch.
class OnPill : public juce::ToggleButton
{
public:
    ~OnPill() override = default;

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::Colour accent { Palette::violet };
};
