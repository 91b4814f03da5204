// The render tool's decoding, run as a user runs it on real files in a temporary folder: a file
// that crashes or stalls its decoder, lies about its length, shrinks while read or is damaged
// fails (or renders what it really holds) alone, in a batch whose other files are rendered.

#include <gtest/gtest.h>

#include "tests/host/RenderTestFiles.h"
#include "tests/host/ToolRun.h"
#include "tests/support/TemporaryHome.h"
#include "tools/render/Decoder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <csignal>
#include <functional>
#include <unistd.h>

namespace
{
    using TestSupport::TemporaryHome;
    using TestSupport::ToolRun;
    using TestSupport::contentOf;
    using TestSupport::write;
    using TestSupport::writeWith;
    using TestSupport::readAny;

    // Anything in the folder besides the expected files (a temporary file left behind).
    juce::StringArray strayFiles (const juce::File& folder, const juce::StringArray& expected)
    {
        juce::StringArray stray;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            if (! expected.contains (f.getFileName()))
                stray.add (f.getFileName());
        return stray;
    }

    // The decoder child of a running tool that reads the given file, or 0 while there is none.
    pid_t decoderReading (pid_t tool, const juce::File& file)
    {
        // Any of its threads may have started the decoder (a batch's jobs each start their own).
        juce::String children;
        for (const auto& task : juce::File ("/proc/" + juce::String (tool) + "/task").findChildFiles (juce::File::findDirectories, false, "*"))
            children << task.getChildFile ("children").loadFileAsString() << " ";
        for (const auto& child : juce::StringArray::fromTokens (children, " \n", ""))
        {
            if (child.isEmpty())
                continue;
            char target[4096] {};
            const auto link = "/proc/" + child + "/fd/0";
            const auto n = ::readlink (link.toRawUTF8(), target, sizeof (target) - 1);
            if (n > 0 && juce::String::fromUTF8 (target, (int) n) == file.getFullPathName())
                return (pid_t) child.getIntValue();
        }
        return 0;
    }

    // Whether the running tool holds a file open inside the folder (its output being written).
    bool writesInto (pid_t tool, const juce::File& folder)
    {
        for (const auto& fd : juce::File ("/proc/" + juce::String (tool) + "/fd").findChildFiles (juce::File::findFiles, false, "*"))
        {
            char target[4096] {};
            const auto n = ::readlink (fd.getFullPathName().toRawUTF8(), target, sizeof (target) - 1);
            if (n > 0 && juce::String::fromUTF8 (target, (int) n).startsWith (folder.getFullPathName() + "/"))
                return true;
        }
        return false;
    }

    // The file as it has to be at the start, and what happens to it once the decoder reads it.
    struct Case
    {
        const char* name;
        std::function<juce::MemoryBlock (const juce::File& folder)> bytes;
        std::function<void (const juce::File& file, pid_t decoder)> whileRead; // may be empty
        const char* line;            // what its line holds: "FAILED ..." or a warning of a rendered file
        bool rendered;
        juce::int64 mostFrames = 0;  // a rendered file's longest output (its audio and the 1 s tail)
    };
}

