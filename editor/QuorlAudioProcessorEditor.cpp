#include "editor/QuorlAudioProcessorEditor.h"

#include "editor/Fonts.h"
#include "editor/Palette.h"
#include "presets/PresetFiles.h"
#include "presets/PresetList.h"
#include "presets/PresetManager.h"
#include "params/ParameterTable.h"
#include "processor/EditorFactory.h"
#include "processor/QuorlAudioProcessor.h"

#include <cmath>

namespace
{
    constexpr int menuMinimumWidth = 170;
    constexpr int knobMenuMinimumWidth = 60;
    constexpr int knobResetItemId = 1;
}

QuorlAudioProcessorEditor::QuorlAudioProcessorEditor (QuorlAudioProcessor& processorToEdit)
    : AudioProcessorEditor (processorToEdit), quorl (processorToEdit)
{
    setLookAndFeel (&customLookAndFeel);
    setOpaque (true);

    mainPanel.title = "QUORL";
    mainPanel.accent = Palette::violet;
    addAndMakeVisible (mainPanel);

    mainPanel.addAndMakeVisible (mascot);

    // The on switch shows "not bypassed"; it follows the parameter through the timer rather
    // than toggling itself, so host automation and the footer switch keep it right.
    onPill.accent = Palette::violet;
    onPill.setClickingTogglesState (false);
    onPill.onClick = [this] { toggleBypass(); };
    mainPanel.addAndMakeVisible (onPill);

    setupKnob (mainPanel, quorlKnob, quorlLabel, quorlValue, "QUORL", ParameterIds::amount, Palette::violet);
    setupKnob (mainPanel, pitchKnob, pitchLabel, pitchValue, "PITCH", ParameterIds::pitch, Palette::violet);
    setupKnob (mainPanel, blurKnob, blurLabel, blurValue, "BLUR", ParameterIds::blur, Palette::violet);
    setupKnob (mainPanel, washKnob, washLabel, washValue, "WASH", ParameterIds::wash, Palette::violet);
    setupKnob (mainPanel, decayKnob, decayLabel, decayValue, "DECAY", ParameterIds::decay, Palette::violet);
    setupKnob (mainPanel, shimmerKnob, shimmerLabel, shimmerValue, "SHIMMER", ParameterIds::shimmer, Palette::violet);
    setupKnob (mainPanel, depthKnob, depthLabel, depthValue, "DEPTH", ParameterIds::depth, Palette::violet);
    setupKnob (mainPanel, toneKnob, toneLabel, toneValue, "TONE", ParameterIds::tone, Palette::violet);
    setupKnob (mainPanel, driftKnob, driftLabel, driftValue, "DRIFT", ParameterIds::drift, Palette::violet);

    freezeLabel.setText ("FREEZE", juce::dontSendNotification);
    freezeLabel.setJustificationType (juce::Justification::centred);
    freezeLabel.setFont (quorlFont (10.0f, true));
    freezeValue.setText ({}, juce::dontSendNotification);
    freezeValue.setJustificationType (juce::Justification::centred);
    freezeValue.setFont (quorlFont (9.5f, false));
    freezeValue.setColour (juce::Label::textColourId, Palette::textDim);
    mainPanel.addAndMakeVisible (freezeLabel);
    mainPanel.addAndMakeVisible (freezeValue);
    freezePill.accent = Palette::teal;
    mainPanel.addAndMakeVisible (freezePill);

    setupFooterKnob (mixKnob, mixLabel, mixValue, "MIX", ParameterIds::mix);
    setupFooterKnob (outKnob, outLabel, outValue, "OUT", ParameterIds::gain);

    addAndMakeVisible (bypassPill);

    freezeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        quorl.parameters, ParameterIds::freeze, freezePill);
    bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        quorl.parameters, ParameterIds::bypass, bypassPill);

    quorl.presets.installFactoryPresets();
    rebuildPresetList();

    presetPill.onPrevious = [this] { stepPreset (-1); };
    presetPill.onNext = [this] { stepPreset (1); };
    presetPill.onMenu = [this] { showPresetMenu(); };
    addAndMakeVisible (presetPill);

    refreshPresetDisplay();
    updateKnobResetValues();

    for (const auto& info : ParameterIds::table)
        if (auto* knob = getKnob (info.id))
            knob->onContextMenu = [this, knob, id = juce::String (info.id)] { showKnobResetMenu (*knob, id); };

    updateValueLabels();

    startTimerHz (30);

    const float s0 = quorl.uiScale.load();

    setResizable (true, false);
    getConstrainer()->setFixedAspectRatio ((double) baseWidth / (double) baseHeight);
    setResizeLimits (juce::roundToInt ((float) baseWidth * minScale), juce::roundToInt ((float) baseHeight * minScale),
                     juce::roundToInt ((float) baseWidth * maxScale), juce::roundToInt ((float) baseHeight * maxScale));

    resizer = std::make_unique<juce::ResizableCornerComponent> (this, getConstrainer());
    addAndMakeVisible (*resizer);
    resizer->setAlwaysOnTop (true);

    setSize (juce::roundToInt ((float) baseWidth * s0), juce::roundToInt ((float) baseHeight * s0));
}

