#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class QuorlAudioProcessor;

// The plug-in window. For now a plain 558 x 502 backdrop with the product name.
class QuorlAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit QuorlAudioProcessorEditor (QuorlAudioProcessor& processorToEdit);
    ~QuorlAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;

private:
    QuorlAudioProcessor& quorl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorlAudioProcessorEditor)
};
