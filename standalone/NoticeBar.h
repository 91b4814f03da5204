#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// What the standalone application must tell its user (a settings file it set aside, a folder it
// cannot save in, an audio device that stopped): a bar across the top of the plug-in's window,
// below the framework's own "input muted" bar, where a musician sees it, with "Dismiss" and, for
// a notice about the audio device, "Settings..." (the framework's audio settings). Each notice is
// also printed once on the terminal ("Quorl: ..."), when the bar takes it.
class NoticeBar final : public juce::Component
{
public:
    NoticeBar();

    // Shows a notice under its key, in place of that key's earlier one.
    void post (const juce::String& key, const juce::String& text, bool offersAudioSettings);
    void withdraw (const juce::String& key);

    // Puts the bar into the window (a child of the window itself, so that it outlives the
    // content the framework rebuilds when the plug-in is reset) over the top of the plug-in's
    // editor (a child of the window's content), and keeps it there as the window changes;
    // called again whenever it may have.
    void placeIn (juce::DocumentWindow& window, const juce::Component* editor);

    std::function<void()> onAudioSettings;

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
    void layOut (juce::DocumentWindow& window);
    void layOutText (int width);

    std::vector<Notice> notices;
    bool dismissed = false;
    juce::TextButton settingsButton { "Settings..." };
    juce::TextButton dismissButton { "Dismiss" };
    juce::TextLayout textLayout;
    int textWidth = -1;
    int editorTop = 0;   // where the plug-in's editor begins in the window's content
};
