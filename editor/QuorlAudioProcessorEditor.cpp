#include "editor/QuorlAudioProcessorEditor.h"

#include "processor/QuorlAudioProcessor.h"

QuorlAudioProcessorEditor::QuorlAudioProcessorEditor (QuorlAudioProcessor& processorToEdit)
    : AudioProcessorEditor (processorToEdit), quorl (processorToEdit)
{
    setOpaque (true);
    setSize (558, 502);
}

QuorlAudioProcessorEditor::~QuorlAudioProcessorEditor() = default;

void QuorlAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1a1722));
    g.setColour (juce::Colours::white);
    g.setFont (26.0f);
    g.drawText ("QUORL", getLocalBounds(), juce::Justification::centred);
}
