#include "standalone/QuorlStandaloneWindow.h"

QuorlStandaloneWindow::QuorlStandaloneWindow (const juce::String& title, juce::PropertySet* settings)
    : juce::StandaloneFilterWindow (title,
                                    juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                                    settings, false)
{
    // A child of the window itself (the window's own add would put it into the content).
    juce::Component::addChildComponent (notices);
    notices.onAudioSettings = [this] { pluginHolder->showAudioSettingsDialog(); };
    notices.onChange = [this] { noticesChanged(); };
}

juce::BorderSize<int> QuorlStandaloneWindow::getContentComponentBorder()
{
    auto border = juce::StandaloneFilterWindow::getContentComponentBorder();
    border.setTop (border.getTop() + noticeHeight);
    return border;
}

void QuorlStandaloneWindow::noticesChanged()
{
    const auto frame = juce::StandaloneFilterWindow::getContentComponentBorder();
    const auto height = notices.heightFor (getWidth() - frame.getLeftAndRight());
    notices.setVisible (height > 0);
    if (height == noticeHeight)
        return;

    // The content keeps its size; the window takes the bar's height on or off.
    noticeHeight = height;
    if (auto* content = getContentComponent())
        setContentComponentSize (content->getWidth(), content->getHeight());
}

void QuorlStandaloneWindow::resized()
{
    juce::StandaloneFilterWindow::resized();
    const auto frame = juce::StandaloneFilterWindow::getContentComponentBorder();
    notices.setBounds (frame.getLeft(), frame.getTop(), getWidth() - frame.getLeftAndRight(), noticeHeight);

    // A new width wraps the text anew.
    if (notices.heightFor (notices.getWidth()) != noticeHeight)
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<QuorlStandaloneWindow> (this)] {
            if (safe != nullptr)
                safe->noticesChanged();
        });
}
