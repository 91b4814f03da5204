/*
 * Draws a plate, then its rim and heading over it, sized from the component's bounds.
 */
#include "editor/SectionPanel.h"

#include "editor/Fonts.h"

#include <algorithm>

void SectionPanel::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    g.setColour (Palette::panel.withAlpha (0.72f));
    g.fillRoundedRectangle (b, 14.0f);

    const juce::Rectangle<float> rim (b.getX() + 0.75f, b.getY() + 0.75f,
                                      std::max (b.getWidth() - 1.5f, 0.0f), std::max (b.getHeight() - 1.5f, 0.0f));
    g.setColour (accent.withAlpha (0.45f));
    g.drawRoundedRectangle (rim, 14.0f, 1.5f);

    g.setColour (accent);
    g.setFont (quorlFont (17.0f, true));
    // The heading's space ends 72 units short of the right edge, at 458 in a panel 530 wide.
    g.drawText (title, juce::Rectangle<int> (18, 10, getWidth() - 90, 22), juce::Justification::centredLeft, true);
}