QuorlAudioProcessorEditor::~QuorlAudioProcessorEditor()
{
    stopTimer();
    setLookAndFeel (nullptr);
}

//==============================================================================
void QuorlAudioProcessorEditor::setupKnob (juce::Component& parent, InitSlider& knob, juce::Label& nameLabel,
                                           juce::Label& valueLabel, const juce::String& text,
                                           const juce::String& parameterId, juce::Colour arcColour)
{
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    knob.setColour (juce::Slider::rotarySliderFillColourId, arcColour);
    parent.addAndMakeVisible (knob);

    sliderAttachments.add (new juce::AudioProcessorValueTreeState::SliderAttachment (quorl.parameters, parameterId, knob));

    nameLabel.setText (text, juce::dontSendNotification);
    nameLabel.setJustificationType (juce::Justification::centred);
    nameLabel.setFont (quorlFont (10.0f, true));
    parent.addAndMakeVisible (nameLabel);

    valueLabel.setText ({}, juce::dontSendNotification);
    valueLabel.setJustificationType (juce::Justification::centred);
    valueLabel.setFont (quorlFont (9.5f, false));
    valueLabel.setColour (juce::Label::textColourId, Palette::textDim);
    parent.addAndMakeVisible (valueLabel);
}

void QuorlAudioProcessorEditor::setupFooterKnob (InitSlider& knob, juce::Label& nameLabel, juce::Label& valueLabel,
                                                 const juce::String& text, const juce::String& parameterId)
{
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    knob.setColour (juce::Slider::rotarySliderFillColourId, Palette::text);
    addAndMakeVisible (knob);

    sliderAttachments.add (new juce::AudioProcessorValueTreeState::SliderAttachment (quorl.parameters, parameterId, knob));

    nameLabel.setText (text, juce::dontSendNotification);
    nameLabel.setJustificationType (juce::Justification::centred);
    nameLabel.setFont (quorlFont (10.0f, true));
    addAndMakeVisible (nameLabel);

    valueLabel.setJustificationType (juce::Justification::centred);
    valueLabel.setFont (quorlFont (9.5f, false));
    valueLabel.setColour (juce::Label::textColourId, Palette::textDim);
    addAndMakeVisible (valueLabel);
}

InitSlider* QuorlAudioProcessorEditor::getKnob (const juce::String& id) noexcept
{
    if (id == ParameterIds::amount)   return &quorlKnob;
    if (id == ParameterIds::pitch)   return &pitchKnob;
    if (id == ParameterIds::blur)    return &blurKnob;
    if (id == ParameterIds::wash)    return &washKnob;
    if (id == ParameterIds::decay)   return &decayKnob;
    if (id == ParameterIds::shimmer) return &shimmerKnob;
    if (id == ParameterIds::depth)   return &depthKnob;
    if (id == ParameterIds::tone)    return &toneKnob;
    if (id == ParameterIds::drift)   return &driftKnob;
    if (id == ParameterIds::mix)     return &mixKnob;
    if (id == ParameterIds::gain)    return &outKnob;
    return nullptr;
}

