// The render tool's decoding, run as a user runs it on real files in a temporary folder: a file
// that crashes or stalls its decoder, lies about its length, shrinks while read or is damaged
// fails (or renders what it really holds) alone, in a batch whose other files are rendered.

#include <gtest/gtest.h>

#include "tests/host/RenderTestFiles.h"
#include "tests/host/ToolRun.h"
#include "tests/support/TemporaryHome.h"
#include "tools/render/Decoder.h"
#include "tools/render/DecoderProtocol.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <limits>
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

//==================================================================================================
// Chained Ogg Vorbis files as oggenc writes and a user joins them, and decoders that would need
// more than a file may take.

namespace
{
    using TestSupport::haveProgram;
    using TestSupport::runShell;

    juce::uint32 oggChecksum (const juce::uint8* data, size_t size)
    {
        juce::uint32 crc = 0;
        for (size_t i = 0; i < size; ++i)
        {
            crc ^= (juce::uint32) data[i] << 24;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
        }
        return crc;
    }

    // One Ogg page holding the given packets whole (each under 255 * 255 bytes in all).
    void appendPage (juce::MemoryBlock& out, juce::uint32 serial, juce::uint32 sequence, int flags, juce::int64 granule,
                     const std::vector<juce::MemoryBlock>& packets)
    {
        juce::MemoryOutputStream page;
        page.write ("OggS", 4);
        page.writeByte (0);
        page.writeByte ((char) flags);
        page.writeInt64 (granule);
        page.writeInt ((int) serial);
        page.writeInt ((int) sequence);
        page.writeInt (0);
        juce::MemoryOutputStream lacing, body;
        for (const auto& packet : packets)
        {
            for (auto left = packet.getSize(); ; left -= 255)
            {
                lacing.writeByte ((char) juce::jmin ((size_t) 255, left));
                if (left < 255)
                    break;
            }
            body.write (packet.getData(), packet.getSize());
        }
        page.writeByte ((char) lacing.getDataSize());
        page << lacing.getMemoryBlock() << body.getMemoryBlock();
        auto block = page.getMemoryBlock();
        auto* bytes = static_cast<juce::uint8*> (block.getData());
        const auto crc = oggChecksum (bytes, block.getSize());
        for (int i = 0; i < 4; ++i)
            bytes[22 + i] = (juce::uint8) (crc >> (8 * i));
        out.append (block.getData(), block.getSize());
    }

    // The same Ogg stream under another serial number: a link that can follow it in a chain.
    juce::MemoryBlock withSerial (const juce::MemoryBlock& stream, juce::uint32 serial)
    {
        auto copy = stream;
        auto* b = static_cast<juce::uint8*> (copy.getData());
        for (size_t at = 0; at + 27 <= copy.getSize();)
        {
            size_t size = 27 + b[at + 26];
            for (int i = 0; i < b[at + 26]; ++i)
                size += b[at + 27 + (size_t) i];
            for (int i = 0; i < 4; ++i)
                b[at + 14 + (size_t) i] = (juce::uint8) (serial >> (8 * i));
            std::memset (b + at + 22, 0, 4);
            const auto crc = oggChecksum (b + at, size);
            for (int i = 0; i < 4; ++i)
                b[at + 22 + (size_t) i] = (juce::uint8) (crc >> (8 * i));
            at += size;
        }
        return copy;
    }

    // Bits as a Vorbis header packs them: each value from its lowest bit, bytes filled from theirs.
    struct BitWriter
    {
        juce::MemoryBlock bytes;
        size_t used = 0;
        void put (juce::uint32 value, int count)
        {
            for (int i = 0; i < count; ++i, ++used)
            {
                if (used % 8 == 0)
                    bytes.append ("", 1);
                static_cast<juce::uint8*> (bytes.getData())[used / 8] |= (juce::uint8) (((value >> i) & 1) << (used % 8));
            }
        }
    };

