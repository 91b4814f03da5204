#pragma once

// The audio files the render tool's tests make and read back, in a temporary folder.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport
{
    // Whether this build (the tool's with it) runs under a sanitizer, whose runtime reserves
    // terabytes of address space and reads /proc as it starts.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    inline constexpr bool sanitizedBuild = true;
#else
    inline constexpr bool sanitizedBuild = false;
#endif

    inline juce::File write (const juce::File& file, const juce::MemoryBlock& bytes)
    {
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    }

    inline juce::MemoryBlock contentOf (const juce::File& f)
    {
        juce::MemoryBlock block;
        f.loadFileAsData (block);
        return block;
    }

    // Every name in a folder, hidden ones too, in order.
    inline juce::StringArray namesIn (const juce::File& folder)
    {
        juce::StringArray names;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            names.add (f.getFileName());
        names.sort (false);
        return names;
    }

    inline std::unique_ptr<juce::AudioFormatReader> readWav (const juce::File& file)
    {
        auto stream = file.createInputStream();
        if (stream == nullptr)
            return {};
        return std::unique_ptr<juce::AudioFormatReader> (juce::WavAudioFormat().createReaderFor (stream.release(), true));
    }

    // WAV, AIFF, FLAC or Ogg Vorbis, by content.
    inline std::unique_ptr<juce::AudioFormatReader> readAny (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
    }

    // A file written by the framework's own writer: a sine at a quarter of full scale, or noise
    // (which FLAC cannot shrink much) when noisy. Nothing when the format cannot write it.
    inline juce::File writeWith (juce::AudioFormat&& format, const juce::File& file, int channels, double rate, int bits,
                                 int frames, bool noisy = false)
    {
        file.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate, (unsigned int) channels, bits, {}, 0));
        if (writer == nullptr)
            return {};
        stream.release();
        juce::Random random (1);
        juce::AudioBuffer<float> buffer (channels, frames);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < frames; ++i)
                buffer.setSample (ch, i, noisy ? random.nextFloat() - 0.5f : 0.25f * (float) std::sin (i * 0.05));
        writer->writeFromAudioSampleBuffer (buffer, 0, frames);
        return file;
    }

    // A mono 16-bit WAV of silence at 48 kHz as a sparse file: long to render, next to nothing
    // on disk. Nothing when the file cannot be made.
    inline juce::File writeSilence (const juce::File& file, juce::int64 frames)
    {
        const auto bytes = (juce::uint32) (frames * 2);
        juce::MemoryOutputStream header;
        header.write ("RIFF", 4);
        header.writeInt ((int) (36 + bytes));
        header.write ("WAVEfmt ", 8);
        header.writeInt (16);
        header.writeShort (1);
        header.writeShort (1);
        header.writeInt (48000);
        header.writeInt (48000 * 2);
        header.writeShort (2);
        header.writeShort (16);
        header.write ("data", 4);
        header.writeInt ((int) bytes);
        if (! file.replaceWithData (header.getData(), header.getDataSize()))
            return {};
        return ::truncate (file.getFullPathName().toRawUTF8(), (off_t) header.getDataSize() + (off_t) bytes) == 0 ? file : juce::File();
    }

    // Runs a shell command with its output in a file; the exit code.
    inline int runShell (const juce::String& command, const juce::File& log)
    {
        const auto full = command + " > '" + log.getFullPathName() + "' 2>&1 < /dev/null";
        const int status = std::system (full.toRawUTF8());
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    inline bool haveProgram (const char* name)
    {
        return std::system ((juce::String ("command -v ") + name + " > /dev/null 2>&1").toRawUTF8()) == 0;
    }
}
