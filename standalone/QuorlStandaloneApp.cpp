// The standalone application: the framework's standalone window around the plug-in (its audio
// device settings give JACK and ALSA), with these things of Quorl's own:
//  - a termination request (SIGTERM, SIGINT, SIGHUP: a session manager, a logout, Ctrl-C) quits
//    as the window's close button does, so the plug-in's state is saved and the exit code is 0;
//  - the window-manager atoms that a bare X server lacks are created before the framework
//    connects (support/WindowSystemSetup.h);
//  - the settings file is looked at before the framework reads it (SettingsFile.h);
//  - a working audio device is opened when the saved one does not play, and a device that stops
//    is reported (AudioDeviceWatch.h);
//  - what the user must know is shown in the window and printed on the terminal
//    (QuorlStandaloneWindow.h, NoticeBar.h).
// The settings (audio device setup, whether the input is muted, the plug-in's state, the
// window's position) are the framework's properties file, ~/.config/Quorl.settings.

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "standalone/AudioDeviceWatch.h"
#include "standalone/QuorlStandaloneWindow.h"
#include "standalone/SettingsFile.h"
#include "support/WindowSystemSetup.h"

#include <atomic>
#include <csignal>
#include <cstdio>

namespace
{
    std::atomic<bool> terminationRequested { false };

    extern "C" void requestTermination (int)
    {
        terminationRequested.store (true);
    }

    void installTerminationHandlers()
    {
        struct sigaction action {};
        action.sa_handler = requestTermination;
        sigemptyset (&action.sa_mask);
        for (int signalNumber : { SIGTERM, SIGINT, SIGHUP })
            sigaction (signalNumber, &action, nullptr);
    }

    class QuorlStandaloneApp final : public juce::JUCEApplication,
                                     private juce::Timer
    {
    public:
        QuorlStandaloneApp()
        {
            WindowSystemSetup::prepareDisplay();
        }

        const juce::String getApplicationName() override    { return JucePlugin_Name; }
        const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
        bool moreThanOneInstanceAllowed() override          { return true; }
        void anotherInstanceStarted (const juce::String&) override {}

        void initialise (const juce::String&) override
        {
            installTerminationHandlers();

            juce::PropertiesFile::Options options;
            options.applicationName = getApplicationName();
            options.filenameSuffix = ".settings";
            options.folderName = "~/.config";
            auto prepared = SettingsFile::prepare (options.getDefaultFile());
            settings = std::make_unique<juce::PropertiesFile> (prepared.file, options);

            // The framework mutes the input of an effect until the user unmutes it in the
            // audio settings (a microphone beside the speakers would howl through the reverb);
            // that choice, like the device setup, is kept in the settings file.
            window = std::make_unique<QuorlStandaloneWindow> (getApplicationName(), settings.get());
            window->setVisible (true);

            for (int i = 0; i < prepared.notices.size(); ++i)
                window->notices.post ("settings " + juce::String (i), prepared.notices[i], false);

            audio = std::make_unique<AudioDeviceWatch> (window->getDeviceManager(), [this] (const juce::String& text) {
                if (text.isEmpty())
                    window->notices.withdraw ("audio");
                else
                    window->notices.post ("audio", text, true);
            });
            audio->openWorkingDevice (settings->getXmlValue ("audioSetup").get());

            startTimer (50);
        }

        void shutdown() override
        {
            stopTimer();
            audio = nullptr;
            window = nullptr;
            // No file: a damaged one could not be set aside, and the user was told so.
            if (settings->getFile() != juce::File() && ! settings->saveIfNeeded())
                std::fprintf (stderr, "Quorl: could not save its settings to %s\n",
                              settings->getFile().getFullPathName().toRawUTF8());
            settings = nullptr;
        }

        void systemRequestedQuit() override
        {
            if (window != nullptr)
                window->pluginHolder->savePluginState();

            // An open dialog is closed first, and the quit tried again once it has gone.
            if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
                juce::Timer::callAfterDelay (100, [] {
                    if (auto* app = juce::JUCEApplicationBase::getInstance())
                        app->systemRequestedQuit();
                });
            else
                quit();
        }

    private:
        void timerCallback() override
        {
            if (terminationRequested.exchange (false))
                systemRequestedQuit();
        }

        std::unique_ptr<juce::PropertiesFile> settings;
        std::unique_ptr<QuorlStandaloneWindow> window;
        std::unique_ptr<AudioDeviceWatch> audio;
    };
}

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new QuorlStandaloneApp(); }
