#include "tools/render/Renderer.h"

#include "params/ParameterTable.h"
#include "params/StateKeys.h"
#include "presets/PresetFiles.h"
#include "tools/hosting/QuorlHost.h"
#include "tools/render/AudioHeader.h"
#include "tools/render/DemoPhrase.h"
#include "tools/render/FileSafety.h"
#include "tools/render/OutputFormat.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <limits>
#include <map>
#include <sys/stat.h>
#include <vector>

namespace
{
    int fail (const juce::String& message)
    {
        std::cerr << "quorl-render: " << message << std::endl;
        return 1;
    }

    // Where the samples come from: a file reader or the synthesised demo. A reader decodes only
    // what each block asks for, so a file of any length renders in constant memory.
    struct Source
    {
        std::unique_ptr<juce::AudioFormatReader> reader;
        FileSafety::DescriptorInputStream* stream = nullptr; // owned by the reader
        bool compressed = false;                             // FLAC or Ogg Vorbis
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

        std::unique_ptr<juce::AudioFormat> format;
        switch (header->container)
        {
            case AudioHeader::Container::wav:       format = std::make_unique<juce::WavAudioFormat>(); break;
            case AudioHeader::Container::aiff:      format = std::make_unique<juce::AiffAudioFormat>(); break;
            case AudioHeader::Container::flac:      format = std::make_unique<juce::FlacAudioFormat>(); break;
            case AudioHeader::Container::oggVorbis: format = std::make_unique<juce::OggVorbisAudioFormat>(); break;
        }
        source.stream = new FileSafety::DescriptorInputStream (handle.descriptor(), handle.size());
        source.reader.reset (format->createReaderFor (source.stream, true));
        source.compressed = header->isCompressed();
        if (source.reader == nullptr)
            source.stream = nullptr; // deleted by the format that refused it

        if (source.reader == nullptr || (int) source.reader->numChannels != header->numChannels
            || (! source.compressed && (int) source.reader->bitsPerSample != header->bitsPerSample)
            || (source.compressed && source.reader->sampleRate != header->sampleRate)
            || ! (source.reader->sampleRate >= AudioHeader::minimumRate && source.reader->sampleRate <= AudioHeader::maximumRate))
        {
            error = "cannot read " + path + " as a " + header->describe() + " file";
            return false;
        }

        source.sampleRate = source.reader->sampleRate;
        if (source.compressed)
        {
            // The decoder's count (from the end of the stream for Vorbis; a scan for a FLAC file
            // that does not give it), bounded by what a file of this size can hold.
            const auto frames = source.reader->lengthInSamples;
            if (frames < 0 || frames > handle.size() * AudioHeader::maximumFramesPerByte)
            {
                error = "cannot render " + path + ": the " + header->describe() + " stream claims " + juce::String (frames)
                        + " frames, more than a file of " + juce::String (handle.size()) + " bytes can hold";
                return false;
            }
            source.length = frames;
        }
        else
        {
            source.length = juce::jlimit ((juce::int64) 0, header->availableFrames, source.reader->lengthInSamples);
            if (header->claimedFrames > header->availableFrames)
                std::cerr << "quorl-render: warning: the header of " << path << " promises " << header->claimedFrames
                          << " frames, but the file holds only " << header->availableFrames << " ("
                          << juce::String ((double) header->availableFrames / source.sampleRate, 2)
                          << " s); rendering those" << std::endl;
        }
        source.stream->clearShortRead();

        if (header->numChannels > 2)
            std::cerr << "quorl-render: " << path << " has " << header->numChannels << " channels; rendering the first two" << std::endl;
        source.numChannels = juce::jmin (2, header->numChannels);
        return true;
    }

