#include "tools/render/DecoderChild.h"

#include "tools/render/AudioHeader.h"
#include "tools/render/DecoderProtocol.h"
#include "tools/render/FileSafety.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <FLAC/stream_decoder.h>
#include <vorbis/vorbisfile.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define QUORL_SANITIZED 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define QUORL_SANITIZED 1
 #endif
#endif

namespace
{
    using DecoderProtocol::Type;

    // The state shared with the parent (DecoderProtocol::State); null in the parent and where the
    // child was started without it.
    DecoderProtocol::State* sharedState = nullptr;

    // The input, with every read marked in the shared state while it lasts and how far it
    // reached, so that the parent can tell a decoder that waits for its file, or works through
    // it, from one that spins.
    class WatchedInput : public FileSafety::DescriptorInputStream
    {
    public:
        using DescriptorInputStream::DescriptorInputStream;

        int read (void* destination, int count) override
        {
            if (sharedState != nullptr)
                ++sharedState->readsStarted;
            const int got = DescriptorInputStream::read (destination, count);
            if (sharedState != nullptr)
            {
                ++sharedState->readsEnded;
                if (const auto reached = (std::uint64_t) getPosition(); reached > sharedState->furthestRead.load())
                    sharedState->furthestRead.store (reached);
            }
            return got;
        }
    };

    // Everything goes out through one pipe; a failed write means the parent is gone or gave up.
    void send (Type type, const void* payload, std::uint32_t size)
    {
        const DecoderProtocol::Head head { type, size };
        const auto writeAll = [] (const void* data, size_t count) {
            auto* p = static_cast<const char*> (data);
            while (count > 0)
            {
                const auto done = ::write (DecoderProtocol::outputDescriptor, p, count);
                if (done < 0 && errno == EINTR)
                    continue;
                if (done <= 0)
                    ::_exit (3);
                p += done;
                count -= (size_t) done;
            }
        };
        writeAll (&head, sizeof (head));
        if (size > 0)
            writeAll (payload, size);
    }

    void sendText (Type type, const juce::String& text)
    {
        const auto utf8 = text.toStdString().substr (0, DecoderProtocol::maxTextBytes);
        send (type, utf8.data(), (std::uint32_t) utf8.size());
    }

    // Sends frames in messages of at most maxFramesPerMessage, converting what a decoder gives.
    class FrameSender
    {
    public:
        explicit FrameSender (int numChannels) : channels (numChannels), frames ((size_t) DecoderProtocol::maxFramesPerMessage * 2) {}

        // Planar samples, one pointer per channel of the file, each scaled by scale.
        template <typename Sample>
        void add (const Sample* const* planes, int fileChannels, int count, float scale)
        {
            for (int i = 0; i < count; ++i)
            {
                for (int ch = 0; ch < channels; ++ch)
                    frames[(size_t) (used * channels + ch)] = (float) planes[juce::jmin (ch, fileChannels - 1)][i] * scale;
                if (++used == DecoderProtocol::maxFramesPerMessage)
                    flush();
            }
            total += count;
        }

        void flush()
        {
            if (used > 0)
                send (Type::audio, frames.data(), (std::uint32_t) ((size_t) used * (size_t) channels * sizeof (float)));
            used = 0;
        }

        juce::int64 sent() const noexcept { return total; }

    private:
        int channels;
        std::vector<float> frames;
        int used = 0;
        juce::int64 total = 0;
    };

    juce::String seconds (juce::int64 frames, double rate) { return juce::String ((double) frames / rate, 2) + " s"; }

    const char* const shrankMessage = "the file shrank while it was read (another program changed it)";

