#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>

// How far apart two colours of a drawn picture are, as the editor's picture tests compare them.
namespace EditorTest
{
    // The sum of the red, green and blue differences (0 ... 765).
    inline float distance (juce::Colour a, juce::Colour b)
    {
        return (float) (std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
                        + std::abs (a.getBlue() - b.getBlue()));
    }

    // The distance between two hues (0 ... 1) around the colour circle (0 ... 0.5).
    inline float hueDistance (float a, float b)
    {
        const float d = std::abs (a - b);
        return std::min (d, 1.0f - d);
    }
}