juce::Label* QuorlAudioProcessorEditor::getValueLabel (const juce::String& id) noexcept
{
    if (id == ParameterIds::amount)   return &quorlValue;
    if (id == ParameterIds::pitch)   return &pitchValue;
    if (id == ParameterIds::blur)    return &blurValue;
    if (id == ParameterIds::wash)    return &washValue;
    if (id == ParameterIds::decay)   return &decayValue;
    if (id == ParameterIds::shimmer) return &shimmerValue;
    if (id == ParameterIds::depth)   return &depthValue;
    if (id == ParameterIds::tone)    return &toneValue;
    if (id == ParameterIds::drift)   return &driftValue;
    if (id == ParameterIds::freeze)  return &freezeValue;
    if (id == ParameterIds::mix)     return &mixValue;
    if (id == ParameterIds::gain)    return &outValue;
    return nullptr;
}

juce::Label* QuorlAudioProcessorEditor::getNameLabel (const juce::String& id) noexcept
{
    if (id == ParameterIds::amount)   return &quorlLabel;
    if (id == ParameterIds::pitch)   return &pitchLabel;
    if (id == ParameterIds::blur)    return &blurLabel;
    if (id == ParameterIds::wash)    return &washLabel;
    if (id == ParameterIds::decay)   return &decayLabel;
    if (id == ParameterIds::shimmer) return &shimmerLabel;
    if (id == ParameterIds::depth)   return &depthLabel;
    if (id == ParameterIds::tone)    return &toneLabel;
    if (id == ParameterIds::drift)   return &driftLabel;
    if (id == ParameterIds::freeze)  return &freezeLabel;
    if (id == ParameterIds::mix)     return &mixLabel;
    if (id == ParameterIds::gain)    return &outLabel;
    return nullptr;
}

//==============================================================================
void QuorlAudioProcessorEditor::resized()
{
    // Only the width counts: hosts that ignore the aspect ratio get the design drawn from the
    // top-left corner at the width's scale.
    float s = (float) getWidth() / (float) baseWidth;
    if (s < minScale)
        s = minScale;
    else
        s = std::min (maxScale, s);

    quorl.uiScale.store (s);
    scale = s;

    presetPill.setBounds (174, 16, 210, 24);
    mainPanel.setBounds (14, 58, 530, 330);
    onPill.setBounds (468, 10, 50, 20);
    mascot.setBounds (14, 32, 502, 152);

    layoutKnobGrid (mainPanel,
                    { &quorlKnob, &pitchKnob, &blurKnob, &washKnob, &decayKnob,
                      &depthKnob, &shimmerKnob, &toneKnob, &driftKnob, &freezePill },
                    { &quorlLabel, &pitchLabel, &blurLabel, &washLabel, &decayLabel,
                      &depthLabel, &shimmerLabel, &toneLabel, &driftLabel, &freezeLabel },
                    { &quorlValue, &pitchValue, &blurValue, &washValue, &decayValue,
                      &depthValue, &shimmerValue, &toneValue, &driftValue, &freezeValue },
                    5, 188, 68, 38);

    mixLabel.setBounds (149, 408, 90, 12);
    mixKnob.setBounds (170, 420, 48, 48);
    mixValue.setBounds (149, 468, 90, 12);
    outLabel.setBounds (319, 408, 90, 12);
    outKnob.setBounds (340, 420, 48, 48);
    outValue.setBounds (319, 468, 90, 12);
    bypassPill.setBounds (440, 431, 84, 26);

    const auto transform = juce::AffineTransform::scale (s);
    for (auto* child : getChildren())
        if (child != resizer.get())
            child->setTransform (transform);

    if (resizer != nullptr)
        resizer->setBounds (getWidth() - 16, getHeight() - 16, 16, 16);
}

