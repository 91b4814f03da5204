#pragma once

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "standalone/NoticeBar.h"

// The framework's standalone window with Quorl's notice bar between its title bar and its
// content (the framework's "input muted" bar and the plug-in's editor): the bar is part of the
// window's border, so the window grows by its height and covers nothing of the editor, and the
// framework's own sizing (which asks the window for its border) keeps the editor's size.
class QuorlStandaloneWindow final : public juce::StandaloneFilterWindow
{
public:
    QuorlStandaloneWindow (const juce::String& title, juce::PropertySet* settings);

    NoticeBar notices;

    juce::BorderSize<int> getContentComponentBorder() override;
    void resized() override;

private:
    void noticesChanged();

    int noticeHeight = 0;
};
