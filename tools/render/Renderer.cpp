#include "tools/render/Renderer.h"

#include "presets/PresetFiles.h"
#include "processor/ParameterIds.h"
#include "tools/hosting/QuorlHost.h"
#include "tools/render/AudioHeader.h"
#include "tools/render/DemoPhrase.h"
#include "tools/render/FileSafety.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <csignal>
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
        FileSafety::DescriptorInputStream* stream = nullptr; // owned by the reader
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

    // Input files larger than this are refused (about 12 hours of stereo 24-bit audio at 48 kHz).
    constexpr juce::int64 maxInputBytes = (juce::int64) 8 << 30;

    // Opens an audio file on a checked handle, reads and checks its header, and hands the
    // framework's reader that same handle. Nothing with a message when it cannot be rendered.
    bool openInput (const juce::File& file, FileSafety::InputFile& handle, Source& source, juce::String& error)
    {
        if (! handle.open (file, maxInputBytes, error))
            return false;

        const auto path = file.getFullPathName();
        juce::String problem;
        FileSafety::DescriptorInputStream headerStream (handle.descriptor(), handle.size());
        const auto header = AudioHeader::read (headerStream, handle.size(), problem);
        if (! header)
        {
            error = "cannot render " + path + ": " + problem;
            return false;
        }

        source.stream = new FileSafety::DescriptorInputStream (handle.descriptor(), handle.size());
        if (header->container == AudioHeader::Container::wav)
            source.reader.reset (juce::WavAudioFormat().createReaderFor (source.stream, true));
        else
            source.reader.reset (juce::AiffAudioFormat().createReaderFor (source.stream, true));

        if (source.reader == nullptr || (int) source.reader->numChannels != header->numChannels
            || (int) source.reader->bitsPerSample != header->bitsPerSample
            || ! (source.reader->sampleRate >= AudioHeader::minimumRate && source.reader->sampleRate <= AudioHeader::maximumRate))
        {
            error = "cannot read " + path + " as a " + header->describe() + " file";
            return false;
        }

        source.sampleRate = source.reader->sampleRate;
        source.length = juce::jlimit ((juce::int64) 0, header->availableFrames, source.reader->lengthInSamples);
        if (header->claimedFrames > header->availableFrames)
            std::cerr << "quorl-render: warning: the header of " << path << " promises " << header->claimedFrames
                      << " frames, but the file holds only " << header->availableFrames << " ("
                      << juce::String ((double) header->availableFrames / source.sampleRate, 2)
                      << " s); rendering those" << std::endl;
        source.stream->clearShortRead();

        if (header->numChannels > 2)
            std::cerr << "quorl-render: the input has " << header->numChannels << " channels; rendering the first two" << std::endl;
        source.numChannels = juce::jmin (2, header->numChannels);
        return true;
    }

    const char* signalName (int signalNumber)
    {
        switch (signalNumber)
        {
            case SIGINT:  return "SIGINT";
            case SIGTERM: return "SIGTERM";
            case SIGHUP:  return "SIGHUP";
            default:      return "a signal";
        }
    }

    int interrupted (FileSafety::ReplacingOutput& output)
    {
        output.discard();
        const int signalNumber = FileSafety::interruption();
        std::cerr << std::endl;
        fail (juce::String ("interrupted by ") + signalName (signalNumber) + "; " + output.getTarget().getFullPathName()
              + " was not written");
        return 128 + signalNumber;
    }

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

        // Checked on an open handle first, so that a FIFO or a device named as the preset fails
        // at once with the reason instead of blocking or reading without end.
        {
            FileSafety::InputFile handle;
            juce::String problem;
            if (! handle.open (file, PresetFiles::maxPresetFileBytes, problem))
            {
                error = "cannot read the preset: " + problem;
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

    void showProgress (double fraction, double tailSeconds)
    {
        const int width = 40;
        const int filled = juce::jlimit (0, width, (int) (fraction * width));
        std::cerr << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), '.') << "] "
                  << juce::roundToInt (fraction * 100.0) << " %";
        if (tailSeconds > 0)
            std::cerr << "  tail " << (int) tailSeconds << " s";
        std::cerr << std::flush;
    }

    // The tail ends once every channel has stayed below this (-100 dBFS) for half a second.
    constexpr float silenceFloor = 1.0e-5f;
    constexpr double silenceSeconds = 0.5;
}

