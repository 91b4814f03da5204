#include "editor/QuorlAudioProcessorEditor.h"

#include "editor/ControlLayout.h"
#include "editor/Fonts.h"
#include "editor/Palette.h"
#include "params/ParameterTable.h"
#include "presets/PresetManager.h"
#include "processor/EditorFactory.h"
#include "processor/QuorlAudioProcessor.h"

#include <algorithm>
#include <cmath>

QuorlAudioProcessorEditor::QuorlAudioProcessorEditor (QuorlAudioProcessor& processorToEdit)
    : AudioProcessorEditor (processorToEdit), quorl (processorToEdit), presetBar (processorToEdit.presets)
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

    // Panel knobs carry the panel's violet and its switch teal; the footer's knobs are white.
    for (const auto& place : ControlLayout::places)
    {
        const int index = ParameterTable::indexOf (place.parameterId);
        jassert (index >= 0);
        const auto& info = ParameterTable::table[(size_t) index];
        const bool inPanel = place.area == ControlLayout::Area::panel;
        const auto accent = ! inPanel ? Palette::text : (info.isSwitch ? Palette::teal : Palette::violet);
        controls.add (new ParameterControl (info, place.text, accent, quorl.parameters, quorl.presets,
                                            inPanel ? static_cast<juce::Component&> (mainPanel) : *this));
    }

    addAndMakeVisible (bypassPill);
    if (quorl.bypassIsHostsSwitch())
    {
        // The host's own switch is the bypass there, and a plug-in cannot move it: both pills
        // show it (through the timer) and take no clicks.
        bypassPill.setInterceptsMouseClicks (false, false);
        onPill.setInterceptsMouseClicks (false, false);
    }
    else
    {
        bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
            quorl.parameters, ParameterTable::bypass, bypassPill);
    }

    presetBar.rebuildPresetList();   // which puts the factory presets in place first
    presetBar.onPresetChanged = [this] { updateKnobResetValues(); };
    addAndMakeVisible (presetBar);

    presetBar.refresh();
    updateKnobResetValues();
    updateValueLabels();

    startTimerHz (30);

    const float s0 = quorl.uiScale.load();

    setResizable (true, false);
    const int minWidth = juce::roundToInt ((float) baseWidth * minScale), minHeight = juce::roundToInt ((float) baseHeight * minScale);
    const int maxWidth = juce::roundToInt ((float) baseWidth * maxScale), maxHeight = juce::roundToInt ((float) baseHeight * maxScale);
    const double aspectRatio = (double) baseWidth / (double) baseHeight;
    // The corner keeps the design's shape and its limits. The window's own limits are what a
    // host is told. An LV2 host cannot be told them: JUCE's LV2 client puts the window into the
    // size the host gives through them, so there they take any shape and size from the
    // smallest up (the design fits into it, centred).
    cornerConstrainer.setFixedAspectRatio (aspectRatio);
    cornerConstrainer.setSizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    if (quorl.wrapperType == juce::AudioProcessor::wrapperType_LV2)
    {
        setResizeLimits (minWidth, minHeight, 1 << 14, 1 << 14);
    }
    else
    {
        getConstrainer()->setFixedAspectRatio (aspectRatio);
        setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    }

    resizer = std::make_unique<juce::ResizableCornerComponent> (this, &cornerConstrainer);
    addAndMakeVisible (*resizer);
    resizer->setAlwaysOnTop (true);

    setSize (juce::roundToInt ((float) baseWidth * s0), juce::roundToInt ((float) baseHeight * s0));
}

QuorlAudioProcessorEditor::~QuorlAudioProcessorEditor()
{
    // No tick may run while the parts are destroyed. customLookAndFeel is a member and dies before
    // the Component base, which must not still point to it.
    stopTimer();
    setLookAndFeel (nullptr);
}

