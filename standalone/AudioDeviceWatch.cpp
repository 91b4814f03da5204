#include "standalone/AudioDeviceWatch.h"

namespace
{
    // The framework's name of its JACK device type.
    constexpr const char* jackTypeName = "JACK";

    juce::String describe (const juce::String& type, const juce::String& name)
    {
        return name.isEmpty() ? type + " (no device named)" : type + " \"" + name + "\"";
    }

    bool sameDevice (const juce::String& a, const juce::String& b)
    {
        return a.trim().equalsIgnoreCase (b.trim());   // as the framework finds a saved device
    }
}

AudioDeviceWatch::AudioDeviceWatch (juce::AudioDeviceManager& m, std::function<void (const juce::String&)> r)
    : manager (m), report (std::move (r))
{
}

AudioDeviceWatch::~AudioDeviceWatch()
{
    manager.removeChangeListener (this);
}

juce::AudioIODeviceType* AudioDeviceWatch::findType (const juce::String& name)
{
    for (auto* type : manager.getAvailableDeviceTypes())
        if (type->getTypeName() == name)
            return type;
    return nullptr;
}

bool AudioDeviceWatch::isPlaying() const
{
    // Whether it plays first: a JACK device whose server has gone stops playing before its
    // thread marks it closed, and is not asked more while that thread may still be at it.
    auto* device = manager.getCurrentAudioDevice();
    return device != nullptr && device->isPlaying() && device->isOpen();
}

juce::String AudioDeviceWatch::describeCurrentDevice() const
{
    if (manager.getCurrentAudioDevice() == nullptr)
        return {};
    const auto setup = manager.getAudioDeviceSetup();
    return describe (manager.getCurrentAudioDeviceType(),
                     setup.outputDeviceName.isNotEmpty() ? setup.outputDeviceName : setup.inputDeviceName);
}

bool AudioDeviceWatch::openDefaultDevice (juce::AudioIODeviceType& type, bool asChosen)
{
    const auto outputs = type.getDeviceNames (false);
    const auto inputs = type.getDeviceNames (true);
    if (outputs.isEmpty() && inputs.isEmpty())
        return false;

    if (manager.getCurrentAudioDeviceType() != type.getTypeName())
        manager.setCurrentAudioDeviceType (type.getTypeName(), asChosen);   // opens the type's defaults
    if (isPlaying())
        return true;

    // The type was current already (a saved setup of this type that names no device).
    auto setup = manager.getAudioDeviceSetup();
    setup.outputDeviceName = outputs[juce::jmax (0, type.getDefaultDeviceIndex (false))];
    setup.inputDeviceName = inputs[juce::jmax (0, type.getDefaultDeviceIndex (true))];
    setup.useDefaultInputChannels = true;
    setup.useDefaultOutputChannels = true;
    manager.setAudioDeviceSetup (setup, asChosen);
    return isPlaying();
}

void AudioDeviceWatch::openWorkingDevice (const juce::XmlElement* saved)
{
    // The saved setup as the framework reads it.
    juce::String savedType, savedOutput, savedInput;
    if (saved != nullptr)
    {
        savedType = saved->getStringAttribute ("deviceType");
        savedOutput = savedInput = saved->getStringAttribute ("audioDeviceName");
        if (savedOutput.isEmpty())
        {
            savedOutput = saved->getStringAttribute ("audioOutputDeviceName");
            savedInput = saved->getStringAttribute ("audioInputDeviceName");
        }
    }

    const auto savedName = savedOutput.isNotEmpty() ? savedOutput : savedInput;
    if (! isPlaying())
    {
        // A saved setup that names no device chose its type and nothing more: the type's default
        // device becomes the choice, saved for the next start. A named device that is missing
        // (a sound card unplugged) stays the choice, for when it is back.
        juce::Array<juce::AudioIODeviceType*> order;
        if (auto* type = findType (savedType))
            order.add (type);
        for (auto* type : manager.getAvailableDeviceTypes())
            order.addIfNotAlreadyThere (type);
        for (auto* type : order)
            if (openDefaultDevice (*type, saved != nullptr && savedName.isEmpty() && type->getTypeName() == savedType))
                break;
    }

    wasPlaying = isPlaying();
    playingDevice = describeCurrentDevice();
    manager.addChangeListener (this);

    const auto setup = manager.getAudioDeviceSetup();
    const bool savedPlays = wasPlaying && savedName.isNotEmpty()
                            && savedType == manager.getCurrentAudioDeviceType()
                            && (savedOutput.isEmpty() || sameDevice (savedOutput, setup.outputDeviceName))
                            && (savedInput.isEmpty() || sameDevice (savedInput, setup.inputDeviceName));
    if (saved == nullptr ? wasPlaying : savedPlays)
        return;

    if (saved == nullptr)
    {
        report ("No audio device could be opened: Quorl is not processing audio. Choose a device under Settings...");
        return;
    }

    auto* type = findType (savedType);
    const auto outputs = type != nullptr ? type->getDeviceNames (false) : juce::StringArray();
    const auto inputs = type != nullptr ? type->getDeviceNames (true) : juce::StringArray();
    juce::String why = "it cannot be opened";
    if (savedName.isEmpty())
        why = "the settings name no device";
    else if (type == nullptr)
        why = "Quorl has no such device type";
    else if (outputs.isEmpty() && inputs.isEmpty())
        why = savedType == jackTypeName ? "the JACK server is not running" : "no device of that type is present";
    else if (! outputs.contains (savedOutput, true) && ! inputs.contains (savedInput, true))
        why = "no such device is present";

    const auto asked = describe (savedType, savedName);
    if (wasPlaying)
        report ("The audio device in the settings, " + asked + ", cannot be used (" + why
                + "): Quorl plays through " + playingDevice + " instead.");
    else
        report ("No audio device could be opened (" + asked + ": " + why
                + "): Quorl is not processing audio. Choose a device under Settings...");
}

juce::String AudioDeviceWatch::describeStop() const
{
    auto* device = manager.getCurrentAudioDevice();
    if (device != nullptr && device->getTypeName() == jackTypeName)
        return "The JACK server has stopped (or disconnected Quorl): Quorl is not processing audio. "
               "Start JACK again, then choose it under Settings...";
    if (device != nullptr)
        return "The audio device " + playingDevice + " has stopped: Quorl is not processing audio. "
               "Choose a device under Settings...";
    return "No audio device is open: Quorl is not processing audio. Choose a device under Settings...";
}

void AudioDeviceWatch::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The device manager tells of every change on the message thread, a device that stopped
    // included (the JACK client's shutdown runs on a thread of JACK's and is posted here).
    const bool playing = isPlaying();
    const auto device = describeCurrentDevice();
    if (playing && (! wasPlaying || device != playingDevice))
        report ({});
    else if (! playing && wasPlaying)
    {
        report (describeStop());
        // A JACK device whose server has gone stays the current device, and choosing the same
        // device again in the audio settings would change nothing; it is closed, so that the
        // choice opens a new one. Not at once: the JACK thread that closed it may still be
        // returning from the device's code.
        if (manager.getCurrentAudioDevice() != nullptr)
            startTimer (1000);
    }
    wasPlaying = playing;
    if (playing)
        playingDevice = device;
}

void AudioDeviceWatch::timerCallback()
{
    stopTimer();
    if (! isPlaying())
        manager.closeAudioDevice();
}