int runRender (const RenderOptions& options)
{
    FileSafety::catchInterruptions();

    FileSafety::InputFile inputHandle; // outlives the reader that reads through it
    Source source;
    std::vector<FileSafety::Protected> keep;
    juce::String error;

    if (options.input != juce::File())
    {
        if (! openInput (options.input, inputHandle, source, error))
            return fail (error);
        keep.push_back ({ inputHandle.identity(), "the input file", false });
    }
    else
    {
        source.sampleRate = options.demoRate;
        source.demo = makeDemoPhrase (source.sampleRate);
        source.length = source.demo.getNumSamples();
    }

    std::optional<PresetFiles::PresetValues> preset;
    if (options.presetName.isNotEmpty() || options.presetFile != juce::File())
    {
        preset = choosePreset (options, error);
        if (! preset)
            return fail (error);
        const auto presetFile = options.presetName.isNotEmpty() ? PresetFiles::locate (options.presetName) : options.presetFile;
        keep.push_back ({ FileSafety::identityOf (presetFile), "the preset file", false });
    }

    const auto bundle = options.plugin != juce::File() ? options.plugin : QuorlHost::defaultBundle();
    keep.push_back ({ FileSafety::identityOf (bundle), "the plug-in bundle " + bundle.getFullPathName(), true });

    FileSafety::ReplacingOutput output (options.output, keep);
    if (! output.check (error))
        return fail (error);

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

    if (FileSafety::interruption() != 0)
        return interrupted (output);

    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        auto stream = output.create (error);
        if (stream == nullptr)
            return fail (error);
        writer.reset (juce::WavAudioFormat().createWriterFor (stream.get(), source.sampleRate,
                                                                (unsigned int) source.numChannels, 24, {}, 0));
        if (writer == nullptr)
            return fail ("cannot create a 24-bit WAV writer at " + juce::String (source.sampleRate) + " Hz");
        stream.release();
    }

    // The render runs through the input, then on through silence until the output has been
    // quiet for half a second or the tail has reached its cap. The plug-in's own tail length is
    // not used: how long a tail sounds depends on the settings, and freeze holds it for ever.
    const auto quietNeeded = (juce::int64) std::ceil (silenceSeconds * source.sampleRate);
    const auto tailCap = (juce::int64) std::llround (options.tailMax * source.sampleRate);
    const juce::int64 maxTotal = source.length + tailCap;

    juce::AudioBuffer<float> buffer (source.numChannels, block);
    juce::MidiBuffer midi;
    const bool showBar = ! options.quiet && source.length > (juce::int64) (30.0 * source.sampleRate);
    double processSeconds = 0;
    int lastShown = -1;
    juce::int64 quietRun = 0;
    juce::int64 total = 0;
    bool quietAtEnd = false;

    for (juce::int64 pos = 0; pos < maxTotal; pos += block)
    {
        if (FileSafety::interruption() != 0)
        {
            writer.reset();
            return interrupted (output);
        }

        const int n = (int) juce::jmin ((juce::int64) block, maxTotal - pos);
        buffer.setSize (source.numChannels, n, false, false, true);
        source.read (buffer, pos, n);

        const auto started = juce::Time::getMillisecondCounterHiRes();
        plugin->processBlock (buffer, midi);
        processSeconds += (juce::Time::getMillisecondCounterHiRes() - started) * 0.001;

        // Where the output may end in this block: after the input, at the sample that completes
        // half a second below the floor.
        int keepSamples = n;
        for (int i = 0; i < n; ++i)
        {
            bool quiet = true;
            for (int ch = 0; ch < source.numChannels; ++ch)
                quiet = quiet && std::abs (buffer.getSample (ch, i)) < silenceFloor;
            quietRun = quiet ? quietRun + 1 : 0;

            if (pos + i + 1 >= source.length && quietRun >= quietNeeded)
            {
                keepSamples = i + 1;
                quietAtEnd = true;
                break;
            }
        }

        if (! writer->writeFromAudioSampleBuffer (buffer, 0, keepSamples))
            return fail ("writing " + options.output.getFullPathName() + " failed");
        total = pos + keepSamples;

        if (showBar)
        {
            const double tailSeconds = (double) juce::jmax ((juce::int64) 0, total - source.length) / source.sampleRate;
            const int shown = total <= source.length ? (int) (100 * total / source.length) : 100 + (int) tailSeconds;
            if (shown != lastShown)
            {
                showProgress ((double) juce::jmin (total, source.length) / (double) source.length, tailSeconds);
                lastShown = shown;
            }
        }

        if (quietAtEnd && total >= source.length)
            break;
    }
    if (showBar)
        std::cerr << std::endl;

    plugin->releaseResources();
    writer.reset();

    if (source.stream != nullptr && source.stream->ranShort())
        std::cerr << "quorl-render: warning: " << options.input.getFullPathName()
                  << " ended before its header said; the missing part was rendered as silence" << std::endl;

    const double tailSeconds = (double) (total - source.length) / source.sampleRate;
    if (! quietAtEnd && tailCap > 0)
        std::cerr << "quorl-render: the tail reached the --tail-max limit of " << juce::String (options.tailMax, 1)
                  << " s while still sounding; the output ends there" << std::endl;

    if (FileSafety::interruption() != 0)
        return interrupted (output);

    if (! output.commit (error))
        return fail (error);

    if (! options.quiet)
    {
        const double audioSeconds = (double) total / source.sampleRate;
        std::cout << "Rendered " << juce::String (audioSeconds, 2) << " s of audio ("
                  << source.numChannels << " ch, " << juce::String (source.sampleRate, 0) << " Hz, 24-bit; tail "
                  << juce::String (tailSeconds, 1) << " s) to "
                  << options.output.getFullPathName() << " at "
                  << juce::String (audioSeconds / juce::jmax (1.0e-9, processSeconds), 1)
                  << "x real time (seconds of audio per second of processing)" << std::endl;
    }
    return 0;
}
