/*
 * Keeps a list of keyed notices and shows them as one bar whose height its owner sets. Posting or
 * withdrawing a notice goes through noticesChanged, which refreshes the button and description,
 * marks the text layout stale and calls onChange. The owner then asks heightFor, which lays the
 * text out for that width, and paint draws that stored layout, so heightFor must run before
 * painting.
 */
#include "standalone/NoticeBar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
    constexpr int margin = 6;
    constexpr int buttonWidth = 80;
    constexpr int buttonHeight = 22;
    constexpr float textHeight = 14.0f;
    constexpr float paragraphGap = 3.0f;

    // A light red beside the framework's light yellow "input muted" bar: the same kind of bar,
    // told apart as a fault.
    const juce::Colour background { 0xfff9dcdc };
    const juce::Colour edge { 0xffa83232 };
}

NoticeBar::NoticeBar()
{
    // Opaque holds only while paint fills the whole bounds, as its edge line and background
    // together do.
    setOpaque (true);
    setTitle ("Quorl notices");
    addChildComponent (settingsButton);
    addAndMakeVisible (dismissButton);
    settingsButton.onClick = [this] {
        if (onAudioSettings != nullptr)
            onAudioSettings();
    };
    dismissButton.onClick = [this] {
        // The notices stay in the list; heightFor just returns 0 until post brings a new or
        // changed text.
        dismissed = true;
        if (onChange != nullptr)
            onChange();
    };
}

void NoticeBar::post (const juce::String& key, const juce::String& text, bool offersAudioSettings)
{
    auto existing = std::find_if (notices.begin(), notices.end(), [&] (const Notice& n) { return n.key == key; });
    // A repeated text is not printed again and does not reopen a dismissed bar.
    if (existing != notices.end() && existing->text == text)
        return;

    if (existing != notices.end())
        *existing = { key, text, offersAudioSettings };
    else
        notices.push_back ({ key, text, offersAudioSettings });

    std::fprintf (stderr, "Quorl: %s\n", text.toRawUTF8());
    std::fflush (stderr);
    dismissed = false;
    noticesChanged();
}

void NoticeBar::withdraw (const juce::String& key)
{
    const auto end = std::remove_if (notices.begin(), notices.end(), [&] (const Notice& n) { return n.key == key; });
    if (end == notices.end())
        return;
    notices.erase (end, notices.end());
    noticesChanged();
}

void NoticeBar::noticesChanged()
{
    juce::StringArray texts;
    bool offersAudioSettings = false;
    for (const auto& notice : notices)
    {
        texts.add (notice.text);
        offersAudioSettings = offersAudioSettings || notice.offersAudioSettings;
    }
    setDescription (texts.joinIntoString ("\n"));
    settingsButton.setVisible (offersAudioSettings);
    textWidth = -1;   // laid out again for the new text
    repaint();
    // Last, because a handler that calls heightFor must find textWidth reset, or it would measure
    // the old text.
    if (onChange != nullptr)
        onChange();
}

void NoticeBar::layOutText (int width)
{
    if (width == textWidth)
        return;
    textWidth = width;

    juce::AttributedString text;
    text.setWordWrap (juce::AttributedString::byWord);
    for (size_t i = 0; i < notices.size(); ++i)
    {
        if (i > 0)
            text.append ("\n\n", juce::Font (paragraphGap));   // a small gap between notices
        text.append (notices[i].text, juce::Font (textHeight), juce::Colours::black);
    }
    textLayout.createLayout (text, (float) std::max (1, width));
}

int NoticeBar::heightFor (int width)
{
    if (notices.empty() || dismissed)
        return 0;
    // Two buttons and four margins take 184 pixels, so a 600 pixel bar wraps its text at 416. One
    // short line gives the minimum height, 22 + 12 = 34.
    layOutText (width - buttonWidth * 2 - margin * 4);
    return std::max (buttonHeight, (int) std::ceil (textLayout.getHeight())) + margin * 2;
}

void NoticeBar::paint (juce::Graphics& g)
{
    auto area = getLocalBounds();
    g.setColour (edge);
    g.fillRect (area.removeFromBottom (1));
    g.setColour (background);
    g.fillRect (area);

    // Insets and trim must add up to the same 184 pixels as in heightFor, or the text would not
    // fit its layout.
    textLayout.draw (g, area.reduced (margin).withTrimmedRight (buttonWidth * 2 + margin * 2).toFloat());
}

void NoticeBar::resized()
{
    auto buttons = getLocalBounds().reduced (margin).removeFromTop (buttonHeight);
    dismissButton.setBounds (buttons.removeFromRight (buttonWidth));
    buttons.removeFromRight (margin);
    // Its place stays reserved while it is hidden, so the text width does not depend on it.
    settingsButton.setBounds (buttons.removeFromRight (buttonWidth));
}
