#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/BypassPill.h"
#include "editor/InitSlider.h"
#include "editor/MeltMascot.h"
#include "editor/OnPill.h"
#include "editor/QuorlLookAndFeel.h"
#include "editor/SectionPanel.h"
#include "editor/PresetPill.h"

class QuorlAudioProcessor;

// The plug-in window: one 558 x 502 design drawn at a scale of 0.6 ... 1.3 with the aspect
// ratio locked. A header with the preset selector, the main panel with the mascot, the on
// switch, nine knobs and the freeze switch, and a footer with MIX, OUT and BYPASS.
//
// Everything is laid out in base units and scaled by one transform per child. The scale lives
// in the processor's uiScale so the next window opens at the same size.
class QuorlAudioProcessorEditor : public juce::AudioProcessorEditor,
                                  private juce::Timer
{
public:
    static constexpr int baseWidth = 558;
    static constexpr int baseHeight = 502;
    static constexpr float minScale = 0.6f;
    static constexpr float maxScale = 1.3f;

    explicit QuorlAudioProcessorEditor (QuorlAudioProcessor& processorToEdit);
    ~QuorlAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Preset operations (message thread).
    void rebuildPresetList();
    void loadPresetAt (int index);
    void stepPreset (int delta);
    void showPresetMenu();
    void showSavePresetDialog();
    void showDeletePresetDialog();
    void refreshPresetDisplay();
    void updateKnobResetValues();
    void showKnobResetMenu (InitSlider& knob, const juce::String& parameterId);

    // The menus and dialogs answer asynchronously; their callbacks hand the answer to these
    // (and do nothing once the window is gone).
    juce::PopupMenu buildPresetMenu();
    void handlePresetMenuResult (int result);
    void handleSaveDialogResult (int result, const juce::String& enteredName);
    // Asked when the name's file already holds a preset of another name (names can share a
    // file); the answer saves under name, replacing storedName, or does nothing.
    void showReplacePresetDialog (const juce::String& name, const juce::String& storedName);
    void handleReplacePresetDialogResult (int result, const juce::String& name, const juce::String& storedName);
    void handleDeleteDialogResult (int result, const juce::File& target);
    void handleKnobResetMenuResult (int result, const juce::String& parameterId);

    void updateValueLabels();
    void toggleBypass();

    // One timer tick; public so a tick can be run on demand.
    void timerCallback() override;

    float getScale() const noexcept { return scale; }
    const juce::Array<juce::File>& getPresetFiles() const noexcept { return presetFiles; }
    int getNumFactoryPresets() const noexcept { return numFactoryPresets; }

    // Read access to the parts, for tools and tests that inspect the window.
    PresetPill& getPresetPill() noexcept { return presetPill; }
    SectionPanel& getMainPanel() noexcept { return mainPanel; }
    MeltMascot& getMascot() noexcept { return mascot; }
    OnPill& getOnPill() noexcept { return onPill; }
    OnPill& getFreezePill() noexcept { return freezePill; }
    BypassPill& getBypassPill() noexcept { return bypassPill; }
    // The eleven knobs: the nine effect knobs in parameter order, then MIX and OUT.
    InitSlider* getKnob (const juce::String& parameterId) noexcept;
    // The value label under a knob or the freeze switch.
    juce::Label* getValueLabel (const juce::String& parameterId) noexcept;
    juce::Label* getNameLabel (const juce::String& parameterId) noexcept;
    juce::ResizableCornerComponent* getResizer() noexcept { return resizer.get(); }

private:
    void savePresetAndShow (const juce::String& name, bool replaceAnotherPreset);
    void setupKnob (juce::Component& parent, InitSlider& knob, juce::Label& nameLabel, juce::Label& valueLabel,
                    const juce::String& text, const juce::String& parameterId, juce::Colour arcColour);
    void setupFooterKnob (InitSlider& knob, juce::Label& nameLabel, juce::Label& valueLabel,
                          const juce::String& text, const juce::String& parameterId);
    static void layoutKnobGrid (juce::Component& panel, const juce::Array<juce::Component*>& controls,
                                const juce::Array<juce::Label*>& nameLabels, const juce::Array<juce::Label*>& valueLabels,
                                int columns, int top, int rowPitch, int knobSize);

    QuorlAudioProcessor& quorl;
    QuorlLookAndFeel customLookAndFeel;

    PresetPill presetPill;
    juce::Array<juce::File> presetFiles;
    int numFactoryPresets = 0;
    bool lastShownMatch = true;
    juce::String lastShownPresetName;

    SectionPanel mainPanel;
    MeltMascot mascot;
    OnPill onPill;

    InitSlider quorlKnob, pitchKnob, blurKnob, washKnob, decayKnob, shimmerKnob, depthKnob, toneKnob, driftKnob;
    juce::Label quorlLabel, pitchLabel, blurLabel, washLabel, decayLabel, shimmerLabel, depthLabel, toneLabel, driftLabel;
    juce::Label quorlValue, pitchValue, blurValue, washValue, decayValue, shimmerValue, depthValue, toneValue, driftValue;

    OnPill freezePill;
    juce::Label freezeLabel, freezeValue;

    InitSlider mixKnob, outKnob;
    juce::Label mixLabel, outLabel, mixValue, outValue;

    BypassPill bypassPill;

    juce::OwnedArray<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachments;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> freezeAttachment, bypassAttachment;

    float smoothedLevel = 0.0f;
    float scale = 1.0f;

    std::unique_ptr<juce::ResizableCornerComponent> resizer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorlAudioProcessorEditor)
};
