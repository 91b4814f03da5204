#include "editor/BypassPill.h"

#include "editor/Fonts.h"
#include "editor/Palette.h"
#include "editor/PillShape.h"

void BypassPill::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool)
{
    const auto r = PillShape::bodyOf (getLocalBounds());
    const float k = r.getHeight() / 2.0f;
    const bool on = getToggleState();

    // A pill too flat to have a body shows its text alone (a zero-height outline would still
    // stroke as a line).
    if (r.getHeight() > 0.0f)
    {
        g.setColour (on ? Palette::amber.withAlpha (0.9f) : Palette::panel);
        g.fillRoundedRectangle (r, k);

        g.setColour (Palette::outline.brighter (shouldDrawButtonAsHighlighted ? 0.3f : 0.0f));
        g.drawRoundedRectangle (r, k, 1.2f);
    }

    g.setColour (on ? Palette::background : Palette::textDim);
    g.setFont (quorlFont (10.0f, true));
    g.drawText ("BYPASS", getLocalBounds(), juce::Justification::centred, true);
}