    //==============================================================================================
    // WAV and AIFF through the framework's readers, at most the frames the file really holds.
    bool decodePcm (const AudioHeader& header, juce::int64 size, FrameSender& out, juce::String& failure)
    {
        auto stream = std::make_unique<WatchedInput> (DecoderProtocol::inputDescriptor, size);
        auto* input = stream.get();
        std::unique_ptr<juce::AudioFormat> format;
        if (header.container == AudioHeader::Container::wav)
            format = std::make_unique<juce::WavAudioFormat>();
        else
            format = std::make_unique<juce::AiffAudioFormat>();
        std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (input, false));
        if (reader != nullptr)
            stream.release(); // the reader owns it now
        if (reader == nullptr || (int) reader->numChannels != header.numChannels
            || (int) reader->bitsPerSample != header.bitsPerSample || reader->sampleRate != header.sampleRate)
        {
            failure = "the framework's reader does not read it as the " + header.describe() + " its header describes";
            return false;
        }

        const auto length = juce::jlimit ((juce::int64) 0, header.availableFrames, reader->lengthInSamples);
        if (header.claimedFrames > header.availableFrames)
            sendText (Type::warning, "the header promises " + juce::String (header.claimedFrames) + " frames, but the file holds only "
                                         + juce::String (header.availableFrames) + " (" + seconds (header.availableFrames, header.sampleRate)
                                         + "); rendering those");

