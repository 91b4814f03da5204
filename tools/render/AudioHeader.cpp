#include "tools/render/AudioHeader.h"

#include <cmath>
#include <cstring>

namespace
{
    // Ends the WAV and AIFF format refusals. It states in words what supportedDepth tests, so the
    // two must change together.
    const char* const whatIsRead = "the tool reads 8-, 16-, 24- and 32-bit integer and 32-bit float samples";

    // Random access to the header bytes: false when the file ends before all of them.
    struct Bytes
    {
        // Held by reference: the stream must outlive this object, and each read moves its
        // position.
        juce::InputStream& input;
        juce::int64 size;

        bool read (juce::int64 position, void* destination, int count)
        {
            // Cleared first so that the buffer has defined contents even when the read fails;
            // AudioHeader::read compares its bytes before it looks at the result.
            std::memset (destination, 0, (size_t) count);
            // The position comes from lengths in the file and can lie far beyond the end, so it is
            // checked before seeking.
            if (position < 0 || position + count > size || ! input.setPosition (position))
                return false;
            return input.read (destination, count) == count;
        }
    };

    // These helpers build numbers byte by byte, so they depend on neither the machine's byte order
    // nor alignment. The bytes 44 AC give 0xAC44 = 44100 in le16, and AC 44 gives the same in
    // be16. The casts before the 32-bit shifts keep a high top byte out of a signed int's sign
    // bit.
    juce::uint16 le16 (const juce::uint8* p) { return (juce::uint16) (p[0] | (p[1] << 8)); }
    juce::uint32 le32 (const juce::uint8* p) { return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24); }
    juce::uint64 le64 (const juce::uint8* p) { return (juce::uint64) le32 (p) | ((juce::uint64) le32 (p + 4) << 32); }
    juce::uint16 be16 (const juce::uint8* p) { return (juce::uint16) ((p[0] << 8) | p[1]); }
    juce::uint32 be32 (const juce::uint8* p) { return ((juce::uint32) p[0] << 24) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 8) | (juce::uint32) p[3]; }

    // Compares exactly four bytes, with case and trailing spaces counting: "fmt " needs its space,
    // and "inst" differs from "INST".
    bool is (const juce::uint8* p, const char* fourCC) { return std::memcmp (p, fourCC, 4) == 0; }

    // A chunk name for messages: printable as it stands, else in hex.
    juce::String nameOf (const juce::uint8* p)
    {
        // One byte outside printable ASCII turns the whole name to hex: 00 01 02 03 is shown as
        // 0x00010203.
        for (int i = 0; i < 4; ++i)
            if (p[i] < 0x20 || p[i] > 0x7e)
                return "0x" + juce::String::toHexString (p, 4, 0);
        // The length is passed because the four bytes have no terminator.
        return "'" + juce::String (reinterpret_cast<const char*> (p), 4) + "'";
    }

    // Pads to four digits but does not cut: 0x55 is shown as 0x0055, and a 32-bit sub-format may
    // take up to eight digits.
    juce::String hex4 (unsigned value) { return "0x" + juce::String::toHexString ((int) value).paddedLeft ('0', 4); }

    // Serves the wording of refusals only, for plain format tags and for extensible sub-formats.
    // An empty result means that the tag has no name here, and the caller then chooses a more
    // general message. Tags 1 and 3 are missing because readWav deals with them before asking.
    juce::String wavTagName (unsigned tag)
    {
        switch (tag)
        {
            case 0x0002: return "Microsoft ADPCM";
            case 0x0006: return "A-law";
            case 0x0007: return "mu-law";
            case 0x0011: return "IMA ADPCM";
            case 0x0031: return "GSM 6.10";
            case 0x0050: return "MPEG";
            case 0x0055: return "MP3";
            case 0x0161: case 0x0162: case 0x0163: return "Windows Media Audio";
            case 0x674f: case 0x6750: case 0x6751: case 0x676f: case 0x6770: case 0x6771: return "Ogg Vorbis";
            case 0xf1ac: return "FLAC";
            default: return {};
        }
    }

    bool supportedDepth (int bits, bool isFloat)
    {
        // Each accepted depth is a whole number of bytes, so channels * bits / 8 loses nothing.
        // The float flag matters: 24 bits pass as integer but not as float.
        return isFloat ? bits == 32 : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    }

    // The chunks the framework's readers copy into memory (metadata), by container.
    bool isMetadataChunk (const juce::uint8* name, AudioHeader::Container container)
    {
        // The names carry their exact case and padding, as is() compares them. A match only makes
        // the caller apply its size limit; the contents are not read here.
        static const char* const wav[] = { "bext", "smpl", "inst", "INST", "cue ", "axml", "iXML", "LIST", "acid", "Trkn" };
        static const char* const aiff[] = { "MARK", "COMT", "INST", "basc", "cate" };
        if (container == AudioHeader::Container::wav)
        {
            for (auto* n : wav)
                if (is (name, n))
                    return true;
        }
        else
        {
            for (auto* n : aiff)
                if (is (name, n))
                    return true;
        }
        return false;
    }

    // An IEEE 754 80-bit extended value (AIFF's sample rate); 0 when it is not a positive
    // finite number.
    double extendedToDouble (const juce::uint8* p)
    {
        // The top bit of the first byte is the sign, the next 15 bits the exponent. The 64-bit
        // mantissa follows, with its leading 1 stored.
        const int exponent = ((p[0] & 0x7f) << 8) | p[1];
        juce::uint64 mantissa = 0;
        for (int i = 2; i < 10; ++i)
            mantissa = (mantissa << 8) | p[i];
        if ((p[0] & 0x80) != 0 || exponent == 0x7fff || mantissa == 0)
            return 0.0;
        // 16383 is the exponent's bias, and 63 moves the binary point from behind the mantissa to
        // after its first bit. For 40 0E AC 44 and six zero bytes, the exponent is 16398 and the
        // mantissa 0xAC44 * 2^48, so the scale is 2^-48 and the result 44100.
        return std::ldexp ((double) mantissa, exponent - 16383 - 63);
    }

    // Run by each reader after its own format checks, so an unsupported format is reported ahead
    // of a bad channel count or rate.
    bool checkCommon (const AudioHeader& h, const juce::String& kind, juce::String& error)
    {
        if (h.numChannels == 0)
        {
            error = "the " + kind + " header gives 0 channels: there is no audio to render";
            return false;
        }
        if (h.numChannels > AudioHeader::maximumChannels)
        {
            error = "the file has " + juce::String (h.numChannels) + " channels; the tool reads at most "
                    + juce::String (AudioHeader::maximumChannels);
            return false;
        }
        // Written as a negated "inside the range", so that a NaN would be refused too.
        if (! (h.sampleRate >= AudioHeader::minimumRate && h.sampleRate <= AudioHeader::maximumRate))
        {
            error = "the file's sample rate of " + juce::String (h.sampleRate, 0) + " Hz is outside the "
                    + juce::String (AudioHeader::minimumRate, 0) + " ... " + juce::String (AudioHeader::maximumRate, 0)
                    + " Hz the tool renders at";
            return false;
        }
        return true;
    }

    juce::int64 framesFrom (juce::int64 fileSize, juce::int64 dataOffset, int bytesPerFrame)
    {
        // An offset beyond the end counts as no frames, and a last partial frame is dropped: 1003
        // bytes with sound from 44 at 4 bytes a frame give 959 / 4 = 239. The frame size must not
        // be 0.
        return juce::jmax ((juce::int64) 0, fileSize - dataOffset) / bytesPerFrame;
    }

    // What a walk over a file's chunks found: where it stopped, and whether the chunk that
    // describes the samples (with any reason they cannot be read) and the sound data came.
    struct ChunkWalk
    {
        juce::int64 position = 12, end = 0;
        bool haveFormat = false, haveData = false;
        juce::String formatProblem;
    };

    enum class Chunk { onward, stop, refused };

    // The chunks from walk.position up to walk.end or the file's end, each given to
    // visit (head, length, body, next) with `next` where the following chunk starts, which the
    // visitor may move. False when the visitor refused the file (with the error set).
    template <typename Visit>
    bool walkChunks (Bytes& bytes, ChunkWalk& walk, juce::uint32 (*lengthOf) (const juce::uint8*), Visit&& visit)
    {
        while (walk.position < walk.end && walk.position < bytes.size)
        {
            juce::uint8 head[8];
            if (! bytes.read (walk.position, head, 8))
                break;
            const auto length = lengthOf (head + 4);
            const juce::int64 body = walk.position + 8;
            juce::int64 next = body + (juce::int64) length;
            const Chunk outcome = visit (head, length, body, next);
            if (outcome == Chunk::refused)
                return false;
            if (outcome == Chunk::stop)
                break;
            walk.position = next;
        }
        return true;
    }

    // Metadata the framework's reader would copy into memory, refused when larger than the limit.
    bool metadataFits (const juce::uint8* head, juce::uint32 length, AudioHeader::Container container, juce::String& error)
    {
        if (! isMetadataChunk (head, container) || (juce::int64) length <= AudioHeader::maximumMetadataBytes)
            return true;
        error = "the " + nameOf (head) + " chunk claims " + juce::String ((juce::int64) length)
                + " bytes of metadata; the limit is " + juce::String (AudioHeader::maximumMetadataBytes);
        return false;
    }

    // After the walk: the describing chunk and the data present, the format readable and the
    // header's channels and rate within what the tool renders. `kind` names the container,
    // `formatChunk` and `dataChunk` its chunks ("'fmt '"), `dataNote` what a missing data chunk
    // is told as.
    bool checkWalk (const ChunkWalk& walk, const AudioHeader& h, juce::int64 fileSize, const juce::String& kind,
                    const juce::String& formatChunk, const juce::String& dataChunk, const juce::String& dataNote,
                    juce::String& error)
    {
        const bool truncated = walk.position >= fileSize && walk.end > fileSize;
        if (! walk.haveFormat)
        {
            error = truncated ? "truncated header: the file ends before its " + formatChunk + " chunk"
                              : "the " + kind + " file has no " + formatChunk + " chunk";
            return false;
        }
        if (walk.formatProblem.isNotEmpty())
        {
            error = walk.formatProblem + "; " + whatIsRead;
            return false;
        }
        if (! checkCommon (h, kind, error))
            return false;
        if (! walk.haveData)
        {
            error = truncated ? "truncated header: the file ends before its " + dataChunk + " chunk"
                              : "the " + kind + " file has no " + dataChunk + dataNote + " chunk";
            return false;
        }
        return true;
    }

    // RF64's 'ds64' chunk, which must come first: the real RIFF and data sizes.
    bool readDs64 (Bytes& bytes, ChunkWalk& walk, juce::uint64& dataSize, juce::String& error)
    {
        juce::uint8 ds64[36];
        if (! bytes.read (12, ds64, 8))
        {
            error = "truncated header: the RF64 file ends before its 'ds64' chunk";
            return false;
        }
        const auto length = le32 (ds64 + 4);
        if (! is (ds64, "ds64") || length < 28)
        {
            error = "the RF64 file has no valid 'ds64' chunk where one must come first";
            return false;
        }
        if (! bytes.read (20, ds64 + 8, 16))
        {
            error = "truncated header: the file ends inside the 'ds64' chunk";
            return false;
        }
        walk.end = 8 + (juce::int64) juce::jmin (le64 (ds64 + 8), (juce::uint64) 1 << 62);
        dataSize = le64 (ds64 + 16);
        walk.position = 20 + (juce::int64) length + (length & 1);
        return true;
    }

    // The 'fmt ' chunk: the channels, rate and sample format, or why the samples cannot be read.
    bool readWavFormat (Bytes& bytes, juce::int64 body, juce::uint32 length, AudioHeader& h, juce::String& formatProblem,
                        juce::String& error)
    {
        juce::uint8 fmt[40];
        if (length < 16 || ! bytes.read (body, fmt, 16))
        {
            error = "truncated header: the 'fmt ' chunk is cut short";
            return false;
        }
        const unsigned formatTag = le16 (fmt);
        h.numChannels = le16 (fmt + 2);
        h.sampleRate = (double) le32 (fmt + 4);
        h.bitsPerSample = le16 (fmt + 14);
        h.isFloat = formatTag == 3;
        formatProblem = {};

        if (formatTag == 0xfffe)
        {
            if (length < 40 || ! bytes.read (body, fmt, 40))
            {
                error = "truncated header: the extensible 'fmt ' chunk is cut short";
                return false;
            }
            static const juce::uint8 baseGuid[12] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
            static const juce::uint8 ambisonicGuid[12] = { 0x21, 0x07, 0xd3, 0x11, 0x86, 0x44, 0xc8, 0xc1, 0xca, 0x00, 0x00, 0x00 };
            const auto subFormat = le32 (fmt + 24);
            const bool base = std::memcmp (fmt + 28, baseGuid, 12) == 0;
            const bool ambisonic = std::memcmp (fmt + 28, ambisonicGuid, 12) == 0;
            if ((base && subFormat == 1) || (ambisonic && subFormat == 1))
                h.isFloat = false;
            else if (base && subFormat == 3)
                h.isFloat = true;
            else if (base && wavTagName (subFormat).isNotEmpty())
                formatProblem = "compressed WAV (extensible, " + wavTagName (subFormat) + ") is not supported";
            else
                formatProblem = "WAV with the extensible sub-format " + hex4 (subFormat) + " is not supported";
        }
        else if (formatTag != 1 && formatTag != 3)
        {
            const auto name = wavTagName (formatTag);
            formatProblem = name.isNotEmpty() ? "compressed WAV (format tag " + hex4 (formatTag) + ", " + name + ") is not supported"
                                              : "WAV format tag " + hex4 (formatTag) + " is not supported (not PCM or float)";
        }

        if (formatProblem.isEmpty() && ! supportedDepth (h.bitsPerSample, h.isFloat))
            formatProblem = juce::String (h.bitsPerSample) + "-bit " + (h.isFloat ? "float" : "integer") + " WAV is not supported";
        return true;
    }

    std::optional<AudioHeader> readWav (Bytes& bytes, bool isRF64, juce::uint32 riffSize, juce::String& error)
    {
        AudioHeader h;
        h.container = AudioHeader::Container::wav;

        ChunkWalk walk;
        walk.end = 8 + (juce::int64) riffSize;
        juce::uint64 rf64DataSize = 0;
        if (isRF64 && ! readDs64 (bytes, walk, rf64DataSize, error))
            return std::nullopt;

        const bool walked = walkChunks (bytes, walk, le32, [&] (const juce::uint8* head, juce::uint32 length, juce::int64 body, juce::int64& next)
        {
            next += (length & 1);
            if (is (head, "fmt "))
            {
                walk.haveFormat = true;
                return readWavFormat (bytes, body, length, h, walk.formatProblem, error) ? Chunk::onward : Chunk::refused;
            }
            if (is (head, "data"))
            {
                if (! walk.haveFormat)
                {
                    error = "the sound data comes before the 'fmt ' chunk that describes it";
                    return Chunk::refused;
                }
                walk.haveData = true;
                h.dataOffset = body;
                const juce::uint64 dataLength = isRF64 ? rf64DataSize : (juce::uint64) length;
                h.bytesPerFrame = h.numChannels * h.bitsPerSample / 8;
                h.claimedFrames = h.bytesPerFrame > 0 ? (juce::int64) juce::jmin (dataLength / (juce::uint64) h.bytesPerFrame,
                                                                                  (juce::uint64) 1 << 62)
                                                      : 0;
                if (isRF64 && rf64DataSize > 0)
                    next = body + (juce::int64) juce::jmin (rf64DataSize + (rf64DataSize & 1), (juce::uint64) 1 << 62);
                return Chunk::onward;
            }
            if (! metadataFits (head, length, AudioHeader::Container::wav, error))
                return Chunk::refused;
            return length == 0 ? Chunk::stop : Chunk::onward;   // the framework's reader stops at an empty chunk it does not know
        });
        if (! walked || ! checkWalk (walk, h, bytes.size, "WAV", "'fmt '", "'data'", {}, error))
            return std::nullopt;

        h.availableFrames = framesFrom (bytes.size, h.dataOffset, h.bytesPerFrame);
        return h;
    }

    // The 'COMM' chunk: the channels, frames, rate and sample format, or why the samples cannot
    // be read.
    bool readAiffCommon (Bytes& bytes, juce::int64 body, juce::uint32 length, AudioHeader& h, juce::int64& commonFrames,
                         juce::String& formatProblem, juce::String& error)
    {
        juce::uint8 comm[22];
        if (length < 18 || ! bytes.read (body, comm, 18) || (length > 18 && ! bytes.read (body, comm, 22)))
        {
            error = "truncated header: the 'COMM' chunk is cut short";
            return false;
        }
        h.numChannels = be16 (comm);
        commonFrames = (juce::int64) be32 (comm + 2);
        h.bitsPerSample = be16 (comm + 6);
        h.sampleRate = extendedToDouble (comm + 8);
        h.isFloat = false;
        formatProblem = {};

        if (length > 18)
        {
            const auto* type = comm + 18;
            if (is (type, "fl32") || is (type, "FL32"))
                h.isFloat = true;
            else if (! (is (type, "NONE") || is (type, "twos") || is (type, "sowt")))
                formatProblem = "AIFF-C compression " + nameOf (type)
                                + (is (type, "fl64") || is (type, "FL64") ? " (64-bit float)" : juce::String()) + " is not supported";
        }
        if (formatProblem.isEmpty() && ! supportedDepth (h.bitsPerSample, h.isFloat))
            formatProblem = juce::String (h.bitsPerSample) + "-bit " + (h.isFloat ? "float" : "integer") + " AIFF is not supported";
        return true;
    }

    // The 'SSND' chunk's data offset.
    bool readAiffSound (Bytes& bytes, juce::int64 body, juce::uint32 length, AudioHeader& h, juce::String& error)
    {
        juce::uint8 ssnd[8];
        if (length < 8 || ! bytes.read (body, ssnd, 8))
        {
            error = "truncated header: the 'SSND' chunk is cut short";
            return false;
        }
        if ((be32 (ssnd) & 0x80000000u) != 0)
        {
            error = "the 'SSND' chunk gives a negative data offset";
            return false;
        }
        h.dataOffset = body + 8 + (juce::int64) be32 (ssnd);
        return true;
    }

    std::optional<AudioHeader> readAiff (Bytes& bytes, juce::uint32 formSize, juce::String& error)
    {
        AudioHeader h;
        h.container = AudioHeader::Container::aiff;

        if ((formSize & 0x80000000u) != 0)
        {
            error = "the AIFF file's FORM size is invalid";
            return std::nullopt;
        }

        ChunkWalk walk;
        walk.end = 8 + (juce::int64) formSize;
        juce::int64 commonFrames = 0, soundLength = 0;

        const bool walked = walkChunks (bytes, walk, be32, [&] (const juce::uint8* head, juce::uint32 length, juce::int64 body, juce::int64& next)
        {
            next += (next & 1);
            if (is (head, "COMM"))
            {
                walk.haveFormat = true;
                return readAiffCommon (bytes, body, length, h, commonFrames, walk.formatProblem, error) ? Chunk::onward : Chunk::refused;
            }
            if (is (head, "SSND"))
            {
                if (! walk.haveFormat)
                {
                    error = "the sound data comes before the 'COMM' chunk that describes it";
                    return Chunk::refused;
                }
                if (! readAiffSound (bytes, body, length, h, error))
                    return Chunk::refused;
                walk.haveData = true;
                soundLength = (juce::int64) length;
                return Chunk::onward;
            }
            return metadataFits (head, length, AudioHeader::Container::aiff, error) ? Chunk::onward : Chunk::refused;
        });
        if (! walked || ! checkWalk (walk, h, bytes.size, "AIFF", "'COMM'", "'SSND'", " (sound data)", error))
            return std::nullopt;

        h.bytesPerFrame = h.numChannels * h.bitsPerSample / 8;
        // As the framework counts them: the frames COMM gives, at most what SSND's length holds.
        h.claimedFrames = juce::jmin (commonFrames, soundLength / h.bytesPerFrame);
        h.availableFrames = framesFrom (bytes.size, h.dataOffset, h.bytesPerFrame);
        return h;
    }

    // "fLaC" (at start: after an ID3v2 tag, 0 without one), then metadata blocks of which the
    // first must be STREAMINFO (34 bytes).
    std::optional<AudioHeader> readFlac (Bytes& bytes, juce::int64 start, juce::String& error)
    {
        AudioHeader h;
        h.container = AudioHeader::Container::flac;

        juce::uint8 block[4 + 34];
        if (! bytes.read (start + 4, block, 4))
        {
            error = "truncated header: the FLAC file ends before its first metadata block";
            return std::nullopt;
        }
        const int type = block[0] & 0x7f;
        const juce::uint32 length = ((juce::uint32) block[1] << 16) | ((juce::uint32) block[2] << 8) | block[3];
        if (type != 0 || length != 34)
        {
            error = "the FLAC file does not start with a valid STREAMINFO block";
            return std::nullopt;
        }
        if (! bytes.read (start + 8, block + 4, 34))
        {
            error = "truncated header: the FLAC file ends inside its STREAMINFO block";
            return std::nullopt;
        }

        const auto* info = block + 4;
        h.sampleRate = (double) (((juce::uint32) info[10] << 12) | ((juce::uint32) info[11] << 4) | (info[12] >> 4));
        h.numChannels = ((info[12] >> 1) & 0x07) + 1;
        h.bitsPerSample = (((info[12] & 0x01) << 4) | (info[13] >> 4)) + 1;
        h.claimedFrames = ((juce::int64) (info[13] & 0x0f) << 32) | (juce::int64) be32 (info + 14);

        if (h.bitsPerSample < 4)
        {
            error = "the FLAC file gives " + juce::String (h.bitsPerSample) + "-bit samples; FLAC has 4 to 32";
            return std::nullopt;
        }
        if (h.sampleRate == 0)
        {
            error = "the FLAC file gives no sample rate";
            return std::nullopt;
        }
        if (! checkCommon (h, "FLAC", error))
            return std::nullopt;
        if (h.claimedFrames > bytes.size * AudioHeader::maximumFramesPerByte)
        {
            error = "the FLAC header claims " + juce::String (h.claimedFrames) + " frames, more than a file of "
                    + juce::String (bytes.size) + " bytes can hold";
            return std::nullopt;
        }
        return h;
    }

    // An Ogg page: "OggS", version 0, a header type with "beginning of stream", then the
    // segment table and the stream's identification packet, which tells the codec.
    std::optional<AudioHeader> readOgg (Bytes& bytes, juce::String& error)
    {
        AudioHeader h;
        h.container = AudioHeader::Container::oggVorbis;

        juce::uint8 page[27];
        if (! bytes.read (0, page, 27))
        {
            error = "truncated header: the Ogg file ends inside its first page header";
            return std::nullopt;
        }
        // Bit 0x02 marks the beginning of a stream; without it, the packet would not be the
        // identification header.
        if (page[4] != 0 || (page[5] & 0x02) == 0)
        {
            error = "the Ogg file does not start with the first page of a stream";
            return std::nullopt;
        }
        // The segment table has one byte per segment, so the first packet starts at 27 plus this
        // count: at 28 with one segment.
        const int segments = page[26];
        juce::uint8 packet[30];
        // Eight bytes are enough for the longest codec name compared below. The full 30 are asked
        // for only once the stream is known to be Vorbis, so a short stream of another codec is
        // still named.
        if (! bytes.read (27 + segments, packet, 8))
        {
            error = "truncated header: the Ogg file ends before its first packet";
            return std::nullopt;
        }

        // The count is explicit because these are raw packet bytes without a terminator. The
        // "\x7f" literal is split from "FLAC" since F would otherwise be read as another hex
        // digit.
        const auto startsWith = [&] (const char* text, int count) { return std::memcmp (packet, text, (size_t) count) == 0; };
        if (! startsWith ("\x01vorbis", 7))
        {
            juce::String codec;
            if (startsWith ("OpusHead", 8))             codec = "Opus";
            else if (startsWith ("\x7f" "FLAC", 5))     codec = "FLAC";
            else if (startsWith ("Speex   ", 8))        codec = "Speex";
            else if (startsWith ("\x80theora", 7))      codec = "Theora (video)";
            error = codec.isNotEmpty() ? "an Ogg " + codec + " stream is not supported; the tool reads Ogg Vorbis"
                                       : "an Ogg stream that is not Vorbis is not supported; the tool reads Ogg Vorbis";
            return std::nullopt;
        }
        if (! bytes.read (27 + segments, packet, 30))
        {
            error = "truncated header: the Ogg file ends inside the Vorbis identification header";
            return std::nullopt;
        }
        if (le32 (packet + 7) != 0)
        {
            error = "Vorbis version " + juce::String ((juce::int64) le32 (packet + 7)) + " is not supported (only version 0 exists)";
            return std::nullopt;
        }
        // The packet has 7 bytes of signature and 4 of version, then the channel count at 11 and
        // the rate at 12.
        h.numChannels = packet[11];
        h.sampleRate = (double) le32 (packet + 12);
        h.bitsPerSample = 16; // what the framework's Vorbis decoder reports; Vorbis has no sample size
        if (! checkCommon (h, "Vorbis", error))
            return std::nullopt;
        // The identification header holds no length, so the frame counts are not filled in here.
        return h;
    }
}

