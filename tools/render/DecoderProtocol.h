#pragma once

#include <atomic>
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

    // Descriptors in the child: the input file (checked by the parent), the pipe to it, and a
    // page of shared memory holding the child's State.
    inline constexpr int inputDescriptor = 0;
    inline constexpr int outputDescriptor = 1;
    inline constexpr int stateDescriptor = 3;

    // What the child keeps up to date where the parent can look at any time, even while the
    // child is stuck: whether it waits for the input file (a read that has not returned: a
    // network share, a disk spinning up), how far into the file it has read (a decoder that
    // reaches new parts of its file makes progress, if no audio yet), and whether memory ran
    // out. Only a hint to the parent, which picks its limit and its words by it; a child gets
    // no more time out of it than the file's size and the longest wait for a read allow.
    struct State
    {
        std::atomic<std::uint32_t> readsStarted { 0 }, readsEnded { 0 }; // a read is going on while they differ
        std::atomic<std::uint64_t> furthestRead { 0 };                      // the furthest byte of the file read so far
        std::atomic<std::uint32_t> allocationFailed { 0 };                  // an allocation was refused
        std::atomic<std::int32_t> startFailure { 0 };                       // errno of a child that could not be started
    };
    static_assert (std::atomic<std::uint32_t>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free,
                   "the state is shared between processes");

    // The address space the child may take. Its executable and libraries take about 20 MB, and
    // decoding a real file little more, whatever its length (a minute of 8-channel 96 kHz FLAC or
    // Ogg Vorbis: 23 MB in all), except for the metadata the framework's WAV reader parses: 60 MB of iXML, near the
    // most the header check lets through, takes 260 MB. A file that needs more fails as one that
    // "needs more than N MB to decode".
    inline constexpr int memoryLimitMegabytes = 512;

    // The most links a chained Ogg stream may have (a day of an Internet radio station recorded
    // to one file is about 400).
    inline constexpr int maxOggLinks = 4096;
}
