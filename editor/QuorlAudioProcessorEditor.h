#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/BypassPill.h"
#include "editor/MeltMascot.h"
#include "editor/OnPill.h"
#include "editor/ParameterControl.h"
#include "editor/PresetBar.h"
#include "editor/QuorlLookAndFeel.h"
#include "editor/SectionPanel.h"
#include "params/StateKeys.h"

class QuorlAudioProcessor;

// The plug-in window: one 558 x 502 design drawn at a scale within minScale ... maxScale with the
// aspect ratio locked. A header with the preset bar, the main panel with the mascot, the on switch,
// nine knobs and the freeze switch, and a footer with MIX, OUT and BYPASS. The parameters'
// controls are built from the parameter table, placed by ControlLayout.
//
// Everything is laid out in base units and scaled by one transform per child. The scale lives
// in the processor's uiScale so the next window opens at the same size.
//
// The animation repaints only the part of the mascot that moves, 30 times a second; what lies
// behind it never changes, so the window's own picture (backdrop, speckles, header texts,
// footer plate) is drawn once per size into an image and copied from there.
class QuorlAudioProcessorEditor : public juce::AudioProcessorEditor,
                                  private juce::Timer
{
public:
    static constexpr int baseWidth = 558;
    static constexpr int baseHeight = 502;
    static constexpr float minScale = (float) StateKeys::minUiScale;
    static constexpr float maxScale = (float) StateKeys::maxUiScale;

    explicit QuorlAudioProcessorEditor (QuorlAudioProcessor& processorToEdit);
    ~QuorlAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    void updateValueLabels();
    void updateKnobResetValues();
    void toggleBypass();

    // One timer tick; public so a tick can be run on demand.
    void timerCallback() override;

    float getScale() const noexcept { return scale; }
    // Where the design's top-left corner sits in the window, and the transform from the design's
    // base units to the window.
    juce::Point<float> getDesignOrigin() const noexcept { return designOrigin; }
    juce::AffineTransform designTransform() const noexcept;

    // Read access to the parts, for tools and tests that inspect the window.
    PresetBar& getPresetBar() noexcept { return presetBar; }
    PresetPill& getPresetPill() noexcept { return presetBar.getPill(); }
    SectionPanel& getMainPanel() noexcept { return mainPanel; }
    MeltMascot& getMascot() noexcept { return mascot; }
    OnPill& getOnPill() noexcept { return onPill; }
    BypassPill& getBypassPill() noexcept { return bypassPill; }
    OnPill& getFreezePill() noexcept;
    // A parameter's control, or nullptr for a parameter without one (bypass: the BYPASS pill).
    ParameterControl* getControl (const juce::String& parameterId) noexcept;
    // A parameter's knob; nullptr for switches.
    InitSlider* getKnob (const juce::String& parameterId) noexcept;
    juce::Label* getValueLabel (const juce::String& parameterId) noexcept;
    juce::Label* getNameLabel (const juce::String& parameterId) noexcept;
    juce::ResizableCornerComponent* getResizer() noexcept { return resizer.get(); }

private:
    // The window's own picture in base units: what the cached image holds.
    static void paintBackdrop (juce::Graphics& g);

    QuorlAudioProcessor& quorl;
    QuorlLookAndFeel customLookAndFeel;

    SectionPanel mainPanel;
    MeltMascot mascot;
    OnPill onPill;
    BypassPill bypassPill;
    PresetBar presetBar;

    // One per entry of ControlLayout::places, in that order.
    juce::OwnedArray<ParameterControl> controls;

    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;

    // The backdrop as drawn for the current size and pixel density; empty until the first paint.
    juce::Image backdrop;
    float backdropPixelScale = 0.0f;

    // Where the mascot drew at the last tick, in its own coordinates.
    juce::Rectangle<int> lastMascotArea;

    float smoothedLevel = 0.0f;
    float scale = 1.0f;
    juce::Point<float> designOrigin;

    juce::ComponentBoundsConstrainer cornerConstrainer;
    std::unique_ptr<juce::ResizableCornerComponent> resizer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorlAudioProcessorEditor)
};
