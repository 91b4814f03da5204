// Feeds arbitrary bytes as an input file to what the render tool runs in its own process when
// it reads one: the checks of the opened file and of its header, and the boundary to the decoder
// child (started exactly as the tool starts it: this executable again, in the decoder mode). A
// decoder that crashes or stalls behind that boundary is a refused file, not a failure here;
// what is checked is that the parent always ends with a verdict, never takes more audio than
// the file can hold, and agrees with the header check about what is a refusal (the decoder
// alone refuses a chained Ogg stream for what its later links hold).

#include "tools/render/AudioHeader.h"
#include "tools/render/Decoder.h"
#include "tools/render/DecoderChild.h"
#include "tools/render/DecoderProtocol.h"
#include "tools/render/FileSafety.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <unistd.h>

namespace
{
    void check (bool condition, const char* what)
    {
        if (! condition)
        {
            std::fprintf (stderr, "audio_file_fuzzer: %s\n", what);
            std::abort();
        }
    }

    const juce::File& inputFile()
    {
        static const auto file = [] {
            auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("quorl-fuzz-audio", "", false);
            folder.createDirectory();
            return folder.getChildFile ("input");
        }();
        return file;
    }
}

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    // Started again by the Decoder below: be the decoder child, as the tool is.
    if (*argc > 1 && std::strcmp ((*argv)[1], DecoderProtocol::childMode) == 0)
        std::_Exit (runDecoderChild (*argc, *argv));
    // The decoder's warnings about damaged inputs are what most inputs here produce: unprinted,
    // so that the fuzzer's own report stays readable.
    std::cerr.rdbuf (nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto& file = inputFile();
    if (! file.replaceWithData (data, size))
        return 0;

    FileSafety::InputFile handle;
    juce::String error;
    if (! handle.open (file, (juce::int64) 1 << 30, error))
        return 0;

    FileSafety::DescriptorInputStream stream (handle.descriptor(), handle.size());
    juce::String problem;
    const auto header = AudioHeader::read (stream, handle.size(), problem);
    check (header.has_value() != problem.isNotEmpty(), "a header is both read and refused, or neither");
    if (! header)
        return 0;
    check (header->numChannels >= 1 && header->numChannels <= AudioHeader::maximumChannels, "a channel count out of range");
    check (header->sampleRate >= AudioHeader::minimumRate && header->sampleRate <= AudioHeader::maximumRate, "a rate out of range");
    check (header->isCompressed() || header->availableFrames * header->bytesPerFrame <= handle.size(), "more frames than bytes");

    // The boundary: a shorter watchdog than the tool's, so a stalling mutant costs a second.
    Decoder decoder (1000);
    const auto started = decoder.start (handle.descriptor(), handle.size(), file.getFullPathName(), error);
    // The links of a chained Ogg stream after the first (their count, rates and channels) are
    // checked by the decoder alone.
    const bool chained = header->container == AudioHeader::Container::oggVorbis;
    check (started != Decoder::Status::refused || chained, "the decoder refused what the header check accepted");
    check (started == Decoder::Status::ok || error.isNotEmpty(), "a decoder failure without a message");
    if (started != Decoder::Status::ok)
        return 0;
    const int firstChannels = juce::jmin (2, header->numChannels);
    check ((chained ? decoder.numChannels() >= firstChannels : decoder.numChannels() == firstChannels)
               && decoder.sampleRate() == header->sampleRate,
           "the decoder describes another file than the header check");

    juce::AudioBuffer<float> buffer (decoder.numChannels(), 4096);
    for (;;)
    {
        int frames = 0;
        const auto status = decoder.read (buffer, buffer.getNumSamples(), frames, error);
        if (status != Decoder::Status::ok)
        {
            check (error.isNotEmpty(), "a decoder failure without a message");
            break;
        }
        if (decoder.finished())
            break;
        check (frames == buffer.getNumSamples(), "a short read before the end");
    }
    const auto bound = header->isCompressed() ? handle.size() * AudioHeader::maximumFramesPerByte : header->availableFrames;
    check (decoder.framesDelivered() <= bound, "more audio than the file holds");
    return 0;
}
