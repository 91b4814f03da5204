/*
 * Turns the text of --bits and an output's extension into a container and sample format the
 * framework can write, and makes the matching writer. forFile() chains containerForExtension() and
 * canWrite() and puts the file's path before whichever reason comes back. On success error is left
 * as it was, so callers judge by the result and not by the message. createWriter() does not repeat
 * the check: a pair assembled by hand, as for a batch, has to pass canWrite() first.
 */
#include "tools/render/OutputFormat.h"

namespace
{
    const char* const knownExtensions = ".wav, .aiff (or .aif) or .flac";

    const char* containerName (OutputFormat::Container container)
    {
        switch (container)
        {
            case OutputFormat::Container::aiff: return "AIFF";
            case OutputFormat::Container::flac: return "FLAC";
            // There is no default label, so a compiler that checks enum switches can point out a
            // container added later; until it has a case, it would be named WAV.
            case OutputFormat::Container::wav:  break;
        }
        return "WAV";
    }
}

std::optional<OutputFormat::Samples> OutputFormat::parseBits (const juce::String& text)
{
    if (text == "16") return Samples::int16;
    if (text == "24") return Samples::int24;
    if (text == "32f") return Samples::float32;
    return std::nullopt;
}

std::optional<OutputFormat::Container> OutputFormat::containerForExtension (const juce::String& extension, juce::String& error)
{
    // Both spellings in use meet here: --format passes "wav" and getFileExtension() gives ".WAV",
    // and each becomes "wav".
    const auto e = extension.trimCharactersAtStart (".").toLowerCase();
    if (e == "wav")                 return Container::wav;
    if (e == "aiff" || e == "aif")  return Container::aiff;
    if (e == "flac")                return Container::flac;

    if (e.isEmpty())
        error = "no extension to tell the output format by; give " + juce::String (knownExtensions);
    else if (e == "ogg" || e == "oga")
        error = "Ogg Vorbis is read but not written; give " + juce::String (knownExtensions);
    else
        error = "unknown output format '." + e + "'; give " + knownExtensions;
    return std::nullopt;
}

bool OutputFormat::canWrite (Container container, Samples samples, juce::String& error)
{
    // Float is the one sample format that depends on the container; 16 and 24 bits pass for all
    // three.
    if (samples == Samples::float32 && container != Container::wav)
    {
        error = juce::String (containerName (container)) + " cannot be written with 32-bit float samples (--bits 32f): "
                + (container == Container::flac ? "FLAC holds integer samples" : "the AIFF writer has no float encoding")
                + "; use --bits 16 or 24, or a .wav output";
        return false;
    }
    return true;
}

std::optional<OutputFormat> OutputFormat::forFile (const juce::File& file, Samples samples, juce::String& error)
{
    // The reason is collected apart from error so that the path can go in front: out.mp3 gives
    // "cannot write .../out.mp3: unknown output format '.mp3'; give ...".
    juce::String problem;
    const auto container = containerForExtension (file.getFileExtension(), problem);
    if (! container)
    {
        error = "cannot write " + file.getFullPathName() + ": " + problem;
        return std::nullopt;
    }
    if (! canWrite (*container, samples, problem))
    {
        error = "cannot write " + file.getFullPathName() + ": " + problem;
        return std::nullopt;
    }
    return OutputFormat { *container, samples };
}

juce::String OutputFormat::extension() const
{
    // One spelling per container: an output asked for as "aif" in a batch is still named .aiff.
    switch (container)
    {
        case Container::aiff: return ".aiff";
        case Container::flac: return ".flac";
        case Container::wav:  break;
    }
    return ".wav";
}

int OutputFormat::bitsPerSample() const
{
    switch (samples)
    {
        case Samples::int16:   return 16;
        case Samples::int24:   return 24;
        case Samples::float32: break;
    }
    // This number goes to the framework's writer as well as into describe(), so it has to be a
    // depth the chosen container accepts.
    return 32;
}

juce::String OutputFormat::describe() const
{
    return juce::String (bitsPerSample()) + "-bit " + (samples == Samples::float32 ? "float " : "") + containerName (container);
}

std::unique_ptr<juce::AudioFormatWriter> OutputFormat::createWriter (juce::OutputStream* stream, double sampleRate,
                                                                     int numChannels) const
{
    // The format object only makes the writer and goes at the end of this call. A null result
    // leaves the stream with the caller, which is why renderInto() releases its pointer only after
    // testing the writer.
    std::unique_ptr<juce::AudioFormat> format;
    switch (container)
    {
        case Container::aiff: format = std::make_unique<juce::AiffAudioFormat>(); break;
        case Container::flac: format = std::make_unique<juce::FlacAudioFormat>(); break;
        case Container::wav:  format = std::make_unique<juce::WavAudioFormat>(); break;
    }
    // The WAV writer writes 32-bit samples as IEEE float, its only 32-bit encoding.
    return std::unique_ptr<juce::AudioFormatWriter> (format->createWriterFor (stream, sampleRate, (unsigned int) numChannels,
                                                                              bitsPerSample(), {}, 0));
}
