#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The footer's "BYPASS" switch: amber when engaged.
class BypassPill : public juce::ToggleButton
{
public:
    ~BypassPill() override = default;

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};
