// quorl_editor_bench: what the open window costs. Opens Quorl's editor in a real top-level window
// (software rendering, e.g. under Xvfb) with its animation running, and reports the process's
// CPU time over wall time at scale 1.0 and 1.3, then the cost of the pieces one timer tick
// repaints. Run it through scripts/bench.sh; never part of the tests.
//
// usage: quorl_editor_bench [seconds per scale, default 10]

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/QuorlAudioProcessorEditor.h"
#include "processor/QuorlAudioProcessor.h"
#include "support/MessageLoop.h"
#include "support/WindowSystemSetup.h"

#include <sys/resource.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace
{
    double processCpuSeconds()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec * 1e-6
               + (double) usage.ru_stime.tv_sec + (double) usage.ru_stime.tv_usec * 1e-6;
    }

    // A borderless top-level window holding the editor, as a host's plug-in window does.
    class Window : public juce::Component
    {
    public:
        explicit Window (juce::Component& content)
        {
            setOpaque (true);
            addAndMakeVisible (content);
            setSize (content.getWidth(), content.getHeight());
            addToDesktop (0);
            setVisible (true);
        }

        ~Window() override { removeAllChildren(); }
    };

    // Moves the output level as music would (a slow swell with a faster flicker) so the mascot
    // swells and its face moves. A host's audio thread publishes it once per block, so a thread
    // of its own writes it here, at about the rate of 800-sample blocks at 48 kHz: nothing of
    // this reaches the message thread, whose cost is what is measured.
    class LevelFeed
    {
    public:
        explicit LevelFeed (QuorlAudioProcessor& p)
            : processor (p), thread ([this] { run(); })
        {
        }

        ~LevelFeed()
        {
            stop = true;
            thread.join();
        }

    private:
        void run()
        {
            while (! stop)
            {
                const double t = juce::Time::getMillisecondCounterHiRes() / 1000.0;
                processor.displayLevel.store ((float) (0.45 + 0.3 * std::sin (t * 1.3) + 0.15 * std::sin (t * 9.0)));
                std::this_thread::sleep_for (std::chrono::milliseconds (16));
            }
        }

        QuorlAudioProcessor& processor;
        std::atomic<bool> stop { false };
        std::thread thread;
    };

    // Runs the message loop for a while, waiting for events as a host's loop does.
    void run (double seconds)
    {
        const double end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
        while (juce::Time::getMillisecondCounterHiRes() < end)
            juce::dispatchNextMessageOnSystemQueue (false);
    }

    double threadCpuMilliseconds()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec * 1e-6;
    }

    // CPU microseconds per call of fn (this thread's CPU time, so other load on the machine
    // does not count), over enough calls to take about a quarter of a second.
    template <typename Fn>
    double microsecondsPer (Fn&& fn)
    {
        for (int i = 0; i < 5; ++i)
            fn();
        int calls = 0;
        const double start = threadCpuMilliseconds();
        double elapsed = 0.0;
        while (elapsed < 250.0)
        {
            fn();
            ++calls;
            elapsed = threadCpuMilliseconds() - start;
        }
        return elapsed * 1000.0 / calls;
    }

    void breakdown (QuorlAudioProcessorEditor& editor, float scale)
    {
        auto& mascot = editor.getMascot();
        const auto mascotArea = editor.getLocalArea (&mascot, mascot.paintedArea());
        const auto wholeMascot = editor.getLocalArea (&mascot, mascot.getLocalBounds());

        // What one tick repaints: the part of the mascot's area it draws in, with the window's
        // backdrop and the panel behind it (the mascot is not opaque).
        juce::Image target (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
        const double tick = microsecondsPer ([&] {
            juce::Graphics g (target);
            g.reduceClipRegion (mascotArea);
            editor.paintEntireComponent (g, true);
        });

        // The same area with the mascot hidden: the backdrop's copy and the panel only.
        mascot.setVisible (false);
        const double behind = microsecondsPer ([&] {
            juce::Graphics g (target);
            g.reduceClipRegion (mascotArea);
            editor.paintEntireComponent (g, true);
        });
        mascot.setVisible (true);

        // The mascot on its own, and with freeze on (two more strokes and the sparkles).
        juce::Image alone (juce::Image::ARGB, wholeMascot.getWidth(), wholeMascot.getHeight(), true);
        auto paintMascot = [&] {
            juce::Graphics g (alone);
            g.addTransform (juce::AffineTransform::scale (scale));
            mascot.paintEntireComponent (g, true);
        };
        const double mascotOnly = microsecondsPer (paintMascot);
        mascot.frozen = true;
        const double mascotFrozen = microsecondsPer (paintMascot);
        mascot.frozen = false;

        // The whole window (what a resize or the first paint costs), and the timer's own work.
        const double whole = microsecondsPer ([&] { editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f); });
        const double timerWork = microsecondsPer ([&] { editor.timerCallback(); });

        std::printf ("  per tick: repaint of the mascot's area %.0f us (behind it: backdrop and panel %.0f us;\n"
                     "            mascot %.0f us, frozen %.0f us); timer callback without painting %.1f us\n"
                     "  whole window: %.0f us\n",
                     tick, behind, mascotOnly, mascotFrozen, timerWork, whole);
    }
}

int main (int argc, char* argv[])
{
    const double seconds = argc > 1 ? std::atof (argv[1]) : 10.0;
    if (! (seconds > 0.0))
    {
        std::fprintf (stderr, "usage: quorl_editor_bench [seconds per scale]\n");
        return 2;
    }
    if (std::getenv ("DISPLAY") == nullptr)
    {
        std::fprintf (stderr, "quorl_editor_bench: needs an X display (run under xvfb-run)\n");
        return 2;
    }

    WindowSystemSetup::prepareDisplay();
    juce::ScopedJuceInitialiser_GUI juce;

    // The editor writes the factory presets into ~/.config on first use: keep that away from
    // the real home folder.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("quorl-editor-bench", "", false);
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    std::printf ("Open editor, animation running, %.0f s per scale (CPU time of the whole process):\n", seconds);
    for (float scale : { 1.0f, 1.3f })
    {
        QuorlAudioProcessor processor;
        processor.uiScale.store (scale);
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        auto& quorlEditor = dynamic_cast<QuorlAudioProcessorEditor&> (*editor);
        {
            Window window (*editor);
            LevelFeed level (processor);
            run (0.5); // first paints and the window's mapping

            const double cpu0 = processCpuSeconds();
            const double wall0 = juce::Time::getMillisecondCounterHiRes();
            run (seconds);
            const double cpu = processCpuSeconds() - cpu0;
            const double wall = (juce::Time::getMillisecondCounterHiRes() - wall0) / 1000.0;

            std::printf ("scale %.1f (%d x %d): %.2f %% of one core (%.3f s CPU over %.2f s)\n", scale,
                         editor->getWidth(), editor->getHeight(), 100.0 * cpu / wall, cpu, wall);
            breakdown (quorlEditor, scale);
        }
        editor.reset();
    }

    home.deleteRecursively();
    return 0;
}
