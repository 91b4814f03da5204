// The standalone application: the framework's standalone window around the plug-in (its audio
// device settings give JACK and ALSA), with two things of Quorl's own:
//  - a termination request (SIGTERM, SIGINT, SIGHUP: a session manager, a logout, Ctrl-C) quits
//    as the window's close button does, so the plug-in's state is saved and the exit code is 0;
//  - the window-manager atoms that a bare X server lacks are created before the framework
//    connects (support/WindowSystemSetup.h).
// The settings (audio device setup, whether the input is muted, the plug-in's state, the
// window's position) are the framework's properties file, ~/.config/Quorl.settings.

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "support/WindowSystemSetup.h"

#include <atomic>
#include <csignal>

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

            juce::PropertiesFile::Options options;
            options.applicationName = getApplicationName();
            options.filenameSuffix = ".settings";
            options.folderName = "~/.config";
            properties.setStorageParameters (options);
        }

        const juce::String getApplicationName() override    { return JucePlugin_Name; }
        const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
        bool moreThanOneInstanceAllowed() override          { return true; }
        void anotherInstanceStarted (const juce::String&) override {}

        void initialise (const juce::String&) override
        {
            installTerminationHandlers();

            // The framework mutes the input of an effect until the user unmutes it in the
            // audio settings (a microphone beside the speakers would howl through the reverb);
            // that choice, like the device setup, is kept in the settings file.
            window = std::make_unique<juce::StandaloneFilterWindow> (
                getApplicationName(),
                juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                properties.getUserSettings(), false);
            window->setVisible (true);

            startTimer (50);
        }

        void shutdown() override
        {
            stopTimer();
            window = nullptr;
            properties.saveIfNeeded();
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

        juce::ApplicationProperties properties;
        std::unique_ptr<juce::StandaloneFilterWindow> window;
    };
}

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new QuorlStandaloneApp(); }
