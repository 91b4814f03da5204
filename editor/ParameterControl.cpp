/*
 * Puts one parameter's control and labels into a parent component and binds them to the parameter
 * state. Whether the parameter is a switch decides in the constructor which control gets a parent,
 * and the methods that place or read a control branch on the same flag. The attachment keeps
 * control and parameter in step, but nothing here listens for changes: the owner has to call
 * updateValueText for the label and updateResetValue when the preset's values change. A reset from
 * the menu goes to the parameter, and the knob follows through its attachment.
 */
#include "editor/ParameterControl.h"

#include "editor/Fonts.h"
#include "editor/Palette.h"
#include "presets/PresetManager.h"

namespace
{
    constexpr int resetMenuMinimumWidth = 60;
    constexpr int resetItemId = 1;
}

ParameterControl::ParameterControl (const ParameterTable::Info& parameterInfo, const juce::String& text,
                                    juce::Colour accent, juce::AudioProcessorValueTreeState& parameterState,
                                    PresetManager& presetManager, juce::Component& parent)
    : info (parameterInfo), state (parameterState), presets (presetManager)
{
    if (info.isSwitch)
    {
        toggle.accent = accent;
        parent.addAndMakeVisible (toggle);
        buttonAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, info.id, toggle);
    }
    else
    {
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        knob.setColour (juce::Slider::rotarySliderFillColourId, accent);
        knob.onContextMenu = [this] { showResetMenu(); };
        parent.addAndMakeVisible (knob);
        // Attaching gives the knob the parameter's range and sets its double-click value to the
        // parameter's default, so updateResetValue has to run after construction to put the
        // preset's value there.
        sliderAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, info.id, knob);
    }

    nameLabel.setText (text, juce::dontSendNotification);
    nameLabel.setJustificationType (juce::Justification::centred);
    nameLabel.setFont (quorlFont (10.0f, true));
    parent.addAndMakeVisible (nameLabel);

    valueLabel.setJustificationType (juce::Justification::centred);
    valueLabel.setFont (quorlFont (9.5f, false));
    valueLabel.setColour (juce::Label::textColourId, Palette::textDim);
    parent.addAndMakeVisible (valueLabel);
}

void ParameterControl::setBounds (juce::Rectangle<int> control, juce::Rectangle<int> name, juce::Rectangle<int> value)
{
    nameLabel.setBounds (name);
    if (info.isSwitch)
        toggle.setBounds (control);
    else
        knob.setBounds (control);
    valueLabel.setBounds (value);
}

void ParameterControl::updateValueText()
{
    // A knob's value is already in the parameter's own units; a switch is read as 1.0 or 0.0 so
    // that both kinds go through the same formatter.
    const double value = info.isSwitch ? (toggle.getToggleState() ? 1.0 : 0.0) : knob.getValue();
    valueLabel.setText (ParameterTable::formatValue (info, value), juce::dontSendNotification);
}

void ParameterControl::updateResetValue()
{
    if (! info.isSwitch)
        knob.setDoubleClickReturnValue (true, (double) presets.getPresetValue (info.id), juce::ModifierKeys::altModifier);
}

void ParameterControl::showResetMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&knob.getLookAndFeel());
    menu.addItem (resetItemId, "INIT", true, false);

    juce::Component::SafePointer<InitSlider> safeKnob (&knob);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&knob).withMinimumWidth (resetMenuMinimumWidth),
                        [this, safeKnob] (int result) {
                            // The knob goes with this control: a dead knob means a dead control.
                            if (result <= 0 || safeKnob == nullptr)
                                return;
                            handleResetMenuResult (result);
                        });
}

void ParameterControl::handleResetMenuResult (int result)
{
    if (result != resetItemId)
        return;

    if (auto* param = state.getParameter (info.id))
    {
        // The gesture lets the host take the reset as one edit. The preset value is in the
        // parameter's own units, as for the double-click, while the notifying call expects 0 to 1,
        // hence the conversion.
        param->beginChangeGesture();
        param->setValueNotifyingHost (param->convertTo0to1 (presets.getPresetValue (info.id)));
        param->endChangeGesture();
    }
}
