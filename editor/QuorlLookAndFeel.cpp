/*
 * Loads the palette into the colour table once, in the constructor, and draws the rotary knob. Ids
 * not set here keep the framework's dark scheme. The knob is painted in layers, body, full track,
 * value arc and pointer, so their order matters. Only its fill is looked up in the table; the
 * other colours come straight from Palette.
 */
#include "editor/QuorlLookAndFeel.h"

#include "editor/Palette.h"

#include <algorithm>
#include <cmath>

QuorlLookAndFeel::QuorlLookAndFeel()
    : juce::LookAndFeel_V4 (juce::LookAndFeel_V4::getDarkColourScheme())
{
    setColour (juce::Slider::rotarySliderFillColourId, Palette::violet);
    setColour (juce::Slider::rotarySliderOutlineColourId, Palette::knobOutline);
    setColour (juce::Slider::thumbColourId, Palette::teal);
    setColour (juce::Slider::textBoxTextColourId, Palette::text);
    // Transparent rather than left out, since the base scheme would otherwise supply an outline
    // colour.
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::textColourId, Palette::text);
    setColour (juce::ComboBox::backgroundColourId, Palette::panel);
    setColour (juce::ComboBox::textColourId, Palette::text);
    setColour (juce::ComboBox::outlineColourId, Palette::outline);
    setColour (juce::ComboBox::arrowColourId, Palette::textDim);
    setColour (juce::PopupMenu::backgroundColourId, Palette::panel);
    setColour (juce::PopupMenu::textColourId, Palette::text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, Palette::violet);
    setColour (juce::PopupMenu::highlightedTextColourId, Palette::background);
    setColour (juce::PopupMenu::headerTextColourId, Palette::textDim);
    setColour (juce::AlertWindow::backgroundColourId, Palette::panel);
    setColour (juce::AlertWindow::textColourId, Palette::text);
    setColour (juce::AlertWindow::outlineColourId, Palette::outline);
    setColour (juce::TextEditor::backgroundColourId, Palette::background);
    setColour (juce::TextEditor::textColourId, Palette::text);
    setColour (juce::TextEditor::highlightedTextColourId, Palette::background);
    setColour (juce::TextEditor::highlightColourId, Palette::violet);
    setColour (juce::TextEditor::outlineColourId, Palette::outline);
    setColour (juce::TextEditor::focusedOutlineColourId, Palette::teal);
    setColour (juce::TextButton::buttonColourId, Palette::panel);
    setColour (juce::TextButton::textColourOffId, Palette::text);
}

void QuorlLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                         float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    // The knob's own colour wins over the table, so each knob can carry its section's accent.
    const auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId);

    // Three units stay free on each side, and the clamp turns a tiny area into radius 0. A 46 x 46
    // area gives w = 40 and r = 20, centred 23 in.
    const float w = std::max ((float) width - 6.0f, 0.0f);
    const float h = std::max ((float) height - 6.0f, 0.0f);
    const float cx = (float) x + 3.0f + w / 2.0f;
    const float cy = (float) y + 3.0f + h / 2.0f;
    const float r = std::min (w, h) / 2.0f;
    // With angles from 1.2 pi to 2.8 pi, a sliderPos of 0.5 gives 2 pi, straight up.
    const float angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);

    // The body ends at 0.78 r and the arcs run at 0.92 r. With r = 20 that is 15.6 and 18.4, so
    // the 2.6 wide stroke starts at 17.1, outside the body's rim.
    const juce::Rectangle<float> body (cx - 0.78f * r, cy - 0.78f * r, 1.56f * r, 1.56f * r);
    g.setGradientFill (juce::ColourGradient (Palette::knobLight, cx - 0.4f * r, cy - 0.6f * r,
                                             Palette::knobDark, cx + 0.5f * r, cy + 0.7f * r, true));
    g.fillEllipse (body);
    g.setColour (Palette::outline);
    g.drawEllipse (body, 1.4f);

    const juce::PathStrokeType stroke (2.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (cx, cy, 0.92f * r, 0.92f * r, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (Palette::knobTrack);
    g.strokePath (track, stroke);

    juce::Path arc;
    arc.addCentredArc (cx, cy, 0.92f * r, 0.92f * r, 0.0f, rotaryStartAngle, angle, true);
    g.setColour (fill);
    g.strokePath (arc, stroke);

    // Fixed-size ring so the pointer stays readable on the smallest knobs.
    const float px = cx + 0.52f * r * std::sin (angle);
    // Angles run clockwise from the top and y grows downwards, hence sine for x and minus cosine
    // for y: a quarter turn lands straight to the right.
    const float py = cy - 0.52f * r * std::cos (angle);
    // Still in the fill colour set for the arc; the smaller dot on top leaves a ring 1.9 wide.
    g.fillEllipse (px - 3.4f, py - 3.4f, 6.8f, 6.8f);
    g.setColour (Palette::background);
    g.fillEllipse (px - 1.5f, py - 1.5f, 3.0f, 3.0f);
}
