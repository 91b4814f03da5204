#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The window's look: the palette mapped onto the framework's colour ids (sliders, labels, combo
// boxes, popup menus, alert windows, text editors, text buttons) and Quorl's own rotary knob.
class QuorlLookAndFeel : public juce::LookAndFeel_V4
{
public:
    QuorlLookAndFeel();

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
};
