/*
 * Splits the pill by x position into three click zones and draws it. A press, not a release, fires
 * the zone's callback. Painting reads displayName and matchesPreset afresh, so setting either
 * causes no repaint by itself.
 */
#include "editor/PresetPill.h"

#include "editor/Fonts.h"
#include "editor/Palette.h"

#include <algorithm>

void PresetPill::mouseEnter (const juce::MouseEvent&)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void PresetPill::mouseDown (const juce::MouseEvent& e)
{
    // 20-unit arrow zones at each end; both boundary positions belong to the middle.
    const int x = e.getPosition().x;
    // At a width of 210, x from 0 to 19 steps back, 20 to 190 opens the menu and 191 to 209 steps
    // forward. An empty callback does nothing.
    if (x < 20)
    {
        if (onPrevious)
            onPrevious();
    }
    else if (x > getWidth() - 20)
    {
        if (onNext)
            onNext();
    }
    else if (onMenu)
    {
        onMenu();
    }
}

void PresetPill::paint (juce::Graphics& g)
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    const float r = h * 0.5f;

    g.setColour (Palette::panel);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, r);
    // Inset by half the stroke so the line stays inside the bounds; the clamps keep a tiny pill
    // from giving negative sizes.
    g.setColour (Palette::outline);
    g.drawRoundedRectangle (0.5f, 0.5f, std::max (0.0f, w - 1.0f), std::max (0.0f, h - 1.0f), r, 1.0f);

    const float cy = h * 0.5f;
    const juce::PathStrokeType chevronStroke (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    g.setColour (Palette::teal);

    juce::Path left;
    const float lx = 10.0f;
    left.startNewSubPath (lx + 1.6f, cy - 4.0f);
    left.lineTo (lx - 1.6f, cy);
    left.lineTo (lx + 1.6f, cy + 4.0f);
    g.strokePath (left, chevronStroke);

    juce::Path right;
    const float rx = w - 10.0f;
    right.startNewSubPath (rx - 1.6f, cy - 4.0f);
    right.lineTo (rx + 1.6f, cy);
    right.lineTo (rx - 1.6f, cy + 4.0f);
    g.strokePath (right, chevronStroke);

    g.setFont (quorlFont (9.5f, true));
    g.setColour (Palette::text.withAlpha (matchesPreset ? 1.0f : 0.72f));
    g.drawText (displayName, juce::Rectangle<float> (18.0f, 0.0f, w - 36.0f, h), juce::Justification::centred, false);
}
