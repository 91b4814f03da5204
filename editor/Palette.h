#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's nine colours on a near-black violet ground. All opaque: components that need
// transparency apply withAlpha where they draw.
namespace Palette
{
    inline const juce::Colour background { 0xff14121a };
    inline const juce::Colour panel      { 0xff1d1a26 };
    inline const juce::Colour outline    { 0xff3a3448 };
    inline const juce::Colour text       { 0xffefe8f5 };
    inline const juce::Colour textDim    { 0xff958ba6 };
    inline const juce::Colour violet     { 0xff9a6bff };
    inline const juce::Colour teal       { 0xff44e0c8 };
    inline const juce::Colour pink       { 0xffff2ea6 };
    inline const juce::Colour lime       { 0xffb8f43a };
}
