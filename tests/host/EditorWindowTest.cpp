// Quorl's window as a host shows it: the built Quorl.vst3 opens its editor in a real top-level
// window on the X display, is resized by the host, closed and reopened while audio runs on
// another thread, and comes back at the size it was left at.

#include <gtest/gtest.h>

#include "tools/hosting/QuorlHost.h"
#include "tests/support/TemporaryHome.h"
#include "tests/support/WindowSize.h"
#include "support/WindowSystemSetup.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace
{
    const bool displayPrepared = [] {
        WindowSystemSetup::prepareDisplay();
        return true;
    }();

    using TestSupport::TemporaryHome;

    void pump (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
        while (juce::Time::getMillisecondCounter() < end)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (2);
    }

    // Streams noise through the plug-in on a thread of its own, as a host's audio thread does.
    class AudioThread
    {
    public:
        explicit AudioThread (juce::AudioProcessor& p) : plugin (p)
        {
            thread = std::thread ([this] {
                juce::AudioBuffer<float> buffer (2, 512);
                juce::MidiBuffer midi;
                juce::Random random (7);
                while (! stop.load())
                {
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < 512; ++i)
                            buffer.setSample (ch, i, random.nextFloat() * 0.2f - 0.1f);
                    plugin.processBlock (buffer, midi);
                    blocks.fetch_add (1);
                    std::this_thread::sleep_for (std::chrono::milliseconds (2));
                }
            });
        }

        ~AudioThread()
        {
            stop.store (true);
            thread.join();
        }

        std::atomic<int> blocks { 0 };

    private:
        juce::AudioProcessor& plugin;
        std::atomic<bool> stop { false };
        std::thread thread;
    };

    // The host's window: a document window that owns the plug-in's view and follows its size.
    // Closing hides the window and lets the messages that causes run before the view is
    // deleted: the framework's X11 embedding answers the plug-in window's configure events with
    // messages that hold a plain pointer to the embedding, and one still queued when the view
    // is deleted would run on freed memory.
    class HostWindow : public juce::DocumentWindow
    {
    public:
        explicit HostWindow (juce::AudioProcessorEditor* editor)
            : juce::DocumentWindow ("Quorl", juce::Colours::black, juce::DocumentWindow::closeButton, true)
        {
            setUsingNativeTitleBar (false);
            setContentOwned (editor, true);
            setTopLeftPosition (20, 20);
            setVisible (true);
        }

        ~HostWindow() override
        {
            setVisible (false);
            pump (40);
            clearContentComponent();
        }

        void closeButtonPressed() override {}
    };

    // The window reopens at the width it was left at; the height is recomputed from the scale
    // that width gives, so it may differ by the rounding of one pixel.
    void expectSameSize (juce::Rectangle<int> actual, juce::Rectangle<int> expected)
    {
        EXPECT_EQ (actual.getWidth(), expected.getWidth());
        EXPECT_NEAR (actual.getHeight(), expected.getHeight(), 1);
    }
}

TEST (EditorWindow, OpensResizesAndClosesRepeatedlyWhileAudioRunsAndKeepsItsSize)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    TemporaryHome home;

    juce::String error;
    auto plugin = QuorlHost::load (QuorlHost::builtBundle(), 48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;
    plugin->prepareToPlay (48000.0, 512);

    // Sizes a host might ask for: too big, too small, off-ratio, ordinary.
    const juce::Rectangle<int> requests[] = { { 0, 0, 1000, 900 }, { 0, 0, 200, 150 }, { 0, 0, 640, 400 },
                                              { 0, 0, 446, 401 },  { 0, 0, 725, 653 }, { 0, 0, 600, 700 } };
    juce::Rectangle<int> expected (0, 0, 558, 502);
    juce::MemoryBlock state;
    {
        AudioThread audio (*plugin);

        for (int round = 0; round < 12; ++round)
        {
            SCOPED_TRACE ("round " + juce::String (round));
            auto* editor = plugin->createEditorIfNeeded();
            ASSERT_NE (editor, nullptr);
            {
                HostWindow window (editor);
                pump (120);
                ASSERT_TRUE (window.isOnDesktop());
                expectSameSize (editor->getLocalBounds(), expected);

                // The host resizes the view; the plug-in keeps it within its limits and ratio.
                const auto request = requests[round % (int) std::size (requests)];
                editor->setSize (request.getWidth(), request.getHeight());
                pump (80);
                TestSupport::expectWithinWindowLimits (editor->getLocalBounds());
                expected = editor->getLocalBounds();
            }
            pump (30);
        }

        EXPECT_GT (audio.blocks.load(), 100);
        plugin->getStateInformation (state);
    }

    // The host state carries the scale: a new instance restored from it opens at the same size.
    auto restored = QuorlHost::load (QuorlHost::builtBundle(), 48000.0, 512, error);
    ASSERT_NE (restored, nullptr) << error;
    restored->setStateInformation (state.getData(), (int) state.getSize());
    auto* editor = restored->createEditorIfNeeded();
    ASSERT_NE (editor, nullptr);
    {
        HostWindow window (editor);
        pump (120);
        expectSameSize (editor->getLocalBounds(), expected);
    }
    pump (30);
}

TEST (EditorWindow, RenderToolSavesWhatTheWindowShows)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    TemporaryHome home;
    const auto picture = home.folder.getChildFile ("window.png");

    juce::ChildProcess tool;
    ASSERT_TRUE (tool.start (juce::StringArray { QUORL_RENDER_TOOL, "--screenshot", picture.getFullPathName(),
                                                 "--scale", "0.6", "--set", "bypass=1" }));
    const auto output = tool.readAllProcessOutput();
    ASSERT_TRUE (tool.waitForProcessToFinish (30000));
    ASSERT_EQ (tool.getExitCode(), 0u) << output;

    auto image = juce::ImageFileFormat::loadFrom (picture);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 335);
    EXPECT_NEAR (image.getHeight(), 301, 1);

    // The window's own backdrop at the top, and the amber bypass switch in the footer.
    const auto top = image.getPixelAt (2, 0);
    EXPECT_NEAR (top.getRed(), 0x1a, 6);
    EXPECT_NEAR (top.getGreen(), 0x17, 6);
    EXPECT_NEAR (top.getBlue(), 0x22, 6);
    const auto amber = image.getPixelAt ((int) (450 * 0.6), (int) (444 * 0.6));
    EXPECT_GT (amber.getRed(), 200);
    EXPECT_GT (amber.getGreen(), 180);
    EXPECT_LT (amber.getBlue(), 120);

    // Errors are reported, and an existing file is left as it was.
    juce::ChildProcess bad;
    ASSERT_TRUE (bad.start (juce::StringArray { QUORL_RENDER_TOOL, "--screenshot", picture.getFullPathName(),
                                                "--scale", "2" }));
    const auto message = bad.readAllProcessOutput();
    ASSERT_TRUE (bad.waitForProcessToFinish (30000));
    EXPECT_NE (bad.getExitCode(), 0u);
    EXPECT_TRUE (message.contains ("--scale")) << message;
    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (picture).isValid());
}