    // Removes what was being written and says which signal stopped the tool (and why it came,
    // when known); the exit code is 128 + the signal, as a shell reports a process it ended.
    int interrupted (FileSafety::ReplacingOutput& output)
    {
        output.discard();
        const int signalNumber = FileSafety::interruption();
        const auto cause = FileSafety::signalCause (signalNumber);
        std::cerr << std::endl;
        fail ("interrupted by " + FileSafety::signalName (signalNumber) + (cause.isNotEmpty() ? " (" + cause + ")" : juce::String())
              + "; " + FileSafety::describePath (output.getTarget()) + " was not written");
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
                error = "unknown preset '" + FileSafety::describePath (options.presetName) + "': no "
                        + FileSafety::describePath (PresetFiles::fileNameFor (options.presetName)) + " in "
                        + FileSafety::describePath (PresetFiles::factoryFolder()) + " or "
                        + FileSafety::describePath (PresetFiles::userFolder());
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
            error = "cannot read " + FileSafety::describePath (file) + " as a Quorl preset (missing, not XML, or not a \""
                    + StateKeys::stateType + "\" file)";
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

    // Between two files of a batch the plug-in runs on silence, unfrozen, until its output has
    // stayed below the floor for longer than its two-second grain capture, so that nothing of
    // one file (tail, captured grains, a frozen cloud) sounds in the next. Preparing it again is
    // not enough: at an unchanged rate a plug-in may keep its state, as a host expects when it
    // merely restarts playback.
    constexpr double clearQuietSeconds = 2.5;
    constexpr double clearMaxSeconds = 600.0;

    bool isQuiet (const juce::AudioBuffer<float>& buffer, int i)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            if (std::abs (buffer.getSample (ch, i)) >= silenceFloor)
                return false;
        return true;
    }

    // What one render produced.
    struct Rendered
    {
        juce::int64 total = 0;     // frames written
        double tailSeconds = 0;
        double processSeconds = 0; // time spent in the plug-in
        bool cutAtCap = false;     // the tail was still sounding at --tail-max
    };

    // The plug-in, loaded once with the preset and the --set values applied, and prepared for
    // one file after another.
    // Hands float blocks to a writer through scratch space sized once. The framework's
    // writeFromFloatArrays allocates two buffers on every call, which a long render repeats tens
    // of thousands of times; this converts as it does (full-scale 32-bit integers, rounded,
    // held at +-1) into its own buffer instead.
    class BlockWriter
    {
    public:
        BlockWriter (juce::AudioFormatWriter& w, int numChannels, int maxSamples)
            : writer (w), channels (numChannels), capacity (maxSamples),
              scratch ((size_t) numChannels * (size_t) maxSamples), pointers ((size_t) numChannels + 1, nullptr)
        {
        }

        bool write (const juce::AudioBuffer<float>& buffer, int numSamples)
        {
            if (numSamples <= 0)
                return true;
            jassert (numSamples <= capacity && buffer.getNumChannels() >= channels);

            for (int ch = 0; ch < channels; ++ch)
            {
                const float* source = buffer.getReadPointer (ch);
                if (writer.isFloatingPoint())
                {
                    pointers[(size_t) ch] = reinterpret_cast<const int*> (source);
                    continue;
                }
                int* dest = scratch.data() + (size_t) ch * (size_t) capacity;
                for (int i = 0; i < numSamples; ++i)
                {
                    const double sample = source[i];
                    dest[i] = sample <= -1.0 ? std::numeric_limits<int>::min()
                            : sample >= 1.0  ? std::numeric_limits<int>::max()
                                             : juce::roundToInt (std::numeric_limits<int>::max() * sample);
                }
                pointers[(size_t) ch] = dest;
            }
            return writer.write (pointers.data(), numSamples);
        }

    private:
        juce::AudioFormatWriter& writer;
        int channels, capacity;
        std::vector<int> scratch;
        std::vector<const int*> pointers;   // one per channel and a final null, as writers expect
    };

    class Session
    {
    public:
        explicit Session (const RenderOptions& o) : options (o) {}

        ~Session()
        {
            if (plugin != nullptr && prepared)
                plugin->releaseResources();
        }

        bool start (const juce::File& bundle, const std::optional<PresetFiles::PresetValues>& preset, juce::String& error)
        {
            plugin = QuorlHost::load (bundle, 48000.0, options.blockSize, error);
            if (plugin == nullptr)
            {
                error = "cannot load the plug-in: " + error;
                return false;
            }
            if (preset && ! applyPreset (*plugin, *preset, error))
                return false;
            for (const auto& [id, value] : options.settings)
                if (! QuorlHost::setParameter (*plugin, id, value, error))
                    return false;
            return true;
        }