TEST (RenderDecode, AFileThatBreaksItsDecoderFailsAloneAndNothingRendersPastWhatAFileHolds)
{
    TemporaryHome home;
    const auto dir = home.folder;
    const auto scratch = dir.getChildFile ("scratch");
    ASSERT_TRUE (scratch.createDirectory());

    const auto flacOf = [&] (int channels, double rate, int frames, bool noisy) {
        return contentOf (writeWith (juce::FlacAudioFormat(), scratch.getChildFile ("made.flac"), channels, rate, 16, frames, noisy));
    };
    const auto vorbisOf = [&] (int channels) {
        return contentOf (writeWith (juce::OggVorbisAudioFormat(), scratch.getChildFile ("made.ogg"), channels, 22050, 16, 11025));
    };

    // STREAMINFO starts at byte 8; its total sample count is the low 4 bits of byte 21 and bytes 22 ... 25.
    const auto claimingTenMinutes = [&] (const juce::File&) {
        auto block = flacOf (1, 44100, 6000, true);
        const juce::int64 claimed = 600 * 44100;
        auto* b = static_cast<juce::uint8*> (block.getData());
        b[21] = (juce::uint8) ((b[21] & 0xf0) | ((claimed >> 32) & 0x0f));
        for (int i = 0; i < 4; ++i)
            b[22 + i] = (juce::uint8) (claimed >> (8 * (3 - i)));
        return block;
    };
    const auto withId3 = [&] (const juce::File&) {
        juce::MemoryOutputStream out;
        out.write ("ID3\x03\x00\x00\x00\x00\x01\x00", 10); // a 128-byte tag (sizes in 7-bit bytes)
        out.write ("TIT2\x00\x00\x00\x06\x00\x00\x00Song", 15);
        for (int i = 15; i < 128; ++i)
            out.writeByte (0);
        const auto flac = flacOf (2, 22050, 4000, false);
        out.write (flac.getData(), flac.getSize());
        return out.getMemoryBlock();
    };
    // Two links, mono then stereo: the chained stream that crashed the framework's Ogg reader.
    const auto chained = [&] (const juce::File&) {
        auto block = vorbisOf (1);
        block.append (vorbisOf (2).getData(), vorbisOf (2).getSize());
        return block;
    };
    // The first page (the identification header) alone: the comment and setup headers are missing.
    const auto headless = [&] (const juce::File&) {
        auto block = vorbisOf (2);
        const auto* b = static_cast<const juce::uint8*> (block.getData());
        int size = 27 + b[26];
        for (int i = 0; i < b[26]; ++i)
            size += b[27 + i];
        block.setSize ((size_t) size);
        return block;
    };
    // A cue-label list that runs past the end of the file, after the sound data: the framework's
    // WAV reader spins on it for ever.
    const auto spinningWav = [&] (const juce::File&) {
        auto block = contentOf (writeWith (juce::WavAudioFormat(), scratch.getChildFile ("made.wav"), 2, 8000, 16, 800));
        block.append ("LIST\xc8\x00\x00\x00" "adtl" "labl\x14\x00\x00\x00\x01\x00\x00\x00", 24);
        const auto riffSize = (juce::uint32) block.getSize() - 8 + 200 - 16;
        block.copyFrom (&riffSize, 4, 4);
        return block;
    };
    const auto mutatedSetup = [&] (const juce::File&) {
        return contentOf (juce::File (QUORL_SOURCE_DIR).getChildFile ("tests/fuzz/regressions/audio/vorbis-setup-sigfpe.ogg"));
    };
    // Long enough (a minute of noise) that the decoder is still reading when the test acts.
    const auto longFlac = [&] (const juce::File&) { return flacOf (2, 44100, 44100 * 60, true); };
    const auto shrink = [] (const juce::File& file, pid_t) { ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) (file.getSize() / 2)), 0); };
    const auto crash = [] (const juce::File&, pid_t decoder) { ::kill (decoder, SIGFPE); };

    const Case cases[] {
        { "chained.ogg", chained, {}, "a chained Ogg stream of 2 links", true, 22050 + 22050 },
        { "setup.ogg", mutatedSetup, {}, "its audio packets do not decode with its headers", false },
        { "headless.ogg", headless, {}, "the Vorbis comment and setup headers after the identification header are missing or damaged", false },
        { "cues.wav", spinningWav, {}, "the WAV decoder made no progress for 5 s on", false },
        { "shrinking.flac", longFlac, shrink, "the file shrank while it was read", false },
        { "crashing.flac", longFlac, crash, "the FLAC decoder crashed (SIGFPE) on", false },
        { "tenminutes.flac", claimingTenMinutes, {}, "but the file holds only 6000", true, 6000 + 44100 },
        { "tagged.flac", withId3, {}, nullptr, true, 4000 + 22050 },
    };

    const auto before = writeWith (juce::WavAudioFormat(), dir.getChildFile ("before.wav"), 2, 8000, 16, 2000);
    const auto after = writeWith (juce::FlacAudioFormat(), dir.getChildFile ("after.flac"), 1, 16000, 16, 3000);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto input = write (dir.getChildFile (c.name), c.bytes (scratch));
        ASSERT_GT (input.getSize(), 0);
        const auto out = dir.getChildFile ("out");
        out.deleteRecursively();
        ASSERT_TRUE (out.createDirectory());

        // One job, so that the file's decoder is the one at work while its output is open.
        ToolRun run (dir, { "--jobs", "1", "--tail-max", "1", "--out-dir", out.getFullPathName(),
                            before.getFullPathName(), input.getFullPathName(), after.getFullPathName() });
        if (c.whileRead)
        {
            pid_t decoder = 0;
            for (int waited = 0; decoder == 0 && waited < 30000; waited += 1)
            {
                decoder = decoderReading (run.processId(), input);
                if (decoder == 0)
                    juce::Thread::sleep (1);
            }
            ASSERT_NE (decoder, 0) << "no decoder ever read " << c.name;
            // Once the output is open the decoder has described the file and is decoding it.
            for (int waited = 0; ! writesInto (run.processId(), out) && waited < 30000; waited += 1)
                juce::Thread::sleep (1);
            c.whileRead (input, decoder);
        }
        ASSERT_TRUE (run.finish (60000));
        const auto text = run.output();
        const auto outputOf = [&] (const juce::File& f) { return out.getChildFile (f.getFileNameWithoutExtension() + "-quorl.wav"); };

        for (const auto& good : { before, after })
            EXPECT_TRUE (text.contains ("ok " + good.getFullPathName() + " -> " + outputOf (good).getFullPathName())) << text;
        juce::StringArray expected { outputOf (before).getFileName(), outputOf (after).getFileName() };
        if (c.rendered)
        {
            EXPECT_EQ (run.exitCode(), 0) << text;
            EXPECT_TRUE (text.contains ("3 of 3 files rendered into " + out.getFullPathName())) << text;
            EXPECT_TRUE (text.contains ("ok " + input.getFullPathName())) << text;
            if (c.line != nullptr)
            {
                EXPECT_TRUE (text.contains ("warning: " + input.getFullPathName() + ": ") && text.contains (c.line)) << text;
            }
            auto reader = readAny (outputOf (input));
            ASSERT_NE (reader, nullptr);
            EXPECT_LE (reader->lengthInSamples, c.mostFrames);
            EXPECT_GT (reader->lengthInSamples, c.mostFrames / 3);
            expected.add (outputOf (input).getFileName());
        }
        else
        {
            EXPECT_EQ (run.exitCode(), 1) << text;
            EXPECT_TRUE (text.contains ("FAILED " + input.getFullPathName() + ": ")) << text;
            EXPECT_TRUE (text.contains (c.line)) << text;
            EXPECT_TRUE (text.contains ("2 of 3 files rendered into " + out.getFullPathName() + ", 1 failed")) << text;
        }
        EXPECT_TRUE (strayFiles (out, expected).isEmpty()) << strayFiles (out, expected).joinIntoString (", ");
        input.deleteFile();
    }
}

