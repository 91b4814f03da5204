#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <optional>

// The file an output is written as: the container comes from the output's extension and the
// sample format from --bits, and only combinations the framework's writers really produce are
// accepted (it writes 32-bit float in WAV only, and FLAC at 16 or 24 bits).
struct OutputFormat
{
    enum class Container { wav, aiff, flac };
    enum class Samples { int16, int24, float32 };

    Container container = Container::wav;
    Samples samples = Samples::int24;

    // "16", "24" or "32f"; nothing for anything else.
    static std::optional<Samples> parseBits (const juce::String& text);

    // The container an extension names ("wav", ".WAV", "aiff", "aif", "flac"), with a message
    // for any other.
    static std::optional<Container> containerForExtension (const juce::String& extension, juce::String& error);

    // The format a file is written in, from its extension; nothing, with the reason, when the
    // extension is unknown or the container cannot hold those samples.
    static std::optional<OutputFormat> forFile (const juce::File& file, Samples samples, juce::String& error);

    // Whether the container can hold the samples; false with the reason when not.
    static bool canWrite (Container container, Samples samples, juce::String& error);

    juce::String extension() const;    // ".wav", ".aiff", ".flac"
    juce::String describe() const;     // e.g. "24-bit WAV", "32-bit float WAV", "16-bit FLAC"
    int bitsPerSample() const;

    // A writer on the stream (which it takes over only when it returns one).
    std::unique_ptr<juce::AudioFormatWriter> createWriter (juce::OutputStream* stream, double sampleRate,
                                                           int numChannels) const;
};
