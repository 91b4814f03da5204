#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// What the standalone application must tell its user (a settings file it set aside, a folder it
// cannot save in, an audio device that stopped): a bar across the window, with "Dismiss" and, for
// a notice about the audio device, "Settings..." (the framework's audio settings). Each notice is
// also printed once on the terminal ("Quorl: ..."), as the bar takes it.
class NoticeBar final : public juce::Component
{
public:
    NoticeBar();

    // Shows a notice under its key, in place of that key's earlier one.
    void post (const juce::String& key, const juce::String& text, bool offersAudioSettings);
    void withdraw (const juce::String& key);

    // The bar's height at a width: 0 when there is nothing to show (or it was dismissed).
    int heightFor (int width);

    std::function<void()> onAudioSettings;
    // Called when the bar's height may have changed.
    std::function<void()> onChange;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    struct Notice
    {
        juce::String key;
        juce::String text;
        bool offersAudioSettings = false;
    };

    void noticesChanged();
    void layOutText (int width);

    std::vector<Notice> notices;
    bool dismissed = false;
    juce::TextButton settingsButton { "Settings..." };
    juce::TextButton dismissButton { "Dismiss" };
    juce::TextLayout textLayout;
    int textWidth = -1;
};
