/*
 * Draws the switch in its two states from the toggle state alone: the body and rim first, then the
 * status dot, then the text.
 */
#include "editor/OnPill.h"

#include "editor/Fonts.h"
#include "editor/PillShape.h"

#include <algorithm>

void OnPill::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool)
{
    const auto r = PillShape::bodyOf (getLocalBounds());
    const float k = r.getHeight() / 2.0f;
    const bool on = getToggleState();

    // A pill too flat to have a body shows its text alone (a zero-height outline would still
    // stroke as a line).
    if (r.getHeight() > 0.0f)
    {
        g.setColour (on ? accent.withAlpha (0.22f) : Palette::panel.brighter (0.08f));
        g.fillRoundedRectangle (r, k);

        // A stroke straddles its path, so half a unit of inset keeps the 1.0 rim inside the body.
        const juce::Rectangle<float> rim (r.getX() + 0.5f, r.getY() + 0.5f, std::max (r.getWidth() - 1.0f, 0.0f),
                                          std::max (r.getHeight() - 1.0f, 0.0f));
        if (on)
        {
            g.setColour (accent);
            g.drawRoundedRectangle (rim, k, 1.5f);
        }
        else
        {
            g.setColour (Palette::outline.brighter (shouldDrawButtonAsHighlighted ? 0.35f : 0.0f));
            g.drawRoundedRectangle (rim, k, 1.0f);
        }

        const float d = r.getHeight() * 0.34f;
        g.setColour (on ? accent : Palette::textDim.withAlpha (0.5f));
        g.fillEllipse (r.getX() + 5.0f, r.getY() + k - d / 2.0f, d, d);
    }

    g.setColour (on ? accent : Palette::textDim);
    g.setFont (quorlFont (9.0f, true));
    // The text area starts 8 right of the body's left edge, clear of the dot. With a width of 40
    // it runs from 9 to 39, the body's right edge.
    g.drawText ("ON", juce::Rectangle<int> ((int) r.getX() + 8, 0, getWidth() - 10, getHeight()),
                juce::Justification::centred, true);
}