void QuorlAudioProcessorEditor::layoutKnobGrid (juce::Component& panel, const juce::Array<juce::Component*>& controls,
                                                const juce::Array<juce::Label*>& nameLabels,
                                                const juce::Array<juce::Label*>& valueLabels,
                                                int columns, int top, int rowPitch, int knobSize)
{
    const int n = controls.size();
    const int width = panel.getWidth();

    for (int i = 0; i < n; ++i)
    {
        const int row = i / columns;
        const int col = i % columns;
        const int itemsInRow = std::min (n - row * columns, columns);
        const int cell = (width - 20) / itemsInRow;
        const int y = top + row * rowPitch;

        nameLabels[i]->setBounds (col * cell + 4, y, cell + 12, 13);

        auto* control = controls[i];
        if (dynamic_cast<juce::ToggleButton*> (control) != nullptr)
            control->setBounds (col * cell + 10 + cell / 2 - 28, y + (knobSize - 22) / 2 + 15, 56, 22);
        else
            control->setBounds (col * cell + 10 + cell / 2 - knobSize / 2, y + 15, knobSize, knobSize);

        valueLabels[i]->setBounds (col * cell + 4, y + knobSize + 17, cell + 12, 12);
    }
}

//==============================================================================
void QuorlAudioProcessorEditor::updateValueLabels()
{
    auto percent = [] (const juce::Slider& knob) {
        return juce::String (juce::roundToInt (knob.getValue() * 100.0)) + " %";
    };

    for (auto* id : { ParameterIds::amount, ParameterIds::pitch, ParameterIds::blur, ParameterIds::wash,
                      ParameterIds::decay, ParameterIds::shimmer, ParameterIds::depth, ParameterIds::tone,
                      ParameterIds::drift, ParameterIds::mix })
        getValueLabel (id)->setText (percent (*getKnob (id)), juce::dontSendNotification);

    // Rounded first so a value a hair below zero reads "0.0 dB", not "-0.0 dB".
    const double tenths = std::round (outKnob.getValue() * 10.0);
    outValue.setText (juce::String (tenths == 0.0 ? 0.0 : tenths / 10.0, 1) + " dB", juce::dontSendNotification);
    freezeValue.setText (freezePill.getToggleState() ? "ON" : "OFF", juce::dontSendNotification);
}

void QuorlAudioProcessorEditor::toggleBypass()
{
    if (auto* bypass = quorl.parameters.getParameter (ParameterIds::bypass))
    {
        bypass->beginChangeGesture();
        bypass->setValueNotifyingHost (bypass->getValue() > 0.5f ? 0.0f : 1.0f);
        bypass->endChangeGesture();
    }
}

//==============================================================================
void QuorlAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.addTransform (juce::AffineTransform::scale (scale));

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff1a1722), 0.0f, 0.0f,
                                             juce::Colour (0xff100e16), 0.0f, (float) baseHeight, false));
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, (float) baseWidth, (float) baseHeight));

    // Seeded afresh each time so the speckles never move.
    juce::Random random (1234);
    for (int i = 0; i < 70; ++i)
    {
        const float x = random.nextFloat() * (float) baseWidth;
        const float y = random.nextFloat() * (float) baseHeight;
        const float d = random.nextFloat() * 2.5f + 1.5f;
        const int k = random.nextInt (3);
        const float alpha = random.nextFloat() * 0.07f + 0.04f;
        const auto colour = k == 0 ? Palette::lime : (k == 1 ? Palette::pink : Palette::violet);
        g.setColour (colour.withAlpha (alpha));
        g.fillEllipse (x, y, d, d);
    }

    g.setColour (Palette::text);
    g.setFont (quorlFont (26.0f, true));
    g.drawText ("QUORL", juce::Rectangle<int> (24, 10, 240, 28), juce::Justification::centredLeft, true);

    g.setColour (Palette::textDim);
    g.setFont (quorlFont (9.0f, true));
    g.drawText ("MELT INTO A CLOUD.", juce::Rectangle<int> (24, 38, 240, 12), juce::Justification::centredLeft, true);
    g.setFont (quorlFont (10.0f, true));
    g.drawText ("MIRVANE", juce::Rectangle<int> (238, 20, 296, 14), juce::Justification::centredRight, true);

    g.setColour (Palette::panel.withAlpha (0.72f));
    g.fillRoundedRectangle (juce::Rectangle<float> (14.0f, 400.0f, 530.0f, 88.0f), 12.0f);
    g.setColour (Palette::outline.withAlpha (0.8f));
    g.drawRoundedRectangle (juce::Rectangle<float> (14.5f, 400.5f, 529.0f, 87.0f), 12.0f, 1.0f);
}

