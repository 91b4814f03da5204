#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class QuorlAudioProcessor;

// The window for a processor. The processor only needs to hand one to the host; the editor's
// code defines this, so the processor never depends on the editor's headers.
juce::AudioProcessorEditor* createQuorlEditor (QuorlAudioProcessor& processor);