        bool prepareFor (double rate, int numChannels, juce::String& error)
        {
            if (prepared)
                plugin->releaseResources();
            prepared = false;

            const auto layout = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
            juce::AudioProcessor::BusesLayout buses;
            buses.inputBuses.add (layout);
            buses.outputBuses.add (layout);
            if (! plugin->setBusesLayout (buses))
            {
                error = "the plug-in refused a " + juce::String (numChannels) + "-channel layout";
                return false;
            }

            plugin->prepareToPlay (rate, options.blockSize);
            {
                // Deliver the parameter values (a host sends them with a process call), then
                // prepare afresh so the mix and gain start settled instead of ramping.
                juce::AudioBuffer<float> empty (numChannels, 0);
                juce::MidiBuffer midi;
                plugin->processBlock (empty, midi);
                plugin->releaseResources();
                plugin->prepareToPlay (rate, options.blockSize);
            }
            prepared = true;
            sampleRate = rate;
            channels = numChannels;
            return true;
        }

        // Runs the prepared plug-in on silence until nothing of what it last rendered remains.
        void clear()
        {
            if (! prepared)
                return;

            juce::String ignored;
            const float frozen = QuorlHost::getParameter (*plugin, ParameterIds::freeze);
            if (frozen != 0.0f)
                QuorlHost::setParameter (*plugin, ParameterIds::freeze, 0.0f, ignored);

            juce::AudioBuffer<float> buffer (channels, options.blockSize);
            juce::MidiBuffer midi;
            const auto quietNeeded = (juce::int64) std::ceil (clearQuietSeconds * sampleRate);
            const auto limit = (juce::int64) (clearMaxSeconds * sampleRate);
            juce::int64 quietRun = 0, done = 0;
            while (quietRun < quietNeeded && done < limit && FileSafety::interruption() == 0)
            {
                buffer.clear();
                plugin->processBlock (buffer, midi);
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    quietRun = isQuiet (buffer, i) ? quietRun + 1 : 0;
                done += buffer.getNumSamples();
            }
            if (quietRun < quietNeeded && FileSafety::interruption() == 0)
                std::cerr << "quorl-render: warning: the plug-in was still sounding after " << (int) clearMaxSeconds
                          << " s of silence between two files; the next file may carry some of it" << std::endl;

            if (frozen != 0.0f)
                QuorlHost::setParameter (*plugin, ParameterIds::freeze, frozen, ignored);
        }

