#pragma once

#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

namespace TestSupport
{
    // A size the plug-in's window may take, as the editor's own tests and the hosted window's
    // check it: between the smallest and the largest scale's size, in the default size's shape.
    inline void expectWithinWindowLimits (juce::Rectangle<int> size)
    {
        EXPECT_GE (size.getWidth(), 335);
        EXPECT_LE (size.getWidth(), 725);
        EXPECT_GE (size.getHeight(), 301);
        EXPECT_LE (size.getHeight(), 653);
        EXPECT_NEAR ((double) size.getWidth() / size.getHeight(), 558.0 / 502.0, 0.01);
    }
}
