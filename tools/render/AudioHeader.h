#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// What an audio file's header says, read and checked by the decoder child (DecoderChild.h)
// before any decoder is trusted with the file: the container is recognised by its content (never
// by the file name; a FLAC stream after an ID3v2 tag is FLAC), every encoding the tool cannot
// decode is refused with the reason, and for WAV and AIFF the frames the file really holds are
// counted from its size, whatever the header promises. FLAC and Ogg Vorbis are compressed: their
// length is what their decoder delivers (bounded by maximumFramesPerByte).
struct AudioHeader
{
    enum class Container { wav, aiff, flac, oggVorbis };

    Container container = Container::wav;
    int numChannels = 0;
    double sampleRate = 0;
    int bitsPerSample = 0;
    bool isFloat = false;
    int bytesPerFrame = 0;
    juce::int64 dataOffset = 0;        // where the first frame starts (WAV, AIFF)
    juce::int64 claimedFrames = 0;     // what the header says the data holds (FLAC: 0 when unknown)
    juce::int64 availableFrames = 0;   // what the file holds from dataOffset to its end (WAV, AIFF)

    bool isCompressed() const noexcept { return container == Container::flac || container == Container::oggVorbis; }

    static constexpr double minimumRate = 8000.0, maximumRate = 384000.0;
    static constexpr int maximumChannels = 64;
    // Metadata chunks the framework reads into memory are refused above this size.
    static constexpr juce::int64 maximumMetadataBytes = 64 << 20;
    // No FLAC or Vorbis stream decodes to more frames per byte than this (FLAC's densest is a
    // constant 65535-frame block in a few bytes; a Vorbis packet of at least one byte gives at
    // most 4096 frames); a length beyond it comes from a forged header and is refused.
    static constexpr juce::int64 maximumFramesPerByte = 65536;

    // Reads the header from the start of a stream of the given size. Nothing, with the reason,
    // when the file is not a WAV, AIFF, FLAC or Ogg Vorbis file the tool can render.
    static std::optional<AudioHeader> read (juce::InputStream& input, juce::int64 fileSize, juce::String& error);

    juce::String describe() const; // e.g. "24-bit integer WAV", "16-bit FLAC", "Ogg Vorbis"
};