    // A mono Vorbis stream whose setup header declares 48 valid codebooks of 8191 entries in
    // 2047 dimensions (a few bytes apiece: each entry's vector repeats one quantised value),
    // with the least setup a decoder accepts around them, then one audio packet: decoding it
    // builds a table of 67 MB for each book, 3.2 GB in all.
    juce::MemoryBlock hugeCodebooks()
    {
        juce::MemoryOutputStream identification;
        identification.write ("\x01vorbis", 7);
        identification.writeInt (0);       // version
        identification.writeByte (1);      // channels
        identification.writeInt (44100);
        for (int i = 0; i < 3; ++i)
            identification.writeInt (0);   // bit rates
        identification.writeByte ((char) 0xb8); // block sizes 256 and 2048
        identification.writeByte (1);

        juce::MemoryOutputStream comment;
        comment.write ("\x03vorbis", 7);
        comment.writeInt (0);
        comment.writeInt (0);
        comment.writeByte (1);

        BitWriter setup;
        for (const char c : juce::String ("\x05vorbis"))
            setup.put ((juce::uint32) c, 8);
        setup.put (47, 8); // 48 codebooks
        for (int book = 0; book < 48; ++book)
        {
            setup.put (0x564342, 24);
            setup.put (2047, 16);     // dimensions
            setup.put (8191, 24);     // entries
            setup.put (1, 1);         // lengths in ascending runs: a complete code of
            setup.put (11, 5);        // one entry of 12 bits
            setup.put (1, 13);
            setup.put (8190, 13);     // and the others of 13
            setup.put (1, 4);         // a lattice lookup table: minimum and step 0,
            setup.put (0, 32); setup.put (0, 32); setup.put (0, 4); setup.put (0, 1);
            setup.put (0, 1);         // its one value of one bit
        }
        setup.put (0, 6); setup.put (0, 16);               // one time-domain placeholder
        setup.put (0, 6); setup.put (1, 16);               // one floor of type 1:
        setup.put (0, 5); setup.put (1, 2); setup.put (8, 4); // no partitions, multiplier 2, 8 range bits
        setup.put (0, 6); setup.put (0, 16);               // one residue of type 0:
        setup.put (0, 24); setup.put (0, 24); setup.put (0, 24); setup.put (0, 6); setup.put (0, 8);
        setup.put (0, 3); setup.put (0, 1);                // its one partition without books
        setup.put (0, 6); setup.put (0, 16);               // one mapping of type 0:
        setup.put (0, 1); setup.put (0, 1); setup.put (0, 2); // one submap, no coupling
        setup.put (0, 8); setup.put (0, 8); setup.put (0, 8); // floor 0, residue 0
        setup.put (0, 6);                                  // one mode:
        setup.put (0, 1); setup.put (0, 16); setup.put (0, 16); setup.put (0, 8);
        setup.put (1, 1);                                  // framing

        juce::MemoryBlock file, audio ("\0\0", 2);
        appendPage (file, 7, 0, 0x02, 0, { identification.getMemoryBlock() });
        appendPage (file, 7, 1, 0, 0, { comment.getMemoryBlock(), setup.bytes });
        appendPage (file, 7, 2, 0x04, 128, { audio, audio });
        return file;
    }

    // Writes a WAV of the given frames and encodes it with oggenc under the given serial number.
    juce::MemoryBlock oggencOf (const juce::File& folder, int channels, int frames, int serial)
    {
        const auto wav = TestSupport::writeWith (juce::WavAudioFormat(), folder.getChildFile ("link.wav"), channels, 44100, 16, frames);
        const auto ogg = folder.getChildFile ("link.ogg");
        const auto log = folder.getChildFile ("oggenc.txt");
        if (runShell ("oggenc -Q -s " + juce::String (serial) + " -o '" + ogg.getFullPathName() + "' '" + wav.getFullPathName() + "'", log) != 0)
            return {};
        return contentOf (ogg);
    }
}

