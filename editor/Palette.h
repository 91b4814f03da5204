#pragma once

#include <juce_graphics/juce_graphics.h>

// Every colour the window draws with, on a near-black violet ground. All opaque: components
// that need transparency apply withAlpha where they draw. (The mascot's body and shade are not
// here: they are worked out from the pitch.)
namespace Palette
{
    // The nine colours of the interface.
    inline const juce::Colour background { 0xff14121a };
    inline const juce::Colour panel      { 0xff1d1a26 };
    inline const juce::Colour outline    { 0xff3a3448 };
    inline const juce::Colour text       { 0xffefe8f5 };
    inline const juce::Colour textDim    { 0xff958ba6 };
    inline const juce::Colour violet     { 0xff9a6bff };
    inline const juce::Colour teal       { 0xff44e0c8 };
    inline const juce::Colour pink       { 0xffff2ea6 };
    inline const juce::Colour lime       { 0xffb8f43a };

    // The window's backdrop gradient, top to bottom.
    inline const juce::Colour backdropTop    { 0xff1a1722 };
    inline const juce::Colour backdropBottom { 0xff100e16 };

    // The engaged bypass switch.
    inline const juce::Colour amber { 0xfff4e03a };

    // The knobs: the body's gradient, the unfilled track, and the framework's outline id.
    inline const juce::Colour knobLight   { 0xff2b2836 };
    inline const juce::Colour knobDark    { 0xff181520 };
    inline const juce::Colour knobTrack   { 0xff2c2838 };
    inline const juce::Colour knobOutline { 0xff322c40 };

    // The mascot: face ink, gloss and sparkles, and the outer frost band.
    inline const juce::Colour ink   { 0xff140b24 };
    inline const juce::Colour white { 0xffffffff };
    inline const juce::Colour frost { 0xffbfeaff };
}
