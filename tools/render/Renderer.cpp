#include "tools/render/Renderer.h"

#include "presets/PresetFiles.h"
#include "processor/ParameterIds.h"
#include "tools/hosting/QuorlHost.h"
#include "tools/render/DemoPhrase.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>

namespace
{
    int fail (const juce::String& message)
    {
        std::cerr << "quorl-render: " << message << std::endl;
        return 1;
    }

    // Where the samples come from: a file reader or the synthesised demo.
    struct Source
    {
        std::unique_ptr<juce::AudioFormatReader> reader;
        juce::AudioBuffer<float> demo;
        double sampleRate = 48000.0;
        int numChannels = 2;
        juce::int64 length = 0;

        void read (juce::AudioBuffer<float>& buffer, juce::int64 position, int numSamples)
        {
            buffer.clear();
            const int available = (int) juce::jmax ((juce::int64) 0, juce::jmin ((juce::int64) numSamples, length - position));
            if (available <= 0)
                return;
            if (reader != nullptr)
                reader->read (&buffer, 0, available, position, true, numChannels > 1);
            else
                for (int ch = 0; ch < numChannels; ++ch)
                    buffer.copyFrom (ch, 0, demo, ch, (int) position, available);
        }
    };

    // Finds and reads the preset asked for; nothing (with a message) when there is none.
    std::optional<PresetFiles::PresetValues> choosePreset (const RenderOptions& options, juce::String& error)
    {
        auto file = options.presetFile;
        if (options.presetName.isNotEmpty())
        {
            // The plug-in writes its factory presets when its window first opens; a render may
            // well come before that, so write them the same way here.
            PresetFiles::installFactoryPresets ([] { return PresetFiles::defaultStateTree(); });
            file = PresetFiles::locate (options.presetName);
            if (! file.existsAsFile())
            {
                error = "unknown preset '" + options.presetName + "': no " + PresetFiles::fileNameFor (options.presetName)
                        + " in " + PresetFiles::factoryFolder().getFullPathName() + " or "
                        + PresetFiles::userFolder().getFullPathName();
                return std::nullopt;
            }
        }

        auto preset = PresetFiles::read (file);
        if (! preset)
            error = "cannot read " + file.getFullPathName() + " as a Quorl preset (missing, not XML, or not a \""
                    + PresetFiles::stateType + "\" file)";
        return preset;
    }

    // Sets the twelve preset parameters (never bypass) as the plug-in does when it loads a
    // preset: each value clamped to its range; the plug-in snaps it to the parameter's step.
    bool applyPreset (juce::AudioProcessor& plugin, const PresetFiles::PresetValues& preset, juce::String& error)
    {
        for (std::size_t i = 0; i < preset.values.size(); ++i)
        {
            if (! preset.values[i])
                continue;

            const auto* id = ParameterIds::presetParameterIds[i];
            auto* param = QuorlHost::findParameter (plugin, id);
            if (param == nullptr)
            {
                error = "the plug-in has no parameter '" + juce::String (id) + "'";
                return false;
            }
            const auto& info = ParameterIds::table[(size_t) ParameterIds::indexOf (id)];
            const float value = juce::jlimit (info.minimum, info.maximum, *preset.values[i]);
            param->setValueNotifyingHost ((value - info.minimum) / (info.maximum - info.minimum));
        }
        return true;
    }

    void showProgress (double fraction)
    {
        const int width = 40;
        const int filled = juce::jlimit (0, width, (int) (fraction * width));
        std::cerr << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), '.') << "] "
                  << juce::roundToInt (fraction * 100.0) << " %" << std::flush;
    }
}