void QuorlAudioProcessorEditor::timerCallback()
{
    auto raw = [this] (const char* id) {
        auto* value = quorl.parameters.getRawParameterValue (id);
        return value != nullptr ? value->load() : 0.0f;
    };

    const bool on = raw (ParameterIds::bypass) < 0.5f;
    if (onPill.getToggleState() != on)
        onPill.setToggleState (on, juce::dontSendNotification);
    mainPanel.setAlpha (on ? 1.0f : 0.45f);

    const float level = juce::jlimit (0.0f, 1.0f, quorl.displayLevel.load());
    smoothedLevel = smoothedLevel + (level - smoothedLevel) * 0.25f;
    mascot.level = smoothedLevel;

    mascot.amount = raw (ParameterIds::amount);
    mascot.pitch = raw (ParameterIds::pitch);
    mascot.blur = raw (ParameterIds::blur);
    mascot.wash = raw (ParameterIds::wash);
    mascot.drift = raw (ParameterIds::drift);
    mascot.frozen = raw (ParameterIds::freeze) > 0.5f;

    mascot.phase += mascot.drift * 0.06f + 0.05f;
    if (mascot.phase > 1000.0f)
        mascot.phase -= 1000.0f;

    mascot.repaint();
    updateValueLabels();
    refreshPresetDisplay();
}

//==============================================================================
void QuorlAudioProcessorEditor::rebuildPresetList()
{
    presetFiles.clear();

    const auto factoryFolder = PresetManager::getFactoryPresetFolder();
    for (const auto& name : PresetManager::getFactoryPresetNames())
    {
        const auto file = PresetFiles::fileIn (factoryFolder, name);
        if (file != juce::File() && file.existsAsFile())
            presetFiles.add (file);
    }

    numFactoryPresets = presetFiles.size();
    presetFiles.addArray (PresetList::listUserFiles (PresetManager::getUserPresetFolder()));
}

void QuorlAudioProcessorEditor::loadPresetAt (int index)
{
    if (index < 0 || index >= presetFiles.size())
        return;

    if (quorl.presets.loadPreset (presetFiles.getReference (index), index < numFactoryPresets))
    {
        refreshPresetDisplay();
        updateKnobResetValues();
    }
}

void QuorlAudioProcessorEditor::stepPreset (int delta)
{
    if (presetFiles.isEmpty())
        return;

    const int current = std::max (0, PresetList::findCurrent (presetFiles, quorl.presets.getCurrentPresetName()));
    loadPresetAt (PresetList::stepIndex (current, delta, presetFiles.size()));
}

juce::PopupMenu QuorlAudioProcessorEditor::buildPresetMenu()
{
    const auto record = quorl.presets.getCurrentPreset();
    const auto currentListName = PresetList::listNameFor (record.name);

    juce::PopupMenu menu;
    menu.setLookAndFeel (&customLookAndFeel);

    auto addEntry = [&] (int index) {
        const auto text = presetFiles.getReference (index).getFileNameWithoutExtension();
        menu.addItem (PresetList::itemIdForIndex (index), text, true, text == currentListName);
    };

    menu.addSectionHeader ("FACTORY");
    for (int i = 0; i < numFactoryPresets; ++i)
        addEntry (i);

    if (presetFiles.size() > numFactoryPresets)
    {
        menu.addSeparator();
        menu.addSectionHeader ("YOUR PRESETS");
        for (int i = numFactoryPresets; i < presetFiles.size(); ++i)
            addEntry (i);
    }

    menu.addSeparator();
    menu.addItem (PresetList::saveCommandId, "Save preset...", true, false);
    menu.addItem (PresetList::deleteCommandId, "Delete preset", ! record.isFactory, false);
    return menu;
}

