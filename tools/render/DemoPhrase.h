#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// A short stereo phrase synthesised on the spot, so the tool can show the effect without any
// sample file: a plucked arpeggio, a rim click and a held chord that stops dead, leaving the
// reverb tail in the clear.
juce::AudioBuffer<float> makeDemoPhrase (double sampleRate);
