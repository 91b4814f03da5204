#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>

// The two pill switches share their body: the bounds inset by one unit, with semicircular ends.
namespace PillShape
{
    inline juce::Rectangle<float> bodyOf (juce::Rectangle<int> bounds)
    {
        const auto b = bounds.toFloat();
        return { b.getX() + 1.0f, b.getY() + 1.0f, std::max (b.getWidth() - 2.0f, 0.0f),
                 std::max (b.getHeight() - 2.0f, 0.0f) };
    }
}