void QuorlAudioProcessorEditor::showPresetMenu()
{
    rebuildPresetList();
    auto menu = buildPresetMenu();

    juce::Component::SafePointer<QuorlAudioProcessorEditor> safeThis (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&presetPill).withMinimumWidth (menuMinimumWidth),
                        [safeThis] (int result) {
                            if (result <= 0 || safeThis == nullptr)
                                return;
                            safeThis->handlePresetMenuResult (result);
                        });
}

void QuorlAudioProcessorEditor::handlePresetMenuResult (int result)
{
    if (result <= 0)
        return;

    // The commands are tested by their own ids, which no preset entry can take.
    if (result == PresetList::saveCommandId)
        showSavePresetDialog();
    else if (result == PresetList::deleteCommandId)
        showDeletePresetDialog();
    else if (const int index = PresetList::indexForItemId (result, presetFiles.size()); index >= 0)
        loadPresetAt (index);
}

void QuorlAudioProcessorEditor::showSavePresetDialog()
{
    const auto record = quorl.presets.getCurrentPreset();

    auto* dialog = new juce::AlertWindow ("Save preset", "Name your quorl:", juce::MessageBoxIconType::NoIcon, this);
    dialog->addTextEditor ("name", record.isFactory ? juce::String() : record.name, "Preset name", false);
    dialog->addButton ("Save", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    juce::Component::SafePointer<QuorlAudioProcessorEditor> safeThis (this);
    juce::Component::SafePointer<juce::AlertWindow> safeDialog (dialog);
    dialog->enterModalState (true, juce::ModalCallbackFunction::create ([safeThis, safeDialog] (int result) {
                                 if (safeDialog == nullptr)
                                     return;
                                 // A window closed meanwhile takes no answer.
                                 if (safeThis != nullptr)
                                     safeThis->handleSaveDialogResult (result, safeDialog->getTextEditorContents ("name"));
                                 if (safeDialog != nullptr)
                                     safeDialog->setVisible (false);
                             }),
                             true);
}

void QuorlAudioProcessorEditor::handleSaveDialogResult (int result, const juce::String& enteredName)
{
    if (result != 1)
        return;

    const auto name = enteredName.trim();
    if (name.isEmpty())
        return;

    if (const auto storedName = quorl.presets.presetReplacedBySaving (name))
    {
        showReplacePresetDialog (name, *storedName);
        return;
    }

    savePresetAndShow (name, false);
}

void QuorlAudioProcessorEditor::savePresetAndShow (const juce::String& name, bool replaceAnotherPreset)
{
    const auto file = quorl.presets.saveUserPreset (name, replaceAnotherPreset);
    if (file != juce::File() && file.existsAsFile())
    {
        rebuildPresetList();
        refreshPresetDisplay();
        updateKnobResetValues();
    }
}

void QuorlAudioProcessorEditor::showReplacePresetDialog (const juce::String& name, const juce::String& storedName)
{
    auto* dialog = new juce::AlertWindow ("Save preset",
                                          "A preset named \"" + storedName + "\" is stored in that file. Replace it?",
                                          juce::MessageBoxIconType::WarningIcon, this);
    dialog->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    juce::Component::SafePointer<QuorlAudioProcessorEditor> safeThis (this);
    juce::Component::SafePointer<juce::AlertWindow> safeDialog (dialog);
    dialog->enterModalState (true, juce::ModalCallbackFunction::create ([safeThis, safeDialog, name, storedName] (int result) {
                                 if (safeThis != nullptr)
                                     safeThis->handleReplacePresetDialogResult (result, name, storedName);
                                 if (safeDialog != nullptr)
                                     safeDialog->setVisible (false);
                             }),
                             true);
}

void QuorlAudioProcessorEditor::handleReplacePresetDialogResult (int result, const juce::String& name,
                                                                 const juce::String& storedName)
{
    if (result != 1)
        return;

    // The file may have changed while the question was open: the agreement covers only the
    // preset that was named in it.
    const auto nowStored = quorl.presets.presetReplacedBySaving (name);
    if (nowStored.has_value() && *nowStored != storedName)
        return;

    savePresetAndShow (name, true);
}

void QuorlAudioProcessorEditor::showDeletePresetDialog()
{
    const auto record = quorl.presets.getCurrentPreset();
    if (record.isFactory)
        return;

    // The target is fixed now: whatever becomes current while the dialog is open, the answer
    // applies to the preset it named.
    const auto target = PresetFiles::fileIn (PresetManager::getUserPresetFolder(), record.name);

    auto* dialog = new juce::AlertWindow ("Delete preset", "Delete '" + record.name + "'? This can't be undone.",
                                          juce::MessageBoxIconType::WarningIcon, this);
    dialog->addButton ("Delete", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    juce::Component::SafePointer<QuorlAudioProcessorEditor> safeThis (this);
    juce::Component::SafePointer<juce::AlertWindow> safeDialog (dialog);
    dialog->enterModalState (true, juce::ModalCallbackFunction::create ([safeThis, safeDialog, target] (int result) {
                                 if (safeThis != nullptr)
                                     safeThis->handleDeleteDialogResult (result, target);
                                 if (safeDialog != nullptr)
                                     safeDialog->setVisible (false);
                             }),
                             true);
}

void QuorlAudioProcessorEditor::handleDeleteDialogResult (int result, const juce::File& target)
{
    if (result != 1 || target == juce::File())
        return;

    if (! quorl.presets.deleteUserPreset (target))
        return;

    rebuildPresetList();
    if (presetFiles.isEmpty())
        return;

    if (quorl.presets.loadPreset (presetFiles.getReference (0), numFactoryPresets > 0))
    {
        refreshPresetDisplay();
        updateKnobResetValues();
    }
}

void QuorlAudioProcessorEditor::refreshPresetDisplay()
{
    const auto name = quorl.presets.getCurrentPresetName();
    const bool match = quorl.presets.matchesPresetSnapshot();

    if (name == lastShownPresetName && match == lastShownMatch)
        return;

    lastShownPresetName = name;
    lastShownMatch = match;

    const auto upper = name.toUpperCase();
    if (upper != presetPill.displayName || match != presetPill.matchesPreset)
    {
        presetPill.displayName = upper;
        presetPill.matchesPreset = match;
        presetPill.repaint();
    }

    updateKnobResetValues();
}

void QuorlAudioProcessorEditor::updateKnobResetValues()
{
    for (const auto& info : ParameterIds::table)
        if (auto* knob = getKnob (info.id))
            knob->setDoubleClickReturnValue (true, (double) quorl.presets.getPresetValue (info.id),
                                             juce::ModifierKeys::altModifier);
}

void QuorlAudioProcessorEditor::showKnobResetMenu (InitSlider& knob, const juce::String& parameterId)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&customLookAndFeel);
    menu.addItem (knobResetItemId, "INIT", true, false);

    juce::Component::SafePointer<QuorlAudioProcessorEditor> safeThis (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&knob).withMinimumWidth (knobMenuMinimumWidth),
                        [safeThis, parameterId] (int result) {
                            if (result <= 0 || safeThis == nullptr)
                                return;
                            safeThis->handleKnobResetMenuResult (result, parameterId);
                        });
}

void QuorlAudioProcessorEditor::handleKnobResetMenuResult (int result, const juce::String& parameterId)
{
    if (result != knobResetItemId)
        return;

    if (auto* param = quorl.parameters.getParameter (parameterId))
    {
        param->beginChangeGesture();
        param->setValueNotifyingHost (param->convertTo0to1 (quorl.presets.getPresetValue (parameterId)));
        param->endChangeGesture();
    }
}

juce::AudioProcessorEditor* createQuorlEditor (QuorlAudioProcessor& processor)
{
    return new QuorlAudioProcessorEditor (processor);
}
