#pragma once

#include <juce_graphics/juce_graphics.h>

// Every text in the window uses the framework's default typeface at a height and a style; keeping
// the construction in one place leaves a single spot to touch when the font API changes.
inline juce::Font quorlFont (float height, bool bold)
{
    return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain);
}