std::optional<AudioHeader> AudioHeader::read (juce::InputStream& input, juce::int64 fileSize, juce::String& error)
{
    Bytes bytes { input, fileSize };
    juce::uint8 start[12] {};
    const bool whole = bytes.read (0, start, 12);
    const auto has = [&] (int offset, const char* fourCC) { return is (start + offset, fourCC); };

    const bool riff = has (0, "RIFF"), rf64 = has (0, "RF64"), rifx = has (0, "RIFX"), form = has (0, "FORM");
    const bool flac = has (0, "fLaC"), ogg = has (0, "OggS");
    if (! whole)
    {
        error = (riff || rf64 || rifx || form || flac || ogg)
                    ? "truncated header: the file is only " + juce::String (fileSize) + " bytes long"
                    : "not a WAV or AIFF file, nor FLAC or Ogg Vorbis (" + juce::String (fileSize) + " bytes, too short for any)";
        return std::nullopt;
    }

    if (flac)
        return readFlac (bytes, 0, error);
    if (ogg)
        return readOgg (bytes, error);

    if ((riff || rf64) && has (8, "WAVE"))
        return readWav (bytes, rf64, le32 (start + 4), error);
    if (rifx && has (8, "WAVE"))
    {
        error = "big-endian WAV (RIFX) is not supported; the tool reads little-endian RIFF and RF64 WAV";
        return std::nullopt;
    }
    if (form && (has (8, "AIFF") || has (8, "AIFC")))
        return readAiff (bytes, be32 (start + 4), error);

    // Taggers put ID3v2 tags before FLAC data too: "ID3", version, flags, then the tag's size in
    // four 7-bit bytes (plus a 10-byte footer when flag 0x10 is set).
    juce::int64 flacAfterTag = 0;
    if (std::memcmp (start, "ID3", 3) == 0 && (start[6] | start[7] | start[8] | start[9]) < 0x80)
    {
        const auto tagSize = ((juce::int64) start[6] << 21) | ((juce::int64) start[7] << 14) | ((juce::int64) start[8] << 7) | start[9];
        const auto after = 10 + tagSize + ((start[5] & 0x10) != 0 ? 10 : 0);
        juce::uint8 magic[4] {};
        if (bytes.read (after, magic, 4) && is (magic, "fLaC"))
            flacAfterTag = after;
    }

    if (riff || form)
        error = "not a WAV or AIFF file (a " + juce::String (riff ? "RIFF" : "FORM") + " file of type " + nameOf (start + 8) + ")";
    else if (std::memcmp (start, "ID3", 3) == 0 && flacAfterTag > 0)
        return readFlac (bytes, flacAfterTag, error);
    else if (std::memcmp (start, "ID3", 3) == 0 || (start[0] == 0xff && (start[1] & 0xe0) == 0xe0))
        error = "not a WAV or AIFF file, nor FLAC or Ogg Vorbis (it looks like MP3, which the tool does not read)";
    else
        error = "not a WAV or AIFF file, nor FLAC or Ogg Vorbis (it starts with none of their headers)";
    return std::nullopt;
}

juce::String AudioHeader::describe() const
{
    // FLAC and Ogg Vorbis return at once, as they need no integer or float word; Vorbis also
    // leaves out its nominal 16 bits. The other two go on to a text like "24-bit integer WAV",
    // which RF64 files get too.
    switch (container)
    {
        case Container::flac:      return juce::String (bitsPerSample) + "-bit FLAC";
        case Container::oggVorbis: return "Ogg Vorbis";
        case Container::wav:
        case Container::aiff:      break;
    }
    return juce::String (bitsPerSample) + "-bit " + (isFloat ? "float " : "integer ")
           + (container == Container::wav ? "WAV" : "AIFF");
}