TEST (RenderDecode, CtrlCStopsTheToolDuringAStalledDecoderAndTheDecoderNeverOutlivesTheTool)
{
    TemporaryHome home;
    const auto dir = home.folder;
    const auto stalling = juce::File (QUORL_SOURCE_DIR).getChildFile ("tests/fuzz/regressions/audio/cue-list-past-the-end.wav");
    const auto output = dir.getChildFile ("out.wav");

    // SIGINT as a terminal sends it, to the tool and its decoder alike; then SIGKILL, which the
    // tool cannot pass on: its decoder must end with it all the same.
    for (int signalNumber : { SIGINT, SIGKILL })
    {
        SCOPED_TRACE (signalNumber);
        ToolRun run (dir, { "--quiet", stalling.getFullPathName(), output.getFullPathName() });
        pid_t decoder = 0;
        for (int waited = 0; decoder == 0 && waited < 30000; ++waited)
        {
            decoder = decoderReading (run.processId(), stalling);
            if (decoder == 0)
                juce::Thread::sleep (1);
        }
        ASSERT_NE (decoder, 0);
        juce::Thread::sleep (200); // the framework's reader is spinning by now

        run.signal (signalNumber);
        if (signalNumber == SIGINT)
            ::kill (decoder, SIGINT);
        ASSERT_TRUE (run.finish (2000)) << "the tool did not stop";
        if (signalNumber == SIGINT)
        {
            EXPECT_EQ (run.exitCode(), 128 + SIGINT) << run.output();
            EXPECT_TRUE (run.output().contains ("interrupted by SIGINT")) << run.output();
        }
        bool decoderGone = false;
        for (int waited = 0; ! decoderGone && waited < 2000; waited += 10)
        {
            decoderGone = ::kill (decoder, 0) != 0 || ! juce::File ("/proc/" + juce::String (decoder) + "/stat").loadFileAsString()
                                                               .fromLastOccurrenceOf (")", false, false).trimStart().startsWith ("R");
            if (! decoderGone)
                juce::Thread::sleep (10);
        }
        EXPECT_TRUE (decoderGone) << "the decoder " << decoder << " still runs";
        EXPECT_FALSE (output.exists());
        if (signalNumber == SIGINT)
        {
            EXPECT_TRUE (dir.findChildFiles (juce::File::findFilesAndDirectories, false, ".*").isEmpty()); // no temporary file
        }
    }
}