//==============================================================================
ParameterControl* QuorlAudioProcessorEditor::getControl (const juce::String& parameterId) noexcept
{
    for (auto* control : controls)
        if (parameterId == control->getInfo().id)
            return control;
    return nullptr;
}

InitSlider* QuorlAudioProcessorEditor::getKnob (const juce::String& parameterId) noexcept
{
    auto* control = getControl (parameterId);
    return control != nullptr ? control->getKnob() : nullptr;
}

juce::Label* QuorlAudioProcessorEditor::getValueLabel (const juce::String& parameterId) noexcept
{
    auto* control = getControl (parameterId);
    return control != nullptr ? &control->getValueLabel() : nullptr;
}

juce::Label* QuorlAudioProcessorEditor::getNameLabel (const juce::String& parameterId) noexcept
{
    auto* control = getControl (parameterId);
    return control != nullptr ? &control->getNameLabel() : nullptr;
}

OnPill& QuorlAudioProcessorEditor::getFreezePill() noexcept
{
    return *getControl (ParameterTable::freeze)->getSwitch();
}

//==============================================================================
void QuorlAudioProcessorEditor::resized()
{
    // The width's scale, unless the design would then not fit the height (a host that gives the
    // window another shape than the design's): then the height's. What is left over is shared
    // equally on both sides. A window of the design's shape, its sides rounded to whole pixels,
    // keeps the width's scale.
    float s = (float) getWidth() / (float) baseWidth;
    if (juce::roundToInt ((float) baseHeight * s) > getHeight())
        s = (float) getHeight() / (float) baseHeight;
    if (! (s >= minScale))
        s = minScale;
    else
        s = std::min (maxScale, s);

    quorl.uiScale.store (s);
    scale = s;
    // On whole pixels, so that the text stays as sharp as at the top-left corner.
    designOrigin = { std::floor (std::max (0.0f, 0.5f * ((float) getWidth() - (float) baseWidth * s))),
                     std::floor (std::max (0.0f, 0.5f * ((float) getHeight() - (float) baseHeight * s))) };

    presetBar.setBounds (174, 16, 210, 24);
    mainPanel.setBounds (14, 58, 530, 330);
    onPill.setBounds (468, 10, 50, 20);
    mascot.setBounds (14, 32, 502, 152);

    const int panelCount = (int) std::count_if (ControlLayout::places.begin(), ControlLayout::places.end(),
                                                [] (const auto& p) { return p.area == ControlLayout::Area::panel; });
    int panelIndex = 0, footerIndex = 0;
    for (size_t i = 0; i < ControlLayout::places.size(); ++i)
    {
        auto& control = *controls[(int) i];
        const auto cell = ControlLayout::places[i].area == ControlLayout::Area::panel
                              ? ControlLayout::panelCell (panelIndex++, panelCount, mainPanel.getWidth(), control.getInfo().isSwitch)
                              : ControlLayout::footerCell (footerIndex++);
        control.setBounds (cell.control, cell.name, cell.value);
    }

    bypassPill.setBounds (440, 431, 84, 26);

    const auto transform = designTransform();
    for (auto* child : getChildren())
        if (child != resizer.get())
            child->setTransform (transform);

    if (resizer != nullptr)
        resizer->setBounds (getWidth() - 16, getHeight() - 16, 16, 16);

    backdrop = {};
}

//==============================================================================
void QuorlAudioProcessorEditor::updateValueLabels()
{
    for (auto* control : controls)
        control->updateValueText();
}

void QuorlAudioProcessorEditor::updateKnobResetValues()
{
    for (auto* control : controls)
        control->updateResetValue();
}

juce::AffineTransform QuorlAudioProcessorEditor::designTransform() const noexcept
{
    return juce::AffineTransform::scale (scale).translated (designOrigin);
}

void QuorlAudioProcessorEditor::toggleBypass()
{
    if (quorl.bypassIsHostsSwitch())
        return;
    if (auto* bypass = quorl.parameters.getParameter (ParameterTable::bypass))
    {
        bypass->beginChangeGesture();
        bypass->setValueNotifyingHost (bypass->getValue() > 0.5f ? 0.0f : 1.0f);
        bypass->endChangeGesture();
    }
}