int runRender (const RenderOptions& options)
{
    Source source;

    if (options.input != juce::File())
    {
        if (! options.input.existsAsFile())
            return fail ("input file not found: " + options.input.getFullPathName());

        if (options.input.getLinkedTarget() == options.output.getLinkedTarget())
            return fail ("refusing to overwrite the input file " + options.input.getFullPathName());

        juce::AudioFormatManager formats;
        formats.registerFormat (new juce::WavAudioFormat(), true);
        formats.registerFormat (new juce::AiffAudioFormat(), false);
        source.reader.reset (formats.createReaderFor (options.input));
        if (source.reader == nullptr)
            return fail ("cannot read " + options.input.getFullPathName() + " as a WAV or AIFF file");

        source.sampleRate = source.reader->sampleRate;
        source.length = source.reader->lengthInSamples;
        if (source.reader->numChannels > 2)
            std::cerr << "quorl-render: the input has " << (int) source.reader->numChannels
                      << " channels; rendering the first two" << std::endl;
        source.numChannels = juce::jmin (2, (int) source.reader->numChannels);
        if (source.numChannels < 1 || ! (source.sampleRate >= 1000.0))
            return fail ("the input file has no usable audio: " + options.input.getFullPathName());
    }
    else
    {
        source.sampleRate = options.demoRate;
        source.demo = makeDemoPhrase (source.sampleRate);
        source.length = source.demo.getNumSamples();
    }

    if (! options.output.getParentDirectory().isDirectory())
        return fail ("the output folder does not exist: " + options.output.getParentDirectory().getFullPathName());

    juce::String error;
    std::optional<PresetFiles::PresetValues> preset;
    if (options.presetName.isNotEmpty() || options.presetFile != juce::File())
    {
        preset = choosePreset (options, error);
        if (! preset)
            return fail (error);
    }

    const auto bundle = options.plugin != juce::File() ? options.plugin : QuorlHost::defaultBundle();
    auto plugin = QuorlHost::load (bundle, source.sampleRate, options.blockSize, error);
    if (plugin == nullptr)
        return fail ("cannot load the plug-in: " + error);

    const auto layout = source.numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (layout);
    buses.outputBuses.add (layout);
    if (! plugin->setBusesLayout (buses))
        return fail ("the plug-in refused a " + juce::String (source.numChannels) + "-channel layout");

    if (preset && ! applyPreset (*plugin, *preset, error))
        return fail (error);

    for (const auto& [id, value] : options.settings)
        if (! QuorlHost::setParameter (*plugin, id, value, error))
            return fail (error);

    const int block = options.blockSize;
    plugin->prepareToPlay (source.sampleRate, block);
    {
        // Deliver the parameter values (a host sends them with a process call), then prepare
        // afresh so the mix and gain start settled instead of ramping from their defaults.
        juce::AudioBuffer<float> empty (source.numChannels, 0);
        juce::MidiBuffer midi;
        plugin->processBlock (empty, midi);
        plugin->releaseResources();
        plugin->prepareToPlay (source.sampleRate, block);
    }

    const auto tail = (juce::int64) std::ceil (plugin->getTailLengthSeconds() * source.sampleRate);
    const juce::int64 total = source.length + tail;

    juce::TemporaryFile temp (options.output);
    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (temp.getFile());
        if (! static_cast<juce::FileOutputStream*> (stream.get())->openedOk())
            return fail ("cannot write " + temp.getFile().getFullPathName());
        writer.reset (juce::WavAudioFormat().createWriterFor (stream.get(), source.sampleRate,
                                                                (unsigned int) source.numChannels, 24, {}, 0));
        if (writer == nullptr)
            return fail ("cannot create a 24-bit WAV writer at " + juce::String (source.sampleRate) + " Hz");
        stream.release();
    }

    juce::AudioBuffer<float> buffer (source.numChannels, block);
    juce::MidiBuffer midi;
    const bool showBar = ! options.quiet && total > (juce::int64) (30.0 * source.sampleRate);
    double processSeconds = 0;
    int lastPercent = -1;

    for (juce::int64 pos = 0; pos < total; pos += block)
    {
        const int n = (int) juce::jmin ((juce::int64) block, total - pos);
        buffer.setSize (source.numChannels, n, false, false, true);
        source.read (buffer, pos, n);

        const auto started = juce::Time::getMillisecondCounterHiRes();
        plugin->processBlock (buffer, midi);
        processSeconds += (juce::Time::getMillisecondCounterHiRes() - started) * 0.001;

        if (! writer->writeFromAudioSampleBuffer (buffer, 0, n))
            return fail ("writing " + options.output.getFullPathName() + " failed");

        const int percent = (int) (100 * (pos + n) / total);
        if (showBar && percent != lastPercent)
        {
            showProgress ((double) (pos + n) / (double) total);
            lastPercent = percent;
        }
    }
    if (showBar)
        std::cerr << std::endl;

    plugin->releaseResources();
    writer.reset();

    if (! temp.overwriteTargetFileWithTemporary())
        return fail ("cannot move the finished render to " + options.output.getFullPathName());

    if (! options.quiet)
    {
        const double audioSeconds = (double) total / source.sampleRate;
        std::cout << "Rendered " << juce::String (audioSeconds, 2) << " s of audio ("
                  << source.numChannels << " ch, " << juce::String (source.sampleRate, 0) << " Hz, 24-bit) to "
                  << options.output.getFullPathName() << " at "
                  << juce::String (audioSeconds / juce::jmax (1.0e-9, processSeconds), 1)
                  << "x real time (seconds of audio per second of processing)" << std::endl;
    }
    return 0;
}