// The watchdog times the decoder, not the renderer: a tool suspended with its decoder (Ctrl-Z,
// then fg, as a terminal does it to the whole job) for longer than the watchdog renders on to
// a complete file when it is resumed.
TEST (RenderDecode, ATimeTheToolSpendsSuspendedIsNotADecoderThatStalled)
{
    TemporaryHome home;
    const auto dir = home.folder;
    // Five minutes of 48 kHz mono: long enough that the render is still going when it is
    // suspended.
    const auto input = writeWith (juce::WavAudioFormat(), dir.getChildFile ("long.wav"), 1, 48000, 16, 48000 * 300);
    ASSERT_TRUE (input.existsAsFile());
    // In a folder of its own, so that the tool holding a file open there means it writes its output.
    const auto outputFolder = dir.getChildFile ("out");
    ASSERT_TRUE (outputFolder.createDirectory());
    const auto output = outputFolder.getChildFile ("out.wav");

    ToolRun run (dir, { "--quiet", "--tail-max", "0", input.getFullPathName(), output.getFullPathName() });
    pid_t decoder = 0;
    for (int waited = 0; decoder == 0 && waited < 30000; ++waited)
    {
        decoder = decoderReading (run.processId(), input);
        if (decoder == 0)
            juce::Thread::sleep (1);
    }
    ASSERT_NE (decoder, 0) << run.output();
    for (int waited = 0; ! writesInto (run.processId(), outputFolder) && waited < 30000; ++waited)
        juce::Thread::sleep (1);

    run.signal (SIGSTOP);
    ::kill (decoder, SIGSTOP);
    juce::Thread::sleep (Decoder::defaultWatchdogMilliseconds + 1000);
    ::kill (decoder, SIGCONT);
    run.signal (SIGCONT);

    ASSERT_TRUE (run.finish (60000));
    EXPECT_EQ (run.exitCode(), 0) << run.output();
    EXPECT_FALSE (run.output().contains ("no progress")) << run.output();
    auto reader = readAny (output);
    ASSERT_NE (reader, nullptr) << run.output();
    EXPECT_EQ (reader->lengthInSamples, 48000 * 300);
}