//==============================================================================
void QuorlAudioProcessorEditor::paint (juce::Graphics& g)
{
    // Drawn at the context's pixel density, so the copy is one image pixel per screen pixel
    // (on a plain display: a straight copy of the same pixels a direct paint would give).
    const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int width = (int) std::ceil ((float) getWidth() * pixelScale);
    const int height = (int) std::ceil ((float) getHeight() * pixelScale);

    if (backdrop.isNull() || backdrop.getWidth() != width || backdrop.getHeight() != height
        || pixelScale != backdropPixelScale)
    {
        backdrop = juce::Image (juce::Image::ARGB, std::max (width, 1), std::max (height, 1), true);
        juce::Graphics imageContext (backdrop);
        imageContext.addTransform (juce::AffineTransform::scale (pixelScale));
        // Around the design, where the window has room to spare: the design's backdrop colours.
        imageContext.setGradientFill (juce::ColourGradient (Palette::backdropTop, 0.0f, 0.0f,
                                                            Palette::backdropBottom, 0.0f, (float) getHeight(), false));
        imageContext.fillAll();
        imageContext.addTransform (designTransform());
        paintBackdrop (imageContext);
        backdropPixelScale = pixelScale;
    }

    if (pixelScale == 1.0f)
        g.drawImageAt (backdrop, 0, 0);
    else
        g.drawImageTransformed (backdrop, juce::AffineTransform::scale (1.0f / pixelScale));
}

void QuorlAudioProcessorEditor::paintBackdrop (juce::Graphics& g)
{
    g.setGradientFill (juce::ColourGradient (Palette::backdropTop, 0.0f, 0.0f,
                                             Palette::backdropBottom, 0.0f, (float) baseHeight, false));
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, (float) baseWidth, (float) baseHeight));

    // Seeded afresh each time so the speckles never move.
    juce::Random random (1234);
    for (int i = 0; i < 70; ++i)
    {
        // The order of these draws is part of the picture: adding, removing or swapping one
        // changes the speckles. Diameters run from 1.5 to about 4, alpha from 0.04 to about 0.11.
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

    const bool on = ! quorl.isBypassEngaged();
    if (onPill.getToggleState() != on)
        onPill.setToggleState (on, juce::dontSendNotification);
    if (bypassAttachment == nullptr && bypassPill.getToggleState() == on)
        bypassPill.setToggleState (! on, juce::dontSendNotification);
    mainPanel.setAlpha (on ? 1.0f : 0.45f);

    const float level = juce::jlimit (0.0f, 1.0f, quorl.displayLevel.load());
    smoothedLevel = smoothedLevel + (level - smoothedLevel) * 0.25f;
    mascot.level = smoothedLevel;

    mascot.amount = raw (ParameterTable::amount);
    mascot.pitch = raw (ParameterTable::pitch);
    mascot.blur = raw (ParameterTable::blur);
    mascot.wash = raw (ParameterTable::wash);
    mascot.drift = raw (ParameterTable::drift);
    mascot.frozen = raw (ParameterTable::freeze) > 0.5f;

    mascot.phase += mascot.drift * 0.06f + 0.05f;
    if (mascot.phase > 1000.0f)
        mascot.phase -= 1000.0f;
    mascot.advanceDrops();

    // Only where the mascot drew last tick (to clear it) and where it draws now.
    const auto mascotArea = mascot.paintedArea();
    mascot.repaint (mascotArea.getUnion (lastMascotArea));
    lastMascotArea = mascotArea;
    updateValueLabels();
    presetBar.refresh();
}

juce::AudioProcessorEditor* createQuorlEditor (QuorlAudioProcessor& processor)
{
    return new QuorlAudioProcessorEditor (processor);
}
