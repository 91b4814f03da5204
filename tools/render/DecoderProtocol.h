#pragma once

#include <cstdint>

// What a decoder child (DecoderChild.cpp) sends its parent (Decoder.cpp) over a pipe, one
// message after another, each a head and a payload of at most maxPayloadBytes. Both ends are the
// same executable, so values are in the machine's own byte order. The parent trusts nothing of
// it: every size, count and value is checked before use.
namespace DecoderProtocol
{
    // The argument that starts the tool as a decoder child. Not an option of the tool: the
    // parent passes it together with the descriptors the child reads and writes.
    inline constexpr const char* childMode = "--internal-decoder-child";

    enum class Type : std::uint32_t
    {
        format = 1,  // Format, then the description text (a decodable file; sent first)
        refusal = 2, // text: why the file cannot be rendered (sent instead of format)
        audio = 3,   // interleaved floats, a whole number of frames of Format::channels
        warning = 4, // text: something the user should know; decoding goes on
        failure = 5, // text: decoding stopped part way; nothing of the file may be used
        end = 6,     // no payload: every frame the file holds has been sent
    };

    struct Head
    {
        Type type;
        std::uint32_t size; // payload bytes
    };

    struct Format
    {
        double sampleRate;
        std::int32_t channels;       // sent in each frame: 1 or 2
        std::int32_t fileChannels;   // what the file has (the first two are sent)
        std::int64_t estimatedFrames; // what the header claims: for progress only, never a length
        char kind[16];                // "WAV", "AIFF", "FLAC" or "Ogg Vorbis", zero-terminated
    };

    inline constexpr int maxFramesPerMessage = 4096;
    inline constexpr std::uint32_t maxPayloadBytes = maxFramesPerMessage * 2 * sizeof (float);
    inline constexpr std::uint32_t maxTextBytes = 2048;

    // Descriptors in the child: the input file (checked by the parent) and the pipe to it.
    inline constexpr int inputDescriptor = 0;
    inline constexpr int outputDescriptor = 1;
}
