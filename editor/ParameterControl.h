#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/InitSlider.h"
#include "editor/OnPill.h"
#include "params/ParameterTable.h"

#include <memory>

class PresetManager;

// One parameter on screen: its knob (or, for a switch, its pill), the word above it and its
// value below, attached to the parameter. The value reads as the parameter table formats it.
// A knob returns to the current preset's value on a double-click or Alt-click, or through its
// right-click "INIT" menu.
//
// Not a component itself: the controls are children of the given parent, so each sits where
// the layout puts it (neighbouring labels overlap their cells).
class ParameterControl
{
public:
    ParameterControl (const ParameterTable::Info& info, const juce::String& text, juce::Colour accent,
                      juce::AudioProcessorValueTreeState& state, PresetManager& presets, juce::Component& parent);
    ~ParameterControl() = default;

    void setBounds (juce::Rectangle<int> control, juce::Rectangle<int> name, juce::Rectangle<int> value);

    // Writes the value label from the control's current value.
    void updateValueText();
    // Points the knob's double-click and Alt-click at the current preset's value.
    void updateResetValue();

    // The knob's right-click menu, and its answer (asynchronous; ignored once the knob is gone).
    void showResetMenu();
    void handleResetMenuResult (int result);

    const ParameterTable::Info& getInfo() const noexcept { return info; }
    InitSlider* getKnob() noexcept { return info.isSwitch ? nullptr : &knob; }
    OnPill* getSwitch() noexcept { return info.isSwitch ? &toggle : nullptr; }
    juce::Label& getNameLabel() noexcept { return nameLabel; }
    juce::Label& getValueLabel() noexcept { return valueLabel; }

private:
    const ParameterTable::Info& info;
    juce::AudioProcessorValueTreeState& state;
    PresetManager& presets;

    // Only the one that fits the parameter is shown and attached.
    InitSlider knob;
    OnPill toggle;
    juce::Label nameLabel, valueLabel;

    // After the controls, so they are detached before the controls go.
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> buttonAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterControl)
};
