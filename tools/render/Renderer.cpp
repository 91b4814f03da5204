#include "tools/render/Renderer.h"

#include "params/ParameterTable.h"
#include "params/StateKeys.h"
#include "presets/PresetFiles.h"
#include "tools/hosting/QuorlHost.h"
#include "tools/render/BatchJobs.h"
#include "tools/render/Decoder.h"
#include "tools/render/DemoPhrase.h"
#include "tools/render/FileSafety.h"
#include "tools/render/FolderCase.h"
#include "tools/render/Listings.h"
#include "tools/render/NearestName.h"
#include "tools/render/OutputFormat.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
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

    // A name on the command line that names nothing: a wrong command line, as the parser's
    // refusals are.
    int wrongCommandLine (const juce::String& message)
    {
        std::cerr << "quorl-render: " << message << "; " << helpHint << std::endl;
        return 2;
    }

    // Where the samples come from: a file's decoder child or the synthesised demo. The decoder
    // streams what each block asks for, so a file of any length renders in constant memory; the
    // end of its stream, never a header field, gives the length.
    struct Source
    {
        std::unique_ptr<Decoder> decoder;
        juce::AudioBuffer<float> demo;
        double sampleRate = 48000.0;
        int numChannels = 2;
        juce::int64 length = 0;   // the demo's length; a file's frames so far, its length once ended
        juce::int64 estimate = 0; // what the header claims, for the progress bar only
        bool ended = true;
        bool upmixed = false;     // a mono input rendered in stereo: its channel goes into both

        // The next numSamples frames from position (silence past the end). ok unless the decoder
        // failed (error says how) or the tool was interrupted.
        Decoder::Status read (juce::AudioBuffer<float>& buffer, juce::int64 position, int numSamples, juce::String& error)
        {
            buffer.clear();
            if (decoder != nullptr)
            {
                if (ended)
                    return Decoder::Status::ok;
                int frames = 0;
                const auto status = decoder->read (buffer, numSamples, frames, error);
                length += frames;
                ended = status == Decoder::Status::ok && decoder->finished();
                if (ended)
                    decoder.reset();
                if (upmixed)
                    buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);
                return status;
            }
            const int available = (int) juce::jmax ((juce::int64) 0, juce::jmin ((juce::int64) numSamples, length - position));
            for (int ch = 0; ch < numChannels && available > 0; ++ch)
                buffer.copyFrom (ch, 0, demo, ch, (int) position, available);
            return Decoder::Status::ok;
        }
    };

    // Input files larger than this are refused (about 12 hours of stereo 24-bit audio at 48 kHz).
    constexpr juce::int64 maxInputBytes = (juce::int64) 8 << 30;

    // Opens an audio file on a checked handle and starts a decoder child on that same handle,
    // which checks the header and says what the file holds. False with a message when it cannot
    // be rendered (and when the tool is interrupted meanwhile).
    bool openInput (const juce::File& file, FileSafety::InputFile& handle, Source& source, juce::String& error)
    {
        if (! handle.open (file, maxInputBytes, error))
            return false;

        const auto path = FileSafety::describePath (file);
        source.decoder = std::make_unique<Decoder>();
        const auto status = source.decoder->start (handle.descriptor(), handle.size(), path, error);
        if (status != Decoder::Status::ok)
        {
            source.decoder.reset();
            if (status == Decoder::Status::refused)
                error = "cannot render " + path + ": " + error;
            return false;
        }

        source.sampleRate = source.decoder->sampleRate();
        source.numChannels = source.decoder->numChannels();
        source.estimate = source.decoder->estimatedFrames();
        source.length = 0;
        source.ended = false;
        if (source.decoder->fileChannels() > 2)
            std::cerr << "quorl-render: " << path << " has " << source.decoder->fileChannels() << " channels; rendering the first two" << std::endl;
        return true;
    }

    // --stereo: a mono input goes through the plug-in's stereo layout and is written in stereo,
    // its one channel fed into both inputs, as a host feeds a mono track into a stereo insert.
    void renderInStereoIfAsked (Source& source, const RenderOptions& options)
    {
        if (options.stereo && source.numChannels == 1)
        {
            source.numChannels = 2;
            source.upmixed = true;
        }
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

    // Finds and reads the preset asked for; nothing (with a message) when there is none, with
    // unknownName set when no preset has the name given.
    std::optional<PresetFiles::PresetValues> choosePreset (const RenderOptions& options, juce::String& error, bool& unknownName)
    {
        auto file = options.presetFile;
        if (options.presetName.isNotEmpty())
        {
            const auto problems = preparePresetFolders();
            file = presetListedAs (options.presetName);
            // A link that leads nowhere is a listed preset all the same: opening it below says why
            // it cannot be read.
            if (! file.existsAsFile() && ! file.isSymbolicLink())
            {
                // A folder that cannot be made or read is no wrong name: say what is wrong with it.
                if (! problems.isEmpty())
                {
                    error = "cannot look up preset '" + FileSafety::describePath (options.presetName) + "': "
                            + problems.joinIntoString ("; ");
                    return std::nullopt;
                }
                juce::StringArray names;
                for (const auto& preset : PresetFiles::namedPresets())
                    names.add (FileSafety::describePath (preset.name));
                const auto meant = nearestName (names, FileSafety::describePath (options.presetName));
                error = "unknown preset '" + FileSafety::describePath (options.presetName) + "' ("
                        + (meant.isNotEmpty() ? "did you mean '" + meant + "'? " : juce::String())
                        + "--list-presets shows every name)";
                unknownName = true;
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

            const auto* id = ParameterTable::presetParameterIds[i];
            auto* param = QuorlHost::findParameter (plugin, id);
            if (param == nullptr)
            {
                error = "the plug-in has no parameter '" + juce::String (id) + "'";
                return false;
            }
            const auto& info = ParameterTable::table[(size_t) ParameterTable::indexOf (id)];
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
    constexpr double restartRate = 44100.0;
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

        // Prepares the plug-in for a file on the message thread, where VST3 hosting asks for it
        // (a batch's jobs call this from their own threads).
        bool prepareFor (double rate, int numChannels, juce::String& error)
        {
            bool done = false;
            BatchJobs::onMessageThread ([&] { done = prepareOnMessageThread (rate, numChannels, error); });
            return done;
        }

        // Whether a long render shows a progress bar (not while other jobs print too).
        void setShowsProgress (bool shows) noexcept { showsProgress = shows; }

    private:
        bool prepareOnMessageThread (double rate, int numChannels, juce::String& error)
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

    public:

        // Runs the prepared plug-in on silence until nothing of what it last rendered remains.
        void clear()
        {
            if (! prepared)
                return;

            juce::String ignored;
            const float frozen = QuorlHost::getParameter (*plugin, ParameterTable::freeze);
            if (frozen != 0.0f)
                QuorlHost::setParameter (*plugin, ParameterTable::freeze, 0.0f, ignored);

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
                QuorlHost::setParameter (*plugin, ParameterTable::freeze, frozen, ignored);

            // Then a restart at another rate, which the plug-in takes as a start from silence
            // (it keeps its state only at an unchanged rate, modulation phases included): the
            // next file renders as in a fresh instance, whichever files this one rendered before,
            // so a batch's outputs do not depend on which job rendered what.
            if (FileSafety::interruption() == 0)
                prepareFor (sampleRate == restartRate ? 2.0 * restartRate : restartRate, channels, ignored);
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

            juce::AudioBuffer<float> buffer (source.numChannels, block);
            BlockWriter output (writer, source.numChannels, block);
            juce::MidiBuffer midi;
            // The header's length is only an estimate for the bar; the end of the input is where
            // its stream ends.
            const auto expected = [&] { return source.ended ? source.length : juce::jmax (source.estimate, source.length); };
            const bool showBar = showsProgress && ! options.quiet && expected() > (juce::int64) (30.0 * source.sampleRate);
            int lastShown = -1;
            juce::int64 quietRun = 0;
            bool quietAtEnd = false;

            for (juce::int64 pos = 0; ! source.ended || pos < source.length + tailCap; pos += block)
            {
                if (FileSafety::interruption() != 0)
                    return true;

                const int n = source.ended ? (int) juce::jmin ((juce::int64) block, source.length + tailCap - pos) : block;
                buffer.setSize (source.numChannels, n, false, false, true);
                const auto status = source.read (buffer, pos, n, error);
                if (status == Decoder::Status::interrupted)
                    return true;
                if (status != Decoder::Status::ok)
                    return false;

                const auto started = juce::Time::getMillisecondCounterHiRes();
                plugin->processBlock (buffer, midi);
                result.processSeconds += (juce::Time::getMillisecondCounterHiRes() - started) * 0.001;

                // Where the output may end in this block: after the input, at the sample that
                // completes half a second below the floor.
                int keepSamples = n;
                for (int i = 0; i < n; ++i)
                {
                    quietRun = isQuiet (buffer, i) ? quietRun + 1 : 0;
                    if (source.ended && pos + i + 1 >= source.length && quietRun >= quietNeeded)
                    {
                        keepSamples = i + 1;
                        quietAtEnd = true;
                        break;
                    }
                }

                // The input may have ended inside this block: nothing past the tail's cap.
                if (source.ended)
                    keepSamples = (int) juce::jlimit ((juce::int64) 0, (juce::int64) keepSamples, source.length + tailCap - pos);

                if (! output.write (buffer, keepSamples))
                {
                    error = "writing " + FileSafety::describePath (target) + " failed";
                    return false;
                }
                result.total = pos + keepSamples;

                if (showBar)
                {
                    const double tailSeconds = (double) juce::jmax ((juce::int64) 0, result.total - source.length) / source.sampleRate;
                    const auto whole = juce::jmax ((juce::int64) 1, expected());
                    const int shown = result.total <= whole ? (int) (100 * result.total / whole) : 100 + (int) tailSeconds;
                    if (shown != lastShown)
                    {
                        showProgress ((double) juce::jmin (result.total, whole) / (double) whole, tailSeconds);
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
        bool showsProgress = true;
        double sampleRate = 48000.0;
        int channels = 2;
    };

    // Renders a prepared source into a replacing output and commits it. 0 when written; else the
    // exit code, with the message in error (empty when already reported: an interruption).
    int renderInto (Session& session, Source& source, const juce::File& /*input*/, FileSafety::ReplacingOutput& output,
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
               + " ch" + (source.upmixed ? " from a mono input" : "") + ", " + juce::String (source.sampleRate, 0) + " Hz, "
               + format.describe() + "; tail " + juce::String (r.tailSeconds, 1) + " s)";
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
            error = "the output folder " + FileSafety::describePath (folder) + " does not exist ("
                    + juce::String (std::strerror (errno)) + "); create it first";
            return false;
        }
        if (! S_ISDIR (st.st_mode))
        {
            error = "the output folder " + FileSafety::describePath (folder) + " is not a directory (it is "
                    + FileSafety::describeFileType (st.st_mode) + ")";
            return false;
        }
        return true;
    }

    // Refuses, before anything is rendered, a call in which two inputs would be written to the
    // same file or an output would replace one of the inputs (by path or by identity), with
    // names compared as the output folder compares them: in a folder that folds case,
    // "Song-quorl.wav" and "song-quorl.wav" are one file.
    bool checkBatchNames (const RenderOptions& options, const juce::Array<juce::File>& outputs, juce::String& error)
    {
        FolderCase::Names names (options.outDir);
        const auto caseNote = [&] (const juce::String& a, const juce::String& b) {
            return a == b ? juce::String()
                          : " (" + FileSafety::describePath (options.outDir) + " does not tell upper from lower case: " + a + " and "
                                + b + " are one file there)";
        };

        std::map<juce::String, std::vector<int>> outputsByKey;
        for (int i = 0; i < outputs.size(); ++i)
        {
            auto& earlier = outputsByKey[FolderCase::Names::key (outputs[i].getFileName())];
            for (const int j : earlier)
            {
                if (! names.same (outputs[j].getFileName(), outputs[i].getFileName()))
                    continue;
                error = FileSafety::describePath (options.inputs[j]) + " and " + FileSafety::describePath (options.inputs[i])
                        + " would both be written to " + FileSafety::describePath (outputs[j])
                        + caseNote (outputs[j].getFileName(), outputs[i].getFileName());
                return false;
            }
            earlier.push_back (i);
        }

        // Outputs that are one file under two names (links to the same file, which the tool
        // writes through, or hard links).
        std::map<std::pair<dev_t, ino_t>, int> outputFor;
        for (int i = 0; i < outputs.size(); ++i)
        {
            const auto id = FileSafety::identityOf (outputs[i]);
            if (! id.valid)
                continue;
            const auto [entry, added] = outputFor.emplace (std::make_pair (id.device, id.inode), i);
            if (! added)
            {
                error = FileSafety::describePath (options.inputs[entry->second]) + " and " + FileSafety::describePath (options.inputs[i])
                        + " would both be written to one file: " + FileSafety::describePath (outputs[entry->second]) + " and "
                        + FileSafety::describePath (outputs[i]) + " name the same file";
                return false;
            }
        }

        const auto folderId = FileSafety::identityOf (options.outDir);
        std::vector<FileSafety::Identity> inputIds;
        std::vector<bool> inOutputFolder;
        for (const auto& input : options.inputs)
        {
            inputIds.push_back (FileSafety::identityOf (input));
            const auto folder = input.getParentDirectory();
            inOutputFolder.push_back (folder == options.outDir || FileSafety::identityOf (folder) == folderId);
        }

        for (int o = 0; o < outputs.size(); ++o)
        {
            const auto outputId = FileSafety::identityOf (outputs[o]);
            for (int i = 0; i < options.inputs.size(); ++i)
            {
                const auto& input = options.inputs[i];
                const bool sameName = inOutputFolder[(size_t) i] && names.same (input.getFileName(), outputs[o].getFileName());
                if (outputs[o] == input || outputId == inputIds[(size_t) i] || sameName)
                {
                    error = "the output for " + FileSafety::describePath (options.inputs[o]) + ", " + FileSafety::describePath (outputs[o])
                            + ", is the input " + FileSafety::describePath (input)
                            + (sameName ? caseNote (outputs[o].getFileName(), input.getFileName()) : juce::String());
                    return false;
                }
            }
        }
        return true;
    }

    // Whether the output is the input under another spelling of its name in a folder that folds
    // case. Comparing identities catches that only where the file system keeps one inode number
    // per file; a FUSE mount of a FAT drive without them gives each spelling its own.
    bool isInputUnderAnotherCase (const juce::File& input, const juce::File& output)
    {
        if (input == juce::File() || input.getFileName() == output.getFileName())
            return false;
        const auto folder = output.getParentDirectory(), inputFolder = input.getParentDirectory();
        return (inputFolder == folder || FileSafety::identityOf (inputFolder) == FileSafety::identityOf (folder))
               && FolderCase::Names (folder).same (input.getFileName(), output.getFileName());
    }

    // Reads the preset asked for (if any) and picks the bundle to load; both join the files an
    // output must never replace. An empty bundle (with a message) when the preset cannot be read.
    juce::File choosePresetAndBundle (const RenderOptions& options, std::optional<PresetFiles::PresetValues>& preset,
                                      std::vector<FileSafety::Protected>& keep, juce::String& error, bool& unknownName)
    {
        if (options.presetName.isNotEmpty() || options.presetFile != juce::File())
        {
            preset = choosePreset (options, error, unknownName);
            if (! preset)
                return {};
            const auto presetFile = options.presetName.isNotEmpty() ? presetListedAs (options.presetName) : options.presetFile;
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

    // The plug-in instances a batch runs at once: --jobs, else one per core, never more than
    // there are files.
    int jobsFor (const RenderOptions& options)
    {
        const int asked = options.jobs > 0 ? options.jobs : BatchJobs::availableCores();
        return juce::jlimit (1, juce::jmax (1, options.inputs.size()), asked);
    }

    // What the jobs of a batch share: the files and where they go, what is not to be written
    // over, the plug-in and preset, one instance per job and the counts.
    struct Batch
    {
        explicit Batch (const RenderOptions& o) : options (o), format { o.batchFormat, o.samples } {}

        const RenderOptions& options;
        juce::Array<juce::File> outputs;
        std::vector<FileSafety::Protected> keep;
        std::optional<PresetFiles::PresetValues> preset;
        juce::File bundle;
        int jobs = 1;
        std::vector<std::unique_ptr<Session>> sessions;
        const OutputFormat format;
        std::atomic<int> rendered { 0 }, failed { 0 };
        std::vector<char> anyRendered; // one per job, each written by its own thread only

        // Memory that runs out (a limit such as ulimit -v, with many jobs) fails the file it
        // was needed for, not the batch.
        void renderFile (int job, int i, std::string& line)
        {
            try
            {
                renderOneFile (job, i, line);
            }
            catch (const std::bad_alloc&)
            {
                ++failed;
                std::cerr << "quorl-render: FAILED " << FileSafety::describePath (options.inputs[i])
                          << ": out of memory (a memory limit such as ulimit -v? fewer --jobs need less)" << std::endl;
            }
        }

        void reportFailure (const juce::File& input, const juce::String& reason)
        {
            ++failed;
            std::cerr << "quorl-render: FAILED " << FileSafety::describePath (input) << ": " << reason << std::endl;
        }

        // One file, on its job's thread, as a batch of one job renders it: the instance is
        // cleared after every file it rendered before.
        void renderOneFile (int job, int i, std::string& line)
        {
            const auto& input = options.inputs[i];
            juce::String why;

            auto& session = sessions[(size_t) job];
            if (session == nullptr)
            {
                auto loaded = std::make_unique<Session> (options);
                bool started = false;
                BatchJobs::onMessageThread ([&] { started = loaded->start (bundle, preset, why); });
                if (! started)
                    return reportFailure (input, why);
                session = std::move (loaded);
            }
            session->setShowsProgress (jobs == 1);

            FileSafety::InputFile handle; // outlives the reader that reads through it
            Source source;
            if (! openInput (input, handle, source, why))
            {
                if (FileSafety::interruption() != 0)
                    return; // not this file's failure: the batch reports the interruption
                return reportFailure (input, why);
            }
            renderInStereoIfAsked (source, options);

            auto protectedFiles = keep;
            protectedFiles.push_back ({ handle.identity(), "the input file", false });
            FileSafety::ReplacingOutput output (outputs[i], protectedFiles);
            if (! output.check (why))
                return reportFailure (input, why);

            if (anyRendered[(size_t) job])
                session->clear();
            if (! session->prepareFor (source.sampleRate, source.numChannels, why))
                return reportFailure (input, why);

            Rendered result;
            const int code = renderInto (*session, source, input, output, format, options, result, why);
            anyRendered[(size_t) job] = 1;
            if (code != 0 && why.isEmpty())
                return; // interrupted: said by renderInto
            if (code != 0)
                return reportFailure (input, why);

            ++rendered;
            if (! options.quiet)
                line = ("ok " + FileSafety::describePath (input) + " -> " + FileSafety::describePath (outputs[i]) + ": "
                        + describeResult (result, source, format) + " at " + speedOf (result, source) + "\n").toStdString();
        }

        // The closing line and the exit code once every job is done.
        int report() const
        {
            if (const int signalNumber = FileSafety::interruption(); signalNumber != 0)
            {
                std::cerr << "quorl-render: " << rendered << " of " << options.inputs.size()
                          << " files were rendered before the interruption" << std::endl;
                return 128 + signalNumber;
            }

            if (failed > 0)
                std::cerr << "quorl-render: " << rendered << " of " << options.inputs.size() << " files rendered into "
                          << FileSafety::describePath (options.outDir) << ", " << failed << " failed" << std::endl;
            else if (! options.quiet)
                std::cout << rendered << " of " << options.inputs.size() << " files rendered into "
                          << FileSafety::describePath (options.outDir) << std::endl;
            return failed > 0 ? 1 : 0;
        }
    };

    int runBatch (const RenderOptions& options)
    {
        Batch batch (options);
        juce::String error;
        if (! checkOutputFolder (options.outDir, error))
            return fail (error);

        for (const auto& input : options.inputs)
            batch.outputs.add (batchOutputFor (options, input));
        if (! checkBatchNames (options, batch.outputs, error))
            return fail ("refusing the batch: " + error + "; nothing was rendered");

        bool unknownName = false;
        batch.bundle = choosePresetAndBundle (options, batch.preset, batch.keep, error, unknownName);
        if (batch.bundle == juce::File())
            return unknownName ? wrongCommandLine (error) : fail (error);
        for (const auto& input : options.inputs)
            batch.keep.push_back ({ FileSafety::identityOf (input), "the input file " + FileSafety::describePath (input), false });

        // One instance per job, each loaded with the same preset and settings. The first is
        // loaded here, so that a plug-in or a setting that cannot be had stops the batch at once;
        // the others as their jobs start.
        batch.jobs = jobsFor (options);
        batch.sessions.resize ((size_t) batch.jobs);
        batch.anyRendered.assign ((size_t) batch.jobs, 0);
        batch.sessions[0] = std::make_unique<Session> (options);
        if (! batch.sessions[0]->start (batch.bundle, batch.preset, error))
            return fail (error);

        BatchJobs::run (batch.jobs, options.inputs.size(), [&batch] (int job, int i, std::string& line) { batch.renderFile (job, i, line); });
        batch.sessions.clear(); // released here, on the message thread
        return batch.report();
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
        {
            if (FileSafety::interruption() == 0)
                return fail (error);
            fail (juce::String ("interrupted by ") + FileSafety::signalName (FileSafety::interruption()) + "; nothing was written");
            return 128 + FileSafety::interruption();
        }
        keep.push_back ({ inputHandle.identity(), "the input file", false });
        renderInStereoIfAsked (source, options);
    }
    else
    {
        source.sampleRate = options.demoRate;
        source.demo = makeDemoPhrase (source.sampleRate);
        source.length = source.demo.getNumSamples();
    }

    std::optional<PresetFiles::PresetValues> preset;
    bool unknownName = false;
    const auto bundle = choosePresetAndBundle (options, preset, keep, error, unknownName);
    if (bundle == juce::File())
        return unknownName ? wrongCommandLine (error) : fail (error);

    // Whose file the target is comes first: that refusal is the one that protects something.
    if (isInputUnderAnotherCase (options.input, options.output))
        return fail ("refusing to overwrite the input file: " + FileSafety::describePath (options.output) + " names "
                     + FileSafety::describePath (options.input) + " in a folder that does not tell upper from lower case");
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