        // Renders the source with its tail into the writer, block by block. False with a
        // message when writing fails; returns early (true) when an interruption comes.
        bool render (Source& source, juce::AudioFormatWriter& writer, const juce::File& target, Rendered& result,
                     juce::String& error)
        {
            // The render runs through the input, then on through silence until the output has
            // been quiet for half a second or the tail has reached its cap. The plug-in's own
            // tail length is not used: how long a tail sounds depends on the settings, and
            // freeze holds it for ever.
            const int block = options.blockSize;
            const auto quietNeeded = (juce::int64) std::ceil (silenceSeconds * source.sampleRate);
            const auto tailCap = (juce::int64) std::llround (options.tailMax * source.sampleRate);
            const juce::int64 maxTotal = source.length + tailCap;

            juce::AudioBuffer<float> buffer (source.numChannels, block);
            BlockWriter output (writer, source.numChannels, block);
            juce::MidiBuffer midi;
            const bool showBar = ! options.quiet && source.length > (juce::int64) (30.0 * source.sampleRate);
            int lastShown = -1;
            juce::int64 quietRun = 0;
            bool quietAtEnd = false;

            for (juce::int64 pos = 0; pos < maxTotal; pos += block)
            {
                if (FileSafety::interruption() != 0)
                    return true;

                const int n = (int) juce::jmin ((juce::int64) block, maxTotal - pos);
                buffer.setSize (source.numChannels, n, false, false, true);
                source.read (buffer, pos, n);

                const auto started = juce::Time::getMillisecondCounterHiRes();
                plugin->processBlock (buffer, midi);
                result.processSeconds += (juce::Time::getMillisecondCounterHiRes() - started) * 0.001;

                // Where the output may end in this block: after the input, at the sample that
                // completes half a second below the floor.
                int keepSamples = n;
                for (int i = 0; i < n; ++i)
                {
                    quietRun = isQuiet (buffer, i) ? quietRun + 1 : 0;
                    if (pos + i + 1 >= source.length && quietRun >= quietNeeded)
                    {
                        keepSamples = i + 1;
                        quietAtEnd = true;
                        break;
                    }
                }

                if (! output.write (buffer, keepSamples))
                {
                    error = "writing " + target.getFullPathName() + " failed";
                    return false;
                }
                result.total = pos + keepSamples;

                if (showBar)
                {
                    const double tailSeconds = (double) juce::jmax ((juce::int64) 0, result.total - source.length) / source.sampleRate;
                    const int shown = result.total <= source.length ? (int) (100 * result.total / source.length) : 100 + (int) tailSeconds;
                    if (shown != lastShown)
                    {
                        showProgress ((double) juce::jmin (result.total, source.length) / (double) source.length, tailSeconds);
                        lastShown = shown;
                    }
                }

                if (quietAtEnd && result.total >= source.length)
                    break;
            }
            if (showBar)
                std::cerr << std::endl;

            result.tailSeconds = (double) (result.total - source.length) / source.sampleRate;
            result.cutAtCap = ! quietAtEnd && tailCap > 0;
            return true;
        }

    private:
        const RenderOptions& options;
        std::unique_ptr<juce::AudioPluginInstance> plugin;
        bool prepared = false;
        double sampleRate = 48000.0;
        int channels = 2;
    };

    // Renders a prepared source into a replacing output and commits it. 0 when written; else the
    // exit code, with the message in error (empty when already reported: an interruption).
    int renderInto (Session& session, Source& source, const juce::File& input, FileSafety::ReplacingOutput& output,
                    const OutputFormat& format, const RenderOptions& options, Rendered& result, juce::String& error)
    {
        error = {};
        if (FileSafety::interruption() != 0)
            return interrupted (output);

        std::unique_ptr<juce::AudioFormatWriter> writer;
        {
            auto stream = output.create (error);
            if (stream == nullptr)
                return 1;
            writer = format.createWriter (stream.get(), source.sampleRate, source.numChannels);
            if (writer == nullptr)
            {
                error = "cannot create a " + format.describe() + " writer for " + juce::String (source.numChannels)
                        + " channels at " + juce::String (source.sampleRate) + " Hz";
                return 1;
            }
            stream.release();
        }

        const auto& target = output.getTarget();
        if (! session.render (source, *writer, target, result, error))
        {
            writer.reset(); // done with the descriptor before the output lets it go
            if (FileSafety::interruption() != 0)
            {
                error = {}; // reported by interrupted(): a write fails when SIGXFSZ comes
                return interrupted (output);
            }
            if (output.writeFailure().isNotEmpty())
                error = output.writeFailure();
            return 1;
        }
        writer.reset(); // completes the file (the header's sizes) before it is committed

        if (FileSafety::interruption() != 0)
            return interrupted (output);

        // A decoder reads ahead to the end of its stream: only an uncompressed file runs short.
        if (! source.compressed && source.stream != nullptr && source.stream->ranShort())
            std::cerr << "quorl-render: warning: " << input.getFullPathName()
                      << " ended before its header said; the missing part was rendered as silence" << std::endl;
        if (result.cutAtCap)
            std::cerr << "quorl-render: the tail " << (options.outDir != juce::File() ? "of " + target.getFileName() + " " : juce::String())
                      << "reached the --tail-max limit of " << juce::String (options.tailMax, 1)
                      << " s while still sounding; the output ends there" << std::endl;

        if (! output.commit (error))
            return 1;
        return 0;
    }

