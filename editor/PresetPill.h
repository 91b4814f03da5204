#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The preset selector at the top of the window: a pill with a chevron at each end and the
// current preset's name between them. The ends step through the presets, the middle opens the
// preset menu. The name is dimmed while the sound differs from the preset.
class PresetPill : public juce::Component
{
public:
    ~PresetPill() override = default;

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    std::function<void()> onPrevious;
    std::function<void()> onNext;
    std::function<void()> onMenu;

    juce::String displayName { "INIT" };
    bool matchesPreset = true;
};
