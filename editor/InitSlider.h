#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// A rotary knob whose right-click opens the owner's menu instead of grabbing the knob.
class InitSlider : public juce::Slider
{
public:
    ~InitSlider() override = default;

    void mouseDown (const juce::MouseEvent& e) override;

    std::function<void()> onContextMenu;
};