TEST (RenderDecode, EveryLinkOfAChainedOggIsRenderedInOrder)
{
    if (! haveProgram ("oggenc"))
        GTEST_SKIP() << "oggenc is not installed (vorbis-tools; scripts/install-deps.sh installs it)";
    TemporaryHome home;
    const auto dir = home.folder;

    // Links of (channels, frames); small first links were the ones lost.
    struct Case { const char* name; std::vector<std::pair<int, int>> links; int channels; };
    const Case cases[] {
        { "three short links", { { 2, 44100 }, { 2, 44100 }, { 2, 44100 } }, 2 },
        { "a mono link before stereo ones", { { 1, 44100 }, { 2, 88200 }, { 2, 88200 } }, 2 },
        { "five one-sample links", { { 2, 1 }, { 2, 1 }, { 2, 1 }, { 2, 1 }, { 2, 1 } }, 2 },
        { "a stereo link before a mono one", { { 2, 22050 }, { 1, 22050 } }, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryBlock chain;
        int frames = 0, serial = 1;
        for (const auto& [channels, length] : c.links)
        {
            const auto link = oggencOf (dir, channels, length, serial++);
            ASSERT_GT (link.getSize(), 0u);
            chain.append (link.getData(), link.getSize());
            frames += length;
        }
        const auto input = write (dir.getChildFile ("chain.ogg"), chain);
        const auto output = dir.getChildFile ("out.wav");
        ToolRun run (dir, { "--tail-max", "0", input.getFullPathName(), output.getFullPathName() });
        ASSERT_TRUE (run.finish (30000));
        EXPECT_EQ (run.exitCode(), 0) << run.output();
        EXPECT_TRUE (run.output().contains ("a chained Ogg stream of " + juce::String ((int) c.links.size()) + " links; all were rendered"))
            << run.output();
        EXPECT_FALSE (run.output().contains ("gaps")) << run.output();
        auto reader = readAny (output);
        ASSERT_NE (reader, nullptr) << run.output();
        EXPECT_EQ (reader->lengthInSamples, frames);
        EXPECT_EQ ((int) reader->numChannels, c.channels);
    }
}

TEST (RenderDecode, AFileThatWouldTakeTooMuchToDecodeFailsAloneNamingTheLimit)
{
    if (! haveProgram ("oggenc"))
        GTEST_SKIP() << "oggenc is not installed (vorbis-tools; scripts/install-deps.sh installs it)";
    TemporaryHome home;
    const auto dir = home.folder;

    // One more one-sample link than the tool takes, each under its own serial number.
    const auto link = oggencOf (dir, 1, 1, 1);
    ASSERT_GT (link.getSize(), 0u);
    juce::MemoryOutputStream links;
    for (juce::uint32 i = 0; i <= (juce::uint32) DecoderProtocol::maxOggLinks; ++i)
        links << withSerial (link, i + 1);

    // An instrumented decoder has no address-space limit; its runtime ends it past a resident
    // size of its own (Decoder.cpp), which the parent reports as a crash.
    struct Case { const char* name; juce::MemoryBlock bytes; juce::String line; };
    const Case cases[] {
        { "links.ogg", links.getMemoryBlock(), "a chained Ogg stream of more than " + juce::String (DecoderProtocol::maxOggLinks) + " links is not rendered" },
        { "codebooks.ogg", hugeCodebooks(),
          TestSupport::sanitizedBuild ? juce::String()
                                      : "the Ogg Vorbis decoder needs more than " + juce::String (DecoderProtocol::memoryLimitMegabytes) + " MB to decode " },
    };
    const auto before = TestSupport::writeWith (juce::WavAudioFormat(), dir.getChildFile ("before.wav"), 1, 8000, 16, 800);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto input = write (dir.getChildFile (c.name), c.bytes);
        const auto out = dir.getChildFile ("out");
        out.deleteRecursively();
        ASSERT_TRUE (out.createDirectory());
        ToolRun run (dir, { "--tail-max", "0", "--out-dir", out.getFullPathName(), before.getFullPathName(), input.getFullPathName() });
        ASSERT_TRUE (run.finish (60000));
        const auto text = run.output();
        EXPECT_EQ (run.exitCode(), 1) << text;
        EXPECT_TRUE (text.contains ("FAILED " + input.getFullPathName() + ": ") && text.contains (c.line)) << text;
        EXPECT_TRUE (text.contains ("1 of 2 files rendered")) << text;
    }
}

//==================================================================================================
// Where the decoder runs: without /proc, and on a file whose reads are slow.

namespace
{
    // Runs a shell script as root of a user and mount namespace of its own (where it can mount
    // what it needs, seen by nobody else); its exit code, with its output in the log.
    int inNamespace (const juce::String& script, const juce::File& log)
    {
        const auto file = log.getSiblingFile ("script.sh");
        file.replaceWithText (script, false, false, "\n");
        return runShell ("unshare --user --map-root-user --mount sh '" + file.getFullPathName() + "'", log);
    }

    bool namespacesWork() { return std::system ("unshare --user --map-root-user --mount true > /dev/null 2>&1") == 0; }
}