        const int block = DecoderProtocol::maxFramesPerMessage;
        juce::AudioBuffer<float> buffer (juce::jmin (2, header.numChannels), block);
        for (juce::int64 position = 0; position < length; position += block)
        {
            const int n = (int) juce::jmin ((juce::int64) block, length - position);
            buffer.clear();
            reader->read (&buffer, 0, n, position, true, buffer.getNumChannels() > 1);
            if (input->hasShrunk())
            {
                failure = shrankMessage;
                return false;
            }
            out.add (buffer.getArrayOfReadPointers(), buffer.getNumChannels(), n, 1.0f);
        }
        return true;
    }

    //==============================================================================================
    // FLAC through libFLAC itself: the stream's end, not STREAMINFO's count, ends the audio.
    struct FlacState
    {
        WatchedInput& input;
        FrameSender& out;
        const AudioHeader& header;
        juce::int64 damagedFrames = 0;
        bool formatChanged = false;
    };

    FLAC__StreamDecoderReadStatus flacRead (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data)
    {
        auto& s = *static_cast<FlacState*> (data);
        const auto got = s.input.read (buffer, (int) juce::jmin (*bytes, (size_t) 1 << 20));
        *bytes = (size_t) juce::jmax (0, got);
        return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }

    FLAC__StreamDecoderSeekStatus flacSeek (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* data)
    {
        auto& s = *static_cast<FlacState*> (data);
        return s.input.setPosition ((juce::int64) juce::jmin (offset, (FLAC__uint64) 1 << 62)) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                                                                 : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }

    FLAC__StreamDecoderTellStatus flacTell (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data)
    {
        *offset = (FLAC__uint64) static_cast<FlacState*> (data)->input.getPosition();
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    FLAC__StreamDecoderLengthStatus flacLength (const FLAC__StreamDecoder*, FLAC__uint64* length, void* data)
    {
        *length = (FLAC__uint64) static_cast<FlacState*> (data)->input.getTotalLength();
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    FLAC__bool flacEof (const FLAC__StreamDecoder*, void* data)
    {
        return static_cast<FlacState*> (data)->input.isExhausted();
    }

    FLAC__StreamDecoderWriteStatus flacWrite (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const planes[], void* data)
    {
        auto& s = *static_cast<FlacState*> (data);
        if ((int) frame->header.channels != s.header.numChannels || (int) frame->header.bits_per_sample != s.header.bitsPerSample
            || (double) frame->header.sample_rate != s.header.sampleRate)
        {
            s.formatChanged = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        const float scale = 1.0f / (float) ((juce::int64) 1 << (s.header.bitsPerSample - 1));
        s.out.add (planes, (int) frame->header.channels, (int) frame->header.blocksize, scale);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    void flacMetadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata*, void*) {}

    void flacError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data)
    {
        ++static_cast<FlacState*> (data)->damagedFrames;
    }

    bool decodeFlac (const AudioHeader& header, WatchedInput& input, FrameSender& out, juce::String& failure)
    {
        FlacState state { input, out, header };
        std::unique_ptr<FLAC__StreamDecoder, void (*) (FLAC__StreamDecoder*)> decoder (FLAC__stream_decoder_new(), FLAC__stream_decoder_delete);
        if (decoder == nullptr
            || FLAC__stream_decoder_init_stream (decoder.get(), flacRead, flacSeek, flacTell, flacLength, flacEof, flacWrite,
                                                 flacMetadata, flacError, &state) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        {
            failure = "libFLAC could not be set up";
            return false;
        }

        // A frame at a time, so that a decoder that stops advancing is noticed here too.
        juce::int64 stalled = 0;
        for (;;)
        {
            const auto before = out.sent();
            const auto position = input.getPosition();
            if (! FLAC__stream_decoder_process_single (decoder.get()))
                break;
            const auto decoderState = FLAC__stream_decoder_get_state (decoder.get());
            if (decoderState == FLAC__STREAM_DECODER_END_OF_STREAM || decoderState == FLAC__STREAM_DECODER_ABORTED)
                break;
            stalled = (out.sent() == before && input.getPosition() == position) ? stalled + 1 : 0;
            if (stalled > 1000)
            {
                failure = "libFLAC stopped advancing at byte " + juce::String (position);
                return false;
            }
        }

        if (input.hasShrunk())
            failure = shrankMessage;
        else if (state.formatChanged)
            failure = "a FLAC frame changes the channels, sample size or rate that STREAMINFO gives";
        else if (const auto last = FLAC__stream_decoder_get_state (decoder.get()); last != FLAC__STREAM_DECODER_END_OF_STREAM)
            failure = last == FLAC__STREAM_DECODER_SEARCH_FOR_METADATA || last == FLAC__STREAM_DECODER_READ_METADATA
                          ? juce::String ("the FLAC metadata blocks are damaged: libFLAC cannot read past them to the audio")
                          : juce::String ("libFLAC stopped decoding (") + FLAC__StreamDecoderStateString[last] + ")";
        if (failure.isNotEmpty())
            return false;

        if (state.damagedFrames > 0)
            sendText (Type::warning, "libFLAC skipped damaged data " + juce::String (state.damagedFrames) + " times");
        if (header.claimedFrames > out.sent())
            sendText (Type::warning, "the FLAC header promises " + juce::String (header.claimedFrames) + " frames ("
                                         + seconds (header.claimedFrames, header.sampleRate) + "), but the file holds only "
                                         + juce::String (out.sent()) + " (" + seconds (out.sent(), header.sampleRate)
                                         + "); rendering those");
        if (out.sent() == 0)
        {
            failure = "the FLAC file holds no audio frame";
            return false;
        }
        return true;
    }

    //==============================================================================================
    // Ogg Vorbis through libvorbisfile: every link of a chained stream in order, each with its
    // own channel count, as long as the sample rate stays the one the file starts with.

    // The links of a chained stream, found from its page headers before anything is decoded: how
    // many there are, the most channels one has, and the first other sample rate (0 if none).
    struct OggLinks
    {
        int count = 0, mostChannels = 0;
        double otherRate = 0;
    };

    juce::uint32 littleEndian32 (const juce::uint8* b) { return (juce::uint32) b[0] | (juce::uint32) b[1] << 8 | (juce::uint32) b[2] << 16 | (juce::uint32) b[3] << 24; }

    // Hops from page to page by the page headers' sizes (over damage to the next "OggS"), and
    // reads the identification header at the start of each Vorbis stream. Stops past maxOggLinks.
    OggLinks scanOggLinks (WatchedInput& input, juce::int64 size, double rate)
    {
        OggLinks links;
        std::vector<juce::uint8> page (27 + 255 + 16);
        juce::int64 position = 0;
        while (position + 27 <= size && links.count <= DecoderProtocol::maxOggLinks && ! input.hasShrunk())
        {
            input.setPosition (position);
            const int got = input.read (page.data(), (int) page.size());
            if (got < 27)
                break;
            if (std::memcmp (page.data(), "OggS", 4) != 0)
            {
                // Damage: the next page starts at the next capture pattern after this point.
                const auto* found = static_cast<const juce::uint8*> (::memmem (page.data() + 1, (size_t) got - 1, "OggS", 4));
                position += found != nullptr ? (found - page.data()) : got - 3;
                continue;
            }
            const int segments = page[26];
            juce::int64 body = 0;
            for (int i = 0; i < segments && 27 + i < got; ++i)
                body += page[(size_t) (27 + i)];
            const auto* packet = page.data() + 27 + segments;
            if ((page[5] & 0x02) != 0 && got >= 27 + segments + 16 && std::memcmp (packet, "\x01vorbis", 7) == 0)
            {
                ++links.count;
                links.mostChannels = juce::jmax (links.mostChannels, (int) packet[11]);
                if ((double) littleEndian32 (packet + 12) != rate && links.otherRate == 0)
                    links.otherRate = (double) littleEndian32 (packet + 12);
            }
            position += 27 + segments + body;
        }
        return links;
    }

    size_t oggRead (void* destination, size_t size, size_t count, void* data)
    {
        if (size == 0)
            return 0;
        auto& input = *static_cast<WatchedInput*> (data);
        const auto got = input.read (destination, (int) juce::jmin (size * count, (size_t) 1 << 20));
        return (size_t) juce::jmax (0, got) / size;
    }

    juce::String vorbisError (int code)
    {
        switch (code)
        {
            case OV_EREAD:      return "the file could not be read";
            case OV_ENOTVORBIS: return "the Ogg stream holds no Vorbis audio";
            case OV_EVERSION:   return "the Vorbis version is not supported";
            case OV_EBADHEADER: return "a Vorbis header (identification, comment or setup) is damaged";
            case OV_EFAULT:     return "libvorbis failed inside (a damaged stream)";
            case OV_EBADLINK:   return "its audio packets do not decode with its headers (a damaged setup header or link)";
            default:            return "libvorbisfile error " + juce::String (code);
        }
    }

    // Decoded as a stream, front to back, as from a pipe: libvorbisfile then holds one link's
    // headers at a time, and every link is delivered. (Opened as a seekable file, it lost a
    // short first link, and it read every link's headers into memory at once.)
    bool decodeVorbis (const AudioHeader& header, WatchedInput& input, FrameSender& out, juce::String& failure)
    {
        OggVorbis_File file;
        const ov_callbacks callbacks { oggRead, nullptr, nullptr, nullptr };
        const int opened = ov_open_callbacks (&input, &file, nullptr, 0, callbacks);
        if (opened != 0)
        {
            // The header check found the identification header: what is missing is after it.
            failure = input.hasShrunk()           ? juce::String (shrankMessage)
                    : opened == OV_ENOTVORBIS     ? juce::String ("the Vorbis comment and setup headers after the identification header are missing or damaged")
                                                  : "cannot decode the Ogg Vorbis stream: " + vorbisError (opened);
            return false;
        }
        std::unique_ptr<OggVorbis_File, int (*) (OggVorbis_File*)> closer (&file, ov_clear);

        // A stream reports a hole where one link ends and the next begins: only a hole within a
        // link is a gap.
        juce::int64 holes = 0;
        int links = 0, link = -1;
        bool hole = false;
        for (;;)
        {
            float** planes = nullptr;
            int current = 0;
            const long got = ov_read_float (&file, &planes, DecoderProtocol::maxFramesPerMessage, &current);
            if (got == 0)
                break;
            if (got == OV_HOLE)
            {
                holes += hole ? 1 : 0;
                hole = true;
                continue;
            }
            if (got < 0 && out.sent() > 0)
            {
                // What decoded before the damage is the file's audio; nothing is made up after it.
                sendText (Type::warning, "the Ogg Vorbis stream is damaged after " + seconds (out.sent(), header.sampleRate) + " ("
                                             + vorbisError ((int) got) + "); rendering what comes before");
                hole = false;
                break;
            }
            if (got < 0)
            {
                failure = "decoding the Ogg Vorbis stream failed at its start: " + vorbisError ((int) got);
                return false;
            }
            if (current != link)
            {
                link = current;
                if (++links > DecoderProtocol::maxOggLinks)
                {
                    failure = "the chained Ogg stream has more than " + juce::String (DecoderProtocol::maxOggLinks) + " links, the most the tool renders";
                    return false;
                }
            }
            else if (hole)
                ++holes;
            hole = false;

            const auto* info = ov_info (&file, -1);
            if (info == nullptr || info->channels < 1 || planes == nullptr)
            {
                failure = "a link of the chained Ogg stream has no valid Vorbis header";
                return false;
            }
            if ((double) info->rate != header.sampleRate)
            {
                failure = "a link of the chained Ogg stream changes the sample rate from " + juce::String (header.sampleRate, 0)
                          + " to " + juce::String (info->rate) + " Hz";
                return false;
            }
            out.add (planes, info->channels, (int) got, 1.0f);
        }
        if (input.hasShrunk())
        {
            failure = shrankMessage;
            return false;
        }
        holes += hole ? 1 : 0;
        if (holes > 0)
            sendText (Type::warning, "the Ogg stream has " + juce::String (holes) + " gaps (damaged or missing pages); they were skipped");
        if (links > 1)
            sendText (Type::warning, "a chained Ogg stream of " + juce::String (links) + " links; all were rendered, in order");
        if (out.sent() == 0)
        {
            failure = "the Ogg Vorbis stream holds no audio";
            return false;
        }
        return true;
    }

    // Bounds the address space the child may take (DecoderProtocol::memoryLimitMegabytes), so
    // that a file which makes a decoder library allocate without end fails alone; never above a
    // limit the tool was started under. Not in an instrumented build (see Decoder.cpp).
    void limitMemory()
    {
#if ! QUORL_SANITIZED
        struct rlimit limit {};
        const auto wanted = (rlim_t) DecoderProtocol::memoryLimitMegabytes << 20;
        if (::getrlimit (RLIMIT_AS, &limit) == 0)
        {
            limit.rlim_cur = limit.rlim_max = juce::jmin (wanted, limit.rlim_cur);
            ::setrlimit (RLIMIT_AS, &limit);
        }
#endif
    }

    // A terminal's Ctrl-C reaches the whole process group: the parent decides what to do then
    // (and kills this process), so that it can tell an interruption from a decoder crash.
    void ignoreTerminalSignals()
    {
        for (int signalNumber : { SIGINT, SIGQUIT })
            std::signal (signalNumber, SIG_IGN);
    }
}

int runDecoderChild (int argc, char** argv)
{
    // Ends with the parent, however the parent ends.
    ::prctl (PR_SET_PDEATHSIG, SIGKILL);
    ignoreTerminalSignals();
    if (argc != 4 || ::getppid() != (pid_t) std::atoll (argv[3]))
        return 2;

    struct stat st {};
    const juce::int64 size = std::atoll (argv[2]);
    if (::fstat (DecoderProtocol::inputDescriptor, &st) != 0 || ! S_ISREG (st.st_mode) || size < 0)
        return 2;
    if (struct stat shared {}; ::fstat (DecoderProtocol::stateDescriptor, &shared) == 0 && shared.st_size >= (off_t) sizeof (DecoderProtocol::State))
        if (void* page = ::mmap (nullptr, sizeof (DecoderProtocol::State), PROT_READ | PROT_WRITE, MAP_SHARED, DecoderProtocol::stateDescriptor, 0);
            page != MAP_FAILED)
            sharedState = static_cast<DecoderProtocol::State*> (page);
    limitMemory();

    WatchedInput headerInput (DecoderProtocol::inputDescriptor, size);
    juce::String problem;
    const auto header = AudioHeader::read (headerInput, size, problem);
    if (! header)
    {
        sendText (Type::refusal, headerInput.hasShrunk() ? juce::String (shrankMessage) : problem);
        return 0;
    }

    DecoderProtocol::Format format {};
    format.sampleRate = header->sampleRate;
    format.fileChannels = header->numChannels;
    if (header->container == AudioHeader::Container::oggVorbis)
    {
        // Rendered with as many channels as its widest link has, so that a mono link before
        // stereo ones does not make the whole file mono.
        const auto links = scanOggLinks (headerInput, size, header->sampleRate);
        const auto refuse = [] (const juce::String& why) { sendText (Type::refusal, why); return 0; };
        if (headerInput.hasShrunk())
            return refuse (shrankMessage);
        if (links.count > DecoderProtocol::maxOggLinks)
            return refuse ("a chained Ogg stream of more than " + juce::String (DecoderProtocol::maxOggLinks)
                           + " links is not rendered (the most the tool takes)");
        if (links.otherRate != 0)
            return refuse ("a link of the chained Ogg stream changes the sample rate from " + juce::String (header->sampleRate, 0)
                           + " to " + juce::String (links.otherRate, 0) + " Hz");
        if (links.mostChannels > AudioHeader::maximumChannels)
            return refuse ("a link of the chained Ogg stream has " + juce::String (links.mostChannels) + " channels; the tool reads at most "
                           + juce::String (AudioHeader::maximumChannels));
        format.fileChannels = juce::jmax (format.fileChannels, links.mostChannels);
    }
    format.channels = juce::jmin (2, format.fileChannels);
    format.estimatedFrames = header->isCompressed() ? header->claimedFrames : juce::jmin (header->claimedFrames, header->availableFrames);
    {
        const char* kind = header->container == AudioHeader::Container::wav    ? "WAV"
                         : header->container == AudioHeader::Container::aiff   ? "AIFF"
                         : header->container == AudioHeader::Container::flac   ? "FLAC"
                                                                               : "Ogg Vorbis";
        std::strncpy (format.kind, kind, sizeof (format.kind) - 1);
        const auto text = header->describe().toStdString();
        std::vector<char> payload (sizeof (format) + text.size());
        std::memcpy (payload.data(), &format, sizeof (format));
        std::memcpy (payload.data() + sizeof (format), text.data(), text.size());
        send (Type::format, payload.data(), (std::uint32_t) payload.size());
    }

    FrameSender out (format.channels);
    juce::String failure;
    bool ok = false;
    switch (header->container)
    {
        case AudioHeader::Container::wav:
        case AudioHeader::Container::aiff:
            ok = decodePcm (*header, size, out, failure);
            break;
        case AudioHeader::Container::flac:
        {
            WatchedInput input (DecoderProtocol::inputDescriptor, size);
            ok = decodeFlac (*header, input, out, failure);
            break;
        }
        case AudioHeader::Container::oggVorbis:
        {
            WatchedInput input (DecoderProtocol::inputDescriptor, size);
            ok = decodeVorbis (*header, input, out, failure);
            break;
        }
    }
    out.flush();
    if (ok)
        send (Type::end, nullptr, 0);
    else
        sendText (Type::failure, failure);
    return 0;
}

#if ! QUORL_SANITIZED
// Every allocation of this executable and its libraries (the decoder libraries included) goes
// through these, so that a refused one is known in the decoder child's shared state: a decoder
// library that runs out of memory under the child's limit mostly crashes on the null it got,
// and the parent then names the limit instead of a crash. The parent has no shared state here;
// for it they are the C library's own. (A sanitizer's runtime provides its own allocator.)
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);

    static void* noted (void* allocated, bool asked)
    {
        if (allocated == nullptr && asked && sharedState != nullptr)
            sharedState->allocationFailed.store (1);
        return allocated;
    }

    void* malloc (size_t size) noexcept { return noted (__libc_malloc (size), size > 0); }
    void* calloc (size_t count, size_t size) noexcept { return noted (__libc_calloc (count, size), count > 0 && size > 0); }
    void* realloc (void* block, size_t size) noexcept { return noted (__libc_realloc (block, size), size > 0); }
}
#endif
