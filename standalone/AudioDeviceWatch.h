#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <functional>

// Keeps the standalone application playing through an audio device, and says when it cannot.
// The framework opens the device its settings name, falls back to a default one only when that
// device reports an error, and then says nothing: a saved setup that names no device at all (the
// audio settings save one when a device type without devices, JACK without its server, was
// chosen) leaves the application without a device for good, and a JACK server that stops leaves
// it silent. So:
//  - at the start, when no device plays, the default device of the saved device type is opened,
//    else that of each other type in the framework's order; a saved device that is missing stays
//    saved for the next start, a saved type without a device gets its default device saved;
//  - what was asked for and what plays instead, or that nothing plays, is reported;
//  - a device that stops while the application runs (the JACK server ends) is reported, and a
//    device that plays again (chosen in the audio settings) withdraws the report.
class AudioDeviceWatch final : private juce::ChangeListener,
                               private juce::Timer
{
public:
    // report (text) tells the user about the audio device; an empty text withdraws it.
    AudioDeviceWatch (juce::AudioDeviceManager& manager, std::function<void (const juce::String&)> report);
    ~AudioDeviceWatch() override;

    // Called once, after the framework has opened (or failed to open) the device of the saved
    // setup (the settings' "audioSetup"; null when there is none).
    void openWorkingDevice (const juce::XmlElement* savedSetup);

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;
    juce::AudioIODeviceType* findType (const juce::String& name);
    bool isPlaying() const;
    bool openDefaultDevice (juce::AudioIODeviceType& type, bool asChosen);
    juce::String describeCurrentDevice() const;
    juce::String describeStop() const;

    juce::AudioDeviceManager& manager;
    std::function<void (const juce::String&)> report;
    bool wasPlaying = false;
    juce::String playingDevice;
};