TEST (RenderDecode, TheDecoderStartsWithoutProcAndWaitsForAFileWhoseReadIsSlow)
{
    if (! namespacesWork())
        GTEST_SKIP() << "this system allows no user and mount namespace (unshare -Urm)";
    TemporaryHome home;
    const auto dir = home.folder;
    const auto tool = juce::String (QUORL_RENDER_TOOL);
    const auto log = dir.getChildFile ("log.txt");

    // A chroot or a minimal container: /proc hidden under an empty file system. (A sanitizer's
    // runtime reads /proc as the tool starts: an instrumented tool cannot run there.)
    if (! TestSupport::sanitizedBuild)
    {
        const auto input = TestSupport::writeWith (juce::FlacAudioFormat(), dir.getChildFile ("in.flac"), 2, 8000, 16, 4000);
        const auto output = dir.getChildFile ("out.wav");
        const int code = inNamespace ("mount -t tmpfs none /proc && test ! -e /proc/self && exec '" + tool + "' --tail-max 0 '"
                                          + input.getFullPathName() + "' '" + output.getFullPathName() + "'",
                                      log);
        EXPECT_EQ (code, 0) << log.loadFileAsString();
        auto reader = readAny (output);
        ASSERT_NE (reader, nullptr) << log.loadFileAsString();
        EXPECT_EQ (reader->lengthInSamples, 4000);
    }

#ifdef QUORL_SLOW_READ_FS
    // One read that waits 6 s, more than the watchdog gives a decoder that spins.
    {
        const auto source = TestSupport::writeWith (juce::WavAudioFormat(), dir.getChildFile ("slow.wav"), 2, 44100, 16, 44100 * 2);
        const auto mount = dir.getChildFile ("share");
        ASSERT_TRUE (mount.createDirectory());
        const auto input = mount.getChildFile ("slow.wav"), output = dir.getChildFile ("slow-out.wav");
        const int code = inNamespace ("'" + juce::String (QUORL_SLOW_READ_FS) + "' '" + source.getFullPathName() + "' "
                                          + juce::String (Decoder::defaultWatchdogMilliseconds + 1000) + " 200000 '" + mount.getFullPathName()
                                          + "' 2> /dev/null &\n"
                                          + "for i in $(seq 200); do [ -e '" + input.getFullPathName() + "' ] && break; sleep 0.05; done\n"
                                          + "'" + tool + "' --tail-max 0 '" + input.getFullPathName() + "' '" + output.getFullPathName() + "'\n"
                                          + "code=$?; fusermount -u '" + mount.getFullPathName() + "'; wait; exit $code\n",
                                      log);
        const auto text = log.loadFileAsString();
        EXPECT_EQ (code, 0) << text;
        EXPECT_TRUE (text.contains ("waiting for " + input.getFullPathName() + ": a read of it has not returned for 5 s")) << text;
        EXPECT_FALSE (text.contains ("no progress")) << text;
        auto reader = readAny (output);
        ASSERT_NE (reader, nullptr) << text;
        EXPECT_EQ (reader->lengthInSamples, 44100 * 2);
    }
#endif
}

// Samples a float file holds that are not numbers, or that lie far beyond full scale.
TEST (RenderDecode, SamplesThatAreNotFiniteOrFarBeyondFullScaleAreCountedOnce)
{
    TemporaryHome home;
    const auto dir = home.folder;
    struct Case { const char* name; std::vector<float> values; const char* line; };
    const auto nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const Case cases[] {
        { "nan.wav", { nan, inf, -inf, nan, nan }, ": 5 of its samples are not a number or infinite; rendered as silence" },
        { "huge.wav", { 1.0e30f }, ": 1 of its samples lies far beyond full scale (peak +600.0 dBFS" },
        { "loud.wav", { 4.0f, -8.0f }, nullptr }, // overs of a float mix, not damage
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto input = dir.getChildFile (c.name);
        {
            auto stream = std::make_unique<juce::FileOutputStream> (input);
            std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), 8000, 1, 32, {}, 0));
            ASSERT_NE (writer, nullptr);
            stream.release();
            juce::AudioBuffer<float> buffer (1, 8000);
            buffer.clear();
            for (size_t i = 0; i < c.values.size(); ++i)
                buffer.setSample (0, 1000 + 7 * (int) i, c.values[i]);
            writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        }
        ToolRun run (dir, { "--tail-max", "0", input.getFullPathName(), dir.getChildFile ("out.wav").getFullPathName() });
        ASSERT_TRUE (run.finish (20000));
        const auto text = run.output();
        EXPECT_EQ (run.exitCode(), 0) << text;
        const auto warning = "warning: " + input.getFullPathName();
        if (c.line != nullptr)
        {
            EXPECT_TRUE (text.contains (warning + c.line)) << text;
            EXPECT_EQ (text.indexOf (warning), text.lastIndexOf (warning)) << text;
        }
        else
        {
            EXPECT_FALSE (text.contains (warning)) << text;
        }
    }
}