    juce::String describeResult (const Rendered& r, const Source& source, const OutputFormat& format)
    {
        return juce::String ((double) r.total / source.sampleRate, 2) + " s of audio (" + juce::String (source.numChannels)
               + " ch, " + juce::String (source.sampleRate, 0) + " Hz, " + format.describe() + "; tail "
               + juce::String (r.tailSeconds, 1) + " s)";
    }

    juce::String speedOf (const Rendered& r, const Source& source)
    {
        return juce::String ((double) r.total / source.sampleRate / juce::jmax (1.0e-9, r.processSeconds), 1) + "x real time";
    }

    // Whether the output folder is there to write into; false with the reason when not.
    bool checkOutputFolder (const juce::File& folder, juce::String& error)
    {
        struct stat st {};
        if (::stat (folder.getFullPathName().toRawUTF8(), &st) != 0)
        {
            error = "the output folder " + folder.getFullPathName() + " does not exist ("
                    + juce::String (std::strerror (errno)) + "); create it first";
            return false;
        }
        if (! S_ISDIR (st.st_mode))
        {
            error = "the output folder " + folder.getFullPathName() + " is not a directory (it is "
                    + FileSafety::describeFileType (st.st_mode) + ")";
            return false;
        }
        return true;
    }

    // Refuses, before anything is rendered, a call in which two inputs would be written to the
    // same file or an output would replace one of the inputs (by path or by identity).
    bool checkBatchNames (const RenderOptions& options, const juce::Array<juce::File>& outputs, juce::String& error)
    {
        std::map<juce::String, int> firstInputFor;
        for (int i = 0; i < outputs.size(); ++i)
        {
            const auto [entry, added] = firstInputFor.emplace (outputs[i].getFullPathName(), i);
            if (! added)
            {
                error = options.inputs[entry->second].getFullPathName() + " and " + options.inputs[i].getFullPathName()
                        + " would both be written to " + outputs[i].getFullPathName();
                return false;
            }
        }

        std::vector<FileSafety::Identity> inputIds;
        for (const auto& input : options.inputs)
            inputIds.push_back (FileSafety::identityOf (input));

        for (int o = 0; o < outputs.size(); ++o)
        {
            const auto outputId = FileSafety::identityOf (outputs[o]);
            for (int i = 0; i < options.inputs.size(); ++i)
                if (outputs[o] == options.inputs[i] || outputId == inputIds[(size_t) i])
                {
                    error = "the output for " + options.inputs[o].getFullPathName() + ", " + outputs[o].getFullPathName()
                            + ", is the input " + options.inputs[i].getFullPathName();
                    return false;
                }
        }
        return true;
    }

    // Reads the preset asked for (if any) and picks the bundle to load; both join the files an
    // output must never replace. An empty bundle (with a message) when the preset cannot be read.
    juce::File choosePresetAndBundle (const RenderOptions& options, std::optional<PresetFiles::PresetValues>& preset,
                                      std::vector<FileSafety::Protected>& keep, juce::String& error)
    {
        if (options.presetName.isNotEmpty() || options.presetFile != juce::File())
        {
            preset = choosePreset (options, error);
            if (! preset)
                return {};
            const auto presetFile = options.presetName.isNotEmpty() ? PresetFiles::locate (options.presetName) : options.presetFile;
            keep.push_back ({ FileSafety::identityOf (presetFile), "the preset file", false });
        }

        // Checked first, so that a path that is no bundle (say "/") is refused as what it is
        // rather than as a folder the output would lie inside.
        auto bundle = options.plugin != juce::File() ? options.plugin : QuorlHost::defaultBundle();
        if (! QuorlHost::checkBundle (bundle, error))
        {
            error = "cannot load the plug-in: " + error;
            return {};
        }
        keep.push_back ({ FileSafety::identityOf (bundle), "the plug-in bundle " + FileSafety::describePath (bundle), true });
        return bundle;
    }

