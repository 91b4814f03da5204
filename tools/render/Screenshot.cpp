#include "tools/render/Screenshot.h"

#include "support/MessageLoop.h"
#include "tools/hosting/QuorlHost.h"
#include "tools/render/FileSafety.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <iostream>

namespace
{
    int fail (const juce::String& message)
    {
        std::cerr << "quorl-render: " << message << "\n";
        return 1;
    }

    // Runs the message loop (and with it the plug-in's timers and painting) for a while.
    void pump (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
        while (juce::Time::getMillisecondCounter() < end)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (2);
    }

    // A borderless top-level window that owns the editor and always has its size, the way a
    // host's plug-in window follows the plug-in. Closing hides it and lets the messages that
    // causes run before the editor is deleted: the framework's X11 embedding answers configure
    // events with messages holding a plain pointer to itself, and one still queued when the
    // editor goes would run on freed memory.
    class Holder : public juce::Component, private juce::ComponentListener
    {
    public:
        explicit Holder (std::unique_ptr<juce::AudioProcessorEditor> editorToHold) : editor (std::move (editorToHold))
        {
            setOpaque (true);
            addAndMakeVisible (*editor);
            editor->addComponentListener (this);
            setSize (editor->getWidth(), editor->getHeight());
            setTopLeftPosition (0, 0);
            addToDesktop (0);
            setVisible (true);
        }

        ~Holder() override
        {
            setVisible (false);
            pump (40);
            editor->removeComponentListener (this);
            editor.reset();
        }

        juce::AudioProcessorEditor& getEditor() { return *editor; }

        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    private:
        void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
        {
            if (wasResized)
                setSize (editor->getWidth(), editor->getHeight());
        }

        std::unique_ptr<juce::AudioProcessorEditor> editor;
    };

    // What the X server shows in a window, its child windows (the plug-in's own) included.
    juce::Image grabWindow (juce::Component& window, juce::String& error)
    {
        auto* peer = window.getPeer();
        if (peer == nullptr)
        {
            error = "the window has no native peer";
            return {};
        }

        Display* display = XOpenDisplay (nullptr);
        if (display == nullptr)
        {
            error = "cannot connect to the X display";
            return {};
        }

        const auto handle = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
        XWindowAttributes attributes {};
        juce::Image result;
        if (XGetWindowAttributes (display, handle, &attributes) != 0)
        {
            if (XImage* image = XGetImage (display, handle, 0, 0, (unsigned) attributes.width,
                                           (unsigned) attributes.height, AllPlanes, ZPixmap))
            {
                auto shiftOf = [] (unsigned long mask) {
                    int shift = 0;
                    while (mask != 0 && (mask & 1) == 0) { mask >>= 1; ++shift; }
                    return shift;
                };
                const int rs = shiftOf (image->red_mask), gs = shiftOf (image->green_mask), bs = shiftOf (image->blue_mask);

                result = juce::Image (juce::Image::RGB, attributes.width, attributes.height, false);
                juce::Image::BitmapData out (result, juce::Image::BitmapData::writeOnly);
                for (int y = 0; y < attributes.height; ++y)
                    for (int x = 0; x < attributes.width; ++x)
                    {
                        const auto p = XGetPixel (image, x, y);
                        out.setPixelColour (x, y, juce::Colour ((juce::uint8) ((p & image->red_mask) >> rs),
                                                                (juce::uint8) ((p & image->green_mask) >> gs),
                                                                (juce::uint8) ((p & image->blue_mask) >> bs)));
                    }
                XDestroyImage (image);
            }
            else
            {
                error = "the X server returned no image of the window";
            }
        }
        else
        {
            error = "the window is unknown to the X server";
        }

        XCloseDisplay (display);
        return result;
    }
}

int runScreenshot (const RenderOptions& options)
{
    FileSafety::catchInterruptions();

    const auto bundle = options.plugin != juce::File() ? options.plugin : QuorlHost::defaultBundle();
    juce::String error;
    FileSafety::ReplacingOutput output (options.output, { { FileSafety::identityOf (bundle),
                                                            "the plug-in bundle " + bundle.getFullPathName(), true } });
    if (! output.check (error))
        return fail (error);

    auto plugin = QuorlHost::load (bundle, 48000.0, 512, error);
    if (plugin == nullptr)
        return fail (error);

    for (const auto& [id, value] : options.settings)
        if (! QuorlHost::setParameter (*plugin, id, value, error))
            return fail (error);

    // One empty block hands the settings to the processor side as well.
    plugin->prepareToPlay (48000.0, 512);
    {
        juce::AudioBuffer<float> empty (plugin->getTotalNumInputChannels(), 0);
        juce::MidiBuffer midi;
        plugin->processBlock (empty, midi);
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    if (editor == nullptr)
        return fail ("the plug-in did not create its window");

    juce::Image image;
    {
        Holder window (std::move (editor));
        pump (300);

        // The host asks for the size of the requested scale; the plug-in keeps its ratio.
        window.getEditor().setSize (juce::roundToInt (558.0f * options.scale), juce::roundToInt (502.0f * options.scale));
        // Long enough for the window's timer to run a few dozen ticks and everything to paint.
        pump (1200);
        image = grabWindow (window, error);
    }
    pump (50);
    plugin->releaseResources();

    if (! image.isValid())
        return fail ("could not read the window back: " + error);

    if (FileSafety::interruption() != 0)
        return fail ("interrupted; " + options.output.getFullPathName() + " was not written");

    // Written beside the target first, so a failed write never leaves half a file in its place.
    {
        auto stream = output.create (error);
        if (stream == nullptr)
            return fail (error);
        if (! juce::PNGImageFormat().writeImageToStream (image, *stream))
            return fail ("cannot write " + options.output.getFullPathName());
    }
    if (! output.commit (error))
        return fail (error);

    if (! options.quiet)
        std::cout << options.output.getFullPathName() << ": " << image.getWidth() << " x " << image.getHeight() << "\n";
    return 0;
}