    int runBatch (const RenderOptions& options)
    {
        juce::String error;
        if (! checkOutputFolder (options.outDir, error))
            return fail (error);

        juce::Array<juce::File> outputs;
        for (const auto& input : options.inputs)
            outputs.add (batchOutputFor (options, input));
        if (! checkBatchNames (options, outputs, error))
            return fail ("refusing the batch: " + error + "; nothing was rendered");

        std::vector<FileSafety::Protected> keep;
        std::optional<PresetFiles::PresetValues> preset;
        const auto bundle = choosePresetAndBundle (options, preset, keep, error);
        if (bundle == juce::File())
            return fail (error);
        for (const auto& input : options.inputs)
            keep.push_back ({ FileSafety::identityOf (input), "the input file " + input.getFullPathName(), false });

        Session session (options);
        if (! session.start (bundle, preset, error))
            return fail (error);

        const OutputFormat format { options.batchFormat, options.samples };
        int rendered = 0, failed = 0;
        bool anyRendered = false;

        for (int i = 0; i < options.inputs.size(); ++i)
        {
            const auto& input = options.inputs[i];
            const auto reportFailure = [&] (const juce::String& why) {
                ++failed;
                std::cerr << "quorl-render: FAILED " << input.getFullPathName() << ": " << why << std::endl;
            };

            FileSafety::InputFile handle; // outlives the reader that reads through it
            Source source;
            if (! openInput (input, handle, source, error))
            {
                reportFailure (error);
                continue;
            }

            auto protectedFiles = keep;
            protectedFiles.push_back ({ handle.identity(), "the input file", false });
            FileSafety::ReplacingOutput output (outputs[i], protectedFiles);
            if (! output.check (error))
            {
                reportFailure (error);
                continue;
            }

            if (anyRendered)
                session.clear();
            if (! session.prepareFor (source.sampleRate, source.numChannels, error))
            {
                reportFailure (error);
                continue;
            }

            Rendered result;
            const int code = renderInto (session, source, input, output, format, options, result, error);
            anyRendered = true;
            if (code != 0 && error.isEmpty())
            {
                std::cerr << "quorl-render: " << rendered << " of " << options.inputs.size()
                          << " files were rendered before the interruption" << std::endl;
                return code;
            }
            if (code != 0)
            {
                reportFailure (error);
                continue;
            }

            ++rendered;
            if (! options.quiet)
                std::cout << "ok " << input.getFullPathName() << " -> " << outputs[i].getFullPathName() << ": "
                          << describeResult (result, source, format) << " at " << speedOf (result, source) << std::endl;
        }

        if (failed > 0)
            std::cerr << "quorl-render: " << rendered << " of " << options.inputs.size() << " files rendered into "
                      << options.outDir.getFullPathName() << ", " << failed << " failed" << std::endl;
        else if (! options.quiet)
            std::cout << rendered << " of " << options.inputs.size() << " files rendered into "
                      << options.outDir.getFullPathName() << std::endl;
        return failed > 0 ? 1 : 0;
    }
}

int runRender (const RenderOptions& options)
{
    FileSafety::catchInterruptions();
    if (options.outDir != juce::File())
        return runBatch (options);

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
    const auto bundle = choosePresetAndBundle (options, preset, keep, error);
    if (bundle == juce::File())
        return fail (error);

    // Whose file the target is comes first: that refusal is the one that protects something.
    FileSafety::ReplacingOutput output (options.output, keep);
    if (! output.check (error))
        return fail (error);
    const auto format = OutputFormat::forFile (options.output, options.samples, error);
    if (! format)
        return fail (error);

    Session session (options);
    if (! session.start (bundle, preset, error) || ! session.prepareFor (source.sampleRate, source.numChannels, error))
        return fail (error);

    Rendered result;
    const int code = renderInto (session, source, options.input, output, *format, options, result, error);
    if (code != 0)
        return error.isNotEmpty() ? fail (error) : code;

    if (! options.quiet)
        std::cout << "Rendered " << describeResult (result, source, *format) << " to " << FileSafety::describePath (options.output)
                  << " at " << speedOf (result, source) << " (seconds of audio per second of processing)" << std::endl;
    return 0;
}
