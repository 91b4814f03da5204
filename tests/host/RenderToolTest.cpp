// The render tool run as a user runs it, as a process on real files in a temporary folder: it
// reads only regular files, never replaces anything but a regular file, never destroys its
// input however the output names it, cleans up when interrupted, says what is wrong with an
// input it cannot render, and appends a tail as long as the tail sounds.

#include <gtest/gtest.h>

#include "presets/PresetFiles.h"
#include "tests/host/RenderTestFiles.h"
#include "tests/host/ToolRun.h"
#include "tests/support/TemporaryHome.h"
#include "tools/hosting/QuorlHost.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    using TestSupport::TemporaryHome;
    using TestSupport::ToolRun;
    using TestSupport::write;
    using TestSupport::contentOf;
    using TestSupport::readWav;
    using TestSupport::readAny;
    using TestSupport::writeWith;

    //==============================================================================================
    // Test files, byte by byte.

    struct Chunk
    {
        // Exactly four characters are copied from here into the file, so a shorter name has to be
        // padded with spaces, as "fmt " is.
        const char* name;
        juce::MemoryBlock body;
        // Any negative value means the real size of the body, while 0 would be written as a claim
        // of no bytes. A claim larger than the body gives a header that promises data the file
        // does not hold, or that a later truncate supplies as a hole.
        juce::int64 claimedSize = -1; // the size the chunk header gives, when not the real one
    };

    // Builds a whole chunked file in memory: the magic, the size of everything after it, the type,
    // then the chunks in the order given. The same code serves WAV and AIFF, which differ here
    // only in their names and in the byte order of the sizes. Nothing is checked, so the tests can
    // pass chunks that do not fit together.
    juce::MemoryBlock riff (const char* magic, const char* type, const std::vector<Chunk>& chunks, bool bigEndian = false)
    {
        juce::MemoryOutputStream out;
        out.write (magic, 4);
        auto writeSize = [&] (juce::uint32 v) { bigEndian ? out.writeIntBigEndian ((int) v) : out.writeInt ((int) v); };
        // The contents go into a stream of their own first, because their total size has to be
        // written ahead of them.
        juce::MemoryOutputStream content;
        content.write (type, 4);
        for (const auto& c : chunks)
        {
            content.write (c.name, 4);
            const auto size = c.claimedSize >= 0 ? (juce::uint32) c.claimedSize : (juce::uint32) c.body.getSize();
            bigEndian ? content.writeIntBigEndian ((int) size) : content.writeInt ((int) size);
            content.write (c.body.getData(), c.body.getSize());
            // Chunks start at even offsets, so an odd body gets a zero byte after it. The chunk's
            // own size does not count that byte but the outer size does: a body of 3 bytes is
            // recorded as 3 and takes up 4.
            if ((c.body.getSize() & 1) != 0)
                content.writeByte (0);
        }
        // The outer size leaves out the 8 bytes of the magic and of itself. It counts bytes really
        // written, never claimed ones: with a 16-byte "fmt " and an empty "data" chunk it is 4 +
        // 24 + 8 = 36, in a file of 44 bytes, whatever the data chunk claims.
        writeSize ((juce::uint32) content.getDataSize());
        out.write (content.getData(), content.getDataSize());
        return out.getMemoryBlock();
    }

    // The 16-byte body of a WAV "fmt " chunk. The values are written as they come, so the refusal
    // tests can ask for 0 channels, 12 bits or an unknown tag and still get a chunk of the right
    // shape.
    juce::MemoryBlock fmtChunk (int tag, int channels, int rate, int bits)
    {
        juce::MemoryOutputStream out;
        out.writeShort ((short) tag);
        out.writeShort ((short) channels);
        out.writeInt (rate);
        // Bytes per second, then bytes per frame on the next line, both derived so that they agree
        // with the other fields. Stereo 16-bit at 8000 Hz gives 32000 and 4.
        out.writeInt (rate * channels * bits / 8);
        out.writeShort ((short) (channels * bits / 8));
        out.writeShort ((short) bits);
        return out.getMemoryBlock();
    }

    // A sine at a quarter of full scale, as 16-bit little-endian integers.
    juce::MemoryBlock sine16 (int frames, int channels, bool bigEndian = false)
    {
        juce::MemoryOutputStream out;
        for (int i = 0; i < frames; ++i)
            for (int ch = 0; ch < channels; ++ch)
            {
                // 8192 of 32768 is the quarter of full scale. Every channel of a frame gets the
                // same value, one after the other, so a file of this has identical channels.
                const auto v = (short) (8192.0 * std::sin (i * 0.05));
                bigEndian ? out.writeShortBigEndian (v) : out.writeShort (v);
            }
        return out.getMemoryBlock();
    }

    // The header describes the data as the caller says, whatever the data is. A test can therefore
    // put 16-bit samples behind a header that claims 64-bit floats, to see the header refused.
    juce::MemoryBlock wav (int tag, int channels, int rate, int bits, const juce::MemoryBlock& data)
    {
        return riff ("RIFF", "WAVE", { { "fmt ", fmtChunk (tag, channels, rate, bits) }, { "data", data } });
    }

    // A plain stereo 16-bit PCM file that the tool is expected to accept. A frame is 4 bytes and
    // the data starts at byte 44, which the test that patches the data size counts on.
    juce::MemoryBlock wav16 (int frames, int rate = 8000) { return wav (1, 2, rate, 16, sine16 (frames, 2)); }

    // An AIFF or AIFF-C file, with its fields big-endian. The samples in data are copied as they
    // are, so the caller picks their byte order: big-endian for plain AIFF, little-endian for
    // "sowt". The rate must be at least 1 and loses any fraction.
    juce::MemoryBlock aiff (const char* type, int channels, double rate, int bits, const char* compression,
                            const juce::MemoryBlock& data, bool withSound = true)
    {
        juce::MemoryOutputStream comm;
        comm.writeShortBigEndian ((short) channels);
        // The frame count follows from the size of the data and the claimed format, not from what
        // the data was made as. The 400 bytes of 100 stereo 16-bit frames count as 25 frames when
        // the header says 64 bits. A channel times its bits must come to at least one byte.
        comm.writeIntBigEndian (bits > 0 ? (int) (data.getSize() / (size_t) (channels * bits / 8)) : 0);
        comm.writeShortBigEndian ((short) bits);
        // The rate is stored as an 80-bit extended float: a 16-bit exponent biased by 16383 and a
        // 64-bit mantissa whose top bit is set. The loop shifts the rate up until that bit is set
        // and lowers the exponent for each shift. For 8000 the highest bit is bit 12, so 51 shifts
        // leave 16446 - 51 = 16395, which is 16383 + 12. A rate of 0 would never end the loop.
        int exponent = 16383 + 63;
        auto mantissa = (juce::uint64) rate;
        while ((mantissa & 0x8000000000000000ull) == 0) { mantissa <<= 1; --exponent; }
        comm.writeShortBigEndian ((short) exponent);
        comm.writeInt64BigEndian ((juce::int64) mantissa);
        // Only AIFF-C has these fields: the four-character compression type and its name as a
        // counted string. The name is empty, so its length byte is 0, and a second zero byte keeps
        // the chunk even.
        if (compression != nullptr)
        {
            comm.write (compression, 4);
            comm.writeByte (0);
            comm.writeByte (0);
        }
        juce::MemoryOutputStream ssnd;
        // The sound chunk begins with an offset and a block size. Both are 0, so the samples
        // follow at once.
        ssnd.writeIntBigEndian (0);
        ssnd.writeIntBigEndian (0);
        ssnd.write (data.getData(), data.getSize());
        std::vector<Chunk> chunks { { "COMM", comm.getMemoryBlock() } };
        if (withSound)
            chunks.push_back ({ "SSND", ssnd.getMemoryBlock() });
        return riff ("FORM", type, chunks, true);
    }

    // Files in the folder that the test did not put there (a temporary file left behind).
    juce::StringArray strayFiles (const juce::File& folder, const juce::StringArray& expected)
    {
        // The folder is searched in two passes and not below its top level. A missing expected
        // file is not noticed here; a test that needs one to exist has to check that itself.
        juce::StringArray stray;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false, "*"))
            if (! expected.contains (f.getFileName()) && ! f.getFileName().startsWith ("tool-output"))
                stray.add (f.getFileName());
        // Hidden names count as stray without exception, even when they are in the expected list,
        // since a temporary file is often given a leading dot.
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, ".*"))
            stray.add (f.getFileName());
        return stray;
    }

    // The type and permission bits of the name itself: lstat does not follow a symbolic link. A
    // link that was replaced by a regular file therefore shows as a change of type, which stat on
    // its target would hide.
    mode_t modeOf (const juce::File& f)
    {
        struct stat st {};
        ::lstat (f.getFullPathName().toRawUTF8(), &st);
        return st.st_mode;
    }

    // The peak of the last frames of a render, over every channel.
    float peakOf (juce::AudioFormatReader& reader, juce::int64 start, juce::int64 count)
    {
        // The whole range is read into memory at once, so count has to fit an int. The range may
        // lie anywhere in the file: tests pass a single frame or the full length as well as the
        // end.
        juce::AudioBuffer<float> buffer ((int) reader.numChannels, (int) count);
        reader.read (&buffer, 0, (int) count, start, true, true);
        return buffer.getMagnitude (0, (int) count);
    }
}

//==================================================================================================
TEST (RenderTool, InputsThatAreNotRegularFilesAreRefusedAtOnce)
{
    TemporaryHome home;
    const auto dir = home.folder;
    const auto output = dir.getChildFile ("keep.wav");
    // The output already exists in every case, so a tool that opened or emptied it before looking
    // at its input would be caught by the text having changed.
    output.replaceWithText ("the user's file");
    // The test never opens the other end of the pipe, so an ordinary blocking open for reading
    // would wait for a writer that does not come.
    const auto fifo = dir.getChildFile ("pipe.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);
    const auto folder = dir.getChildFile ("folder.wav");
    folder.createDirectory();

    struct Case { juce::StringArray args; const char* message; };
    const Case cases[] {
        { { fifo.getFullPathName() }, "FIFO" },
        { { "/dev/zero" }, "character device" },
        { { "/dev/urandom" }, "character device" },
        { { folder.getFullPathName() }, "directory" },
        { { dir.getChildFile ("missing.wav").getFullPathName() }, "cannot open" },
        { { "--preset-file", fifo.getFullPathName() }, "FIFO" },
        { { "--preset-file", "/dev/zero" }, "character device" },
        { { "--preset-file", folder.getFullPathName() }, "directory" },
    };
    for (const auto& c : cases)
    {
        auto args = c.args;
        // The output goes last in each command line. In the --preset-file cases it is the only
        // file named without an option, so what is refused there is the preset and not an input.
        args.add (output.getFullPathName());
        ToolRun run (dir, args);
        // Prompt: nothing here loads the plug-in, and a blocked open or an endless read would
        // run into the limit.
        ASSERT_TRUE (run.finish (20000)) << "still running: " << args.joinIntoString (" ");
        // Throughout these tests 1 is the code for a run that could not be carried out, and 2 the
        // code for a command line the tool does not accept.
        EXPECT_EQ (run.exitCode(), 1) << args.joinIntoString (" ") << "\n" << run.output();
        EXPECT_TRUE (run.output().contains (c.message)) << run.output();
        EXPECT_EQ (output.loadFileAsString(), "the user's file");
    }
    EXPECT_TRUE (strayFiles (dir, { "keep.wav", "pipe.wav", "folder.wav" }).isEmpty());
}

// The input is a good one in every case, so the refusal can only come from the output. Two of the
// targets are links, for which the message has to name the kind of file they lead to.
TEST (RenderTool, OnlyARegularFileIsEverReplaced)
{
    TemporaryHome home;
    const auto dir = home.folder;
    const auto input = write (dir.getChildFile ("in.wav"), wav16 (400));
    const auto folder = dir.getChildFile ("folder.wav");
    folder.createDirectory();
    const auto fifo = dir.getChildFile ("pipe.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);
    // Writing through this link would quietly lose the render, and renaming a finished file onto
    // it would replace the link. The tool must do neither.
    const auto toDevice = dir.getChildFile ("null.wav");
    ASSERT_TRUE (juce::File ("/dev/null").createSymbolicLink (toDevice, true));
    const auto toFolder = dir.getChildFile ("linked-folder.wav");
    ASSERT_TRUE (folder.createSymbolicLink (toFolder, true));

    const std::pair<juce::File, const char*> cases[] {
        { folder, "it is a directory" },
        { fifo, "it is a FIFO" },
        { toDevice, "it is a character device" },
        { toFolder, "it is a directory" },
    };
    for (const auto& [target, message] : cases)
    {
        // Taken before the run and compared after it. For the two links this is the mode of the
        // link itself, so it shows whether the link is still there.
        const auto modeBefore = modeOf (target);
        ToolRun run (dir, { "--quiet", input.getFullPathName(), target.getFullPathName() });
        ASSERT_TRUE (run.finish (20000));
        EXPECT_EQ (run.exitCode(), 1) << target.getFileName();
        EXPECT_TRUE (run.output().contains ("refusing to replace")) << run.output();
        EXPECT_TRUE (run.output().contains (message)) << run.output();
        EXPECT_EQ (modeOf (target), modeBefore) << target.getFileName();
    }
    EXPECT_TRUE (folder.isDirectory());
    // The refused directory must not have received the output, or a temporary file, inside it
    // either.
    EXPECT_TRUE (folder.findChildFiles (juce::File::findFilesAndDirectories, false).isEmpty());
    EXPECT_TRUE (strayFiles (dir, { "in.wav", "folder.wav", "pipe.wav", "null.wav", "linked-folder.wav" }).isEmpty());
}

TEST (RenderTool, TheScreenshotNeverReplacesAnythingButARegularFile)
{
    // Without a display the tool also exits with 1, but for another reason and with another
    // message. Stopping here tells whoever runs the tests what is needed instead of failing on the
    // text below.
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    TemporaryHome home;
    const auto fifo = home.folder.getChildFile ("shot.png");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);
    ToolRun run (home.folder, { "--screenshot", fifo.getFullPathName() });
    ASSERT_TRUE (run.finish (30000));
    EXPECT_EQ (run.exitCode(), 1);
    EXPECT_TRUE (run.output().contains ("refusing to replace")) << run.output();
    // The exit code and the message alone would not show that the pipe survived, so its type is
    // looked at again.
    EXPECT_TRUE (S_ISFIFO (modeOf (fifo)));
}

// Both ways of having no display must lead to the same message, exit code 1 and no picture file,
// not even an empty one. The time limit also covers a connection attempt that hangs.
TEST (RenderTool, ScreenshotWithoutAnXDisplayFailsWithAMessage)
{
    TemporaryHome home;
    const auto picture = home.folder.getChildFile ("window.png");
    // No display at all, and one where no server answers.
    for (const auto& display : { juce::String ("DISPLAY"), juce::String ("DISPLAY=:4711") })
    {
        ToolRun run (home.folder, { "--screenshot", picture.getFullPathName() }, { display });
        ASSERT_TRUE (run.finish (30000));
        EXPECT_EQ (run.exitCode(), 1) << display << "\n" << run.output();
        EXPECT_TRUE (run.output().contains ("needs an X display")) << run.output();
        EXPECT_FALSE (picture.exists());
    }
}

// One folder holds the input under several names: its own, a hard link, a link, a link to that
// link, and paths through a link to the folder. Each case names the input one way and the output
// another, and the contents are compared after every run. A preset file and a plug-in module are
// protected in the same way.
TEST (RenderTool, TheInputIsNeverOverwrittenUnderAnyOfItsNames)
{
    TemporaryHome home;
    const auto dir = home.folder;
    const auto input = write (dir.getChildFile ("in.wav"), wav16 (400));
    const auto original = contentOf (input);
    dir.getChildFile ("sub").createDirectory();
    // This link leads back to the folder it lies in, so a path can go through it any number of
    // times: linked/linked/hard.wav is the same file as hard.wav.
    ASSERT_TRUE (dir.createSymbolicLink (dir.getChildFile ("linked"), true));
    // A hard link is an equal name for the same file. Resolving links and dots in the paths cannot
    // show that in.wav and hard.wav are one; only the identity of the file itself can.
    ASSERT_EQ (::link (input.getFullPathName().toRawUTF8(), dir.getChildFile ("hard.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (input.createSymbolicLink (dir.getChildFile ("link1.wav"), true));
    // The second link points to the first and not to the input, so finding the file behind
    // link2.wav takes two steps.
    ASSERT_TRUE (dir.getChildFile ("link1.wav").createSymbolicLink (dir.getChildFile ("link2.wav"), true));
    const auto preset = dir.getChildFile ("Quiet.xml");
    preset.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorlState presetName=\"Quiet\"><PARAM id=\"mix\" value=\"0\"/></QuorlState>");

    // A copy of the plug-in, so that a failure here cannot damage the build's own.
    const auto bundle = dir.getChildFile ("Copy.vst3");
    ASSERT_TRUE (QuorlHost::builtBundle().copyDirectoryTo (bundle));
    // The place of the module inside the built bundle, carried over to the copy.
    const auto module = bundle.getChildFile (juce::File (QUORL_BUILT_MODULE).getRelativePathFrom (QuorlHost::builtBundle()));
    ASSERT_TRUE (module.existsAsFile());
    const auto moduleBytes = module.getSize();

    // Paths are joined as plain text so that the dots and links in them reach the tool as written.
    // Going through juce::File could tidy them up first.
    const auto path = [&] (const char* relative) { return dir.getFullPathName() + "/" + relative; };
    struct Case { juce::StringArray args; const char* message; };
    // In each of the first six cases the input comes first and the output second. Two of them name
    // the input by a link or a hard link, so comparing the output with in.wav alone would not be
    // enough: link2.wav and sub/../link1.wav both lead to it.
    const Case cases[] {
        { { input.getFullPathName(), path ("in.wav") }, "refusing to overwrite the input file" },
        { { input.getFullPathName(), path ("./sub/../in.wav") }, "refusing to overwrite the input file" },
        { { input.getFullPathName(), path ("linked/in.wav") }, "refusing to overwrite the input file" },
        { { input.getFullPathName(), path ("linked/linked/hard.wav") }, "refusing to overwrite the input file" },
        { { path ("link2.wav"), path ("sub/../link1.wav") }, "refusing to overwrite the input file" },
        { { path ("hard.wav"), path ("link2.wav") }, "refusing to overwrite the input file" },
        { { "--preset-file", preset.getFullPathName(), path ("linked/Quiet.xml") }, "refusing to overwrite the preset file" },
        { { "--plugin", bundle.getFullPathName(), module.getFullPathName() }, "refusing to write inside the plug-in bundle" },
    };
    for (const auto& c : cases)
    {
        auto args = c.args;
        args.add ("--quiet");
        ToolRun run (dir, args);
        ASSERT_TRUE (run.finish (20000));
        EXPECT_EQ (run.exitCode(), 1) << args.joinIntoString (" ");
        EXPECT_TRUE (run.output().contains (c.message)) << args.joinIntoString (" ") << "\n" << run.output();
        EXPECT_EQ (contentOf (input), original);
        // Renaming a finished file onto a link would leave the input's bytes untouched and still
        // destroy the link, which the comparison of contents above would miss.
        EXPECT_TRUE (dir.getChildFile ("link1.wav").isSymbolicLink());
        EXPECT_TRUE (dir.getChildFile ("link2.wav").isSymbolicLink());
    }
    EXPECT_TRUE (preset.loadFileAsString().contains ("Quiet"));
    EXPECT_EQ (module.getSize(), moduleBytes);
    EXPECT_TRUE (strayFiles (dir, { "in.wav", "sub", "linked", "hard.wav", "link1.wav", "link2.wav", "Quiet.xml", "Copy.vst3" }).isEmpty());
}

TEST (RenderTool, AnInterruptedRenderLeavesNoTemporaryFileAndTheOutputAsItWas)
{
    TemporaryHome home;
    const auto dir = home.folder;
    const auto output = dir.getChildFile ("keep.wav");

    // Ten minutes of silence in a sparse file: long to render, nothing on disk.
    const auto input = dir.getChildFile ("long.wav");
    // 28,800,000 frames of 2 bytes make 57,600,000 bytes of sound, which still fits the int
    // arithmetic below.
    const int frames = 48000 * 600;
    {
        // Only the 44 bytes of header are really written. The data chunk has an empty body but
        // claims the full size, and the truncate below makes the file long enough to keep that
        // promise.
        auto header = riff ("RIFF", "WAVE", { { "fmt ", fmtChunk (1, 1, 48000, 16) }, { "data", {}, frames * 2 } });
        write (input, header);
        // Growing a file this way adds a hole that reads as zeros, which is silence in 16-bit
        // samples.
        ASSERT_EQ (::truncate (input.getFullPathName().toRawUTF8(), (off_t) header.getSize() + frames * 2), 0);
    }

    for (int signalNumber : { SIGINT, SIGTERM })
    {
        output.replaceWithText ("the user's file");
        // Run without --quiet, because the wait below looks for the progress bar in the output.
        ToolRun run (dir, { input.getFullPathName(), output.getFullPathName() });

        // Interrupted once it is rendering (its progress bar shows). The file it writes has no
        // name until it is complete, so nothing of it is in the folder meanwhile.
        for (int i = 0; i < 4000 && ! run.output().contains (" %"); ++i)
            juce::Thread::sleep (5);
        // The wait also ends when nothing shows within 4000 x 5 ms, which is 20 seconds. This
        // check keeps the signal from being sent to a tool that has not begun to render, where the
        // rest would prove nothing.
        ASSERT_TRUE (run.output().contains (" %")) << run.output();
        EXPECT_TRUE (strayFiles (dir, { "keep.wav", "long.wav" }).isEmpty());
        run.signal (signalNumber);

        ASSERT_TRUE (run.finish (20000));
        // The shell's convention for a program ended by a signal: 130 for SIGINT (2) and 143 for
        // SIGTERM (15).
        EXPECT_EQ (run.exitCode(), 128 + signalNumber) << run.output();
        EXPECT_TRUE (run.output().contains ("interrupted")) << run.output();
        EXPECT_EQ (output.loadFileAsString(), "the user's file");
        EXPECT_TRUE (strayFiles (dir, { "keep.wav", "long.wav" }).isEmpty());
    }
}

// Covers both halves of the rule: an output that exists passes its permission bits on to the new
// contents, and one that does not gets 0666 less the umask.
TEST (RenderTool, AReplacedOutputKeepsItsPermissionsAndANewOneFollowsTheUmask)
{
    TemporaryHome home;
    const auto dir = home.folder;
    const auto input = write (dir.getChildFile ("in.wav"), wav16 (400));

    // With the common umask of 022 a new file would get 0644, which is none of these, so a tool
    // that just made a new file would be noticed.
    for (mode_t mode : { (mode_t) 0640, (mode_t) 0755, (mode_t) 0600 })
    {
        const auto output = dir.getChildFile ("out.wav");
        output.replaceWithText ("old");
        // Set after the text is written, since replaceWithText may put a new file in place of the
        // old one and lose an earlier mode.
        ASSERT_EQ (::chmod (output.getFullPathName().toRawUTF8(), mode), 0);
        ToolRun run (dir, { "--quiet", "--tail-max", "0", input.getFullPathName(), output.getFullPathName() });
        ASSERT_TRUE (run.finish());
        ASSERT_EQ (run.exitCode(), 0) << run.output();
        // Makes sure the file was really replaced: the old text is 3 bytes, while 400 stereo
        // frames at 24 bits take 2400 bytes and a header.
        EXPECT_GT (output.getSize(), 1000);
        EXPECT_EQ (modeOf (output) & 07777, mode);
    }

    const auto fresh = dir.getChildFile ("fresh.wav");
    // The umask can only be read by setting it, so it is set to an arbitrary value and put back at
    // once. The tool started below inherits it. With 022 the expected mode is 0644.
    const mode_t mask = ::umask (022);
    ::umask (mask);
    ToolRun run (dir, { "--quiet", "--tail-max", "0", input.getFullPathName(), fresh.getFullPathName() });
    ASSERT_TRUE (run.finish());
    ASSERT_EQ (run.exitCode(), 0) << run.output();
    EXPECT_EQ (modeOf (fresh) & 07777, 0666 & ~mask);
}

namespace
{
    // An input the tool cannot render, and what its refusal says.
    struct Refusal { const char* name; juce::MemoryBlock bytes; const char* message; };

    // Each input rendered in turn over a user's file in the folder: the tool exits with 1 and
    // the message, and the user's file stays as it was.
    template <size_t numRefusals>
    void expectEachRefused (const juce::File& dir, const Refusal (&refusals)[numRefusals])
    {
        const auto output = dir.getChildFile ("keep.wav");
        // Written once, before the loop, so the text has to survive all the runs.
        output.replaceWithText ("the user's file");
        for (const auto& r : refusals)
        {
            const auto input = write (dir.getChildFile (r.name), r.bytes);
            ToolRun run (dir, { "--quiet", input.getFullPathName(), output.getFullPathName() });
            ASSERT_TRUE (run.finish (20000)) << r.name;
            EXPECT_EQ (run.exitCode(), 1) << r.name << "\n" << run.output();
            EXPECT_TRUE (run.output().contains (r.message)) << r.name << "\n" << run.output();
            EXPECT_EQ (output.loadFileAsString(), "the user's file");
            // Removed after its turn, so each run finds only its own input beside the output.
            input.deleteFile();
        }
    }
}

TEST (RenderTool, AnInputItCannotRenderIsRefusedWithTheReason)
{
    TemporaryHome home;
    const auto dir = home.folder;
    // 400 bytes of ordinary samples used as the body of most files below. They do not match most
    // of the headers, which is no matter: the tool is expected to refuse by the header.
    const auto pcm = sine16 (100, 2);

    // The chunk holds 16 bytes but claims 2,147,483,632. The tool has to refuse it by the claim,
    // without trying to read or allocate that much.
    auto bigMetadata = riff ("RIFF", "WAVE", { { "bext", juce::MemoryBlock (16, true), 0x7ffffff0 } });
    auto truncated = wav16 (100);
    // 30 bytes end inside the format: 12 for the RIFF header, 8 for the chunk header, then 10 of
    // the 16 bytes of its body.
    truncated.setSize (30);
    auto rifx = wav16 (100);
    // Only the magic changes and the sizes stay little-endian, so the refusal has to come from the
    // first four bytes.
    rifx.copyFrom ("RIFX", 0, 4);

    // Each entry is wrong in one main respect, and the message must name that respect rather than
    // say only that the file failed. The rates lie on either side of the accepted range; 8000 Hz
    // itself is accepted, as the other tests show.
    const Refusal cases[] {
        { "notes.wav", juce::MemoryBlock ("just some text, not audio at all", 32), "not a WAV or AIFF file" },
        { "tiny.wav", juce::MemoryBlock ("RIF", 3), "not a WAV or AIFF file" },
        { "double.wav", wav (3, 2, 8000, 64, pcm), "64-bit float WAV is not supported" },
        { "adpcm.wav", wav (2, 2, 8000, 4, pcm), "compressed WAV (format tag 0x0002, Microsoft ADPCM) is not supported" },
        { "odd.wav", wav (0x1234, 2, 8000, 16, pcm), "WAV format tag 0x1234 is not supported" },
        { "twelve.wav", wav (1, 2, 8000, 12, pcm), "12-bit integer WAV is not supported" },
        { "silent.wav", wav (1, 0, 8000, 16, pcm), "0 channels" },
        { "many.wav", wav (1, 1000, 8000, 16, pcm), "at most 64" },
        { "cut.wav", truncated, "truncated header" },
        { "rifx.wav", rifx, "big-endian WAV (RIFX) is not supported" },
        { "slow.wav", wav (1, 2, 4000, 16, pcm), "sample rate of 4000 Hz is outside the 8000 ... 384000 Hz" },
        { "fast.wav", wav (1, 2, 768000, 16, pcm), "sample rate of 768000 Hz is outside" },
        { "nodata.wav", riff ("RIFF", "WAVE", { { "fmt ", fmtChunk (1, 2, 8000, 16) } }), "no 'data' chunk" },
        { "metadata.wav", bigMetadata, "bytes of metadata" },
        { "alaw.aifc", aiff ("AIFC", 2, 8000, 16, "alaw", pcm), "AIFF-C compression 'alaw' is not supported" },
        { "double.aifc", aiff ("AIFC", 2, 8000, 64, "fl64", pcm), "compression 'fl64' (64-bit float) is not supported" },
        { "nosound.aiff", aiff ("AIFF", 2, 8000, 16, nullptr, pcm, false), "no 'SSND'" },
        { "slow.aiff", aiff ("AIFF", 2, 2000, 16, nullptr, pcm), "sample rate of 2000 Hz" },
    };
    expectEachRefused (dir, cases);
}

TEST (RenderTool, InputsAreKnownByTheirContentAndRenderedAsFarAsTheyReallyGo)
{
    TemporaryHome home;
    const auto dir = home.folder;

    // A header promising 10 s of which the file holds 0.25 s.
    auto shortFile = wav16 (2000);
    {
        // The size field is the 4 bytes just before the samples. The file is 44 + 8000 bytes long,
        // so the field is at 8044 - 8000 - 4 = 40.
        const auto dataSizeAt = shortFile.getSize() - 2000 * 4 - 4;
        // 80000 frames at 8000 Hz are the 10 seconds, and at 4 bytes a frame they make 320,000
        // bytes. The file really holds 2000 frames. The value is copied in the host's byte order,
        // which must be little-endian to suit a WAV.
        const juce::uint32 claimed = 80000 * 4;
        shortFile.copyFrom (&claimed, (int) dataSizeAt, 4);
    }

    struct Case { const char* name; juce::MemoryBlock bytes; int channels; double rate; int frames; const char* warning; };
    // The first two names carry the extension of the other format and the fourth has none, so
    // going by the name would fail. The frames are those really in the file, which for the last
    // entry is 2000 and not the 80000 its header claims.
    const Case cases[] {
        { "wave-named.aiff", wav16 (1000, 22050), 2, 22050, 1000, nullptr },
        { "aiff-named.wav", aiff ("AIFF", 1, 16000, 16, nullptr, sine16 (1500, 1, true)), 1, 16000, 1500, nullptr },
        { "little-endian.aifc", aiff ("AIFC", 2, 8000, 16, "sowt", sine16 (700, 2)), 2, 8000, 700, nullptr },
        { "no-extension", wav (1, 1, 8000, 8, juce::MemoryBlock (900, true)), 1, 8000, 900, nullptr }, // 8-bit: full scale down
        { "promises-more.wav", shortFile, 2, 8000, 2000, "holds only 2000" },
    };
    for (const auto& c : cases)
    {
        const auto input = write (dir.getChildFile (c.name), c.bytes);
        const auto output = dir.getChildFile ("out.wav");
        ToolRun run (dir, { "--quiet", "--tail-max", "0", input.getFullPathName(), output.getFullPathName() });
        ASSERT_TRUE (run.finish()) << c.name;
        ASSERT_EQ (run.exitCode(), 0) << c.name << "\n" << run.output();
        // Works both ways: the short file must bring a warning, and the others must not.
        EXPECT_EQ (c.warning != nullptr, run.output().contains ("warning")) << c.name << "\n" << run.output();
        if (c.warning != nullptr)
        {
            EXPECT_TRUE (run.output().contains (c.warning)) << run.output();
        }

        auto reader = readWav (output);
        ASSERT_NE (reader, nullptr) << c.name;
        EXPECT_EQ ((int) reader->numChannels, c.channels) << c.name;
        EXPECT_EQ (reader->sampleRate, c.rate) << c.name;
        EXPECT_EQ (reader->lengthInSamples, c.frames) << c.name;
        // Lets go of the output before it is deleted. Deleting it keeps the next case from reading
        // this one's result.
        reader.reset();
        output.deleteFile();
    }
}

TEST (RenderTool, TheTailLastsAsLongAsItSoundsUpToItsCap)
{
    TemporaryHome home;
    const auto dir = home.folder;
    const double rate = 8000;
    // Adds what all the renders here share to the options and puts the output last. No input file
    // is named, so the tool renders a sound of its own, the same for each call. The run is
    // returned so that the caller can look at its messages.
    const auto render = [&] (const juce::String& name, juce::StringArray options) {
        options.addArray ({ "--rate", "8000", "--set", "qu_decay=1", dir.getChildFile (name).getFullPathName() });
        auto run = std::make_unique<ToolRun> (dir, options);
        EXPECT_TRUE (run->finish());
        EXPECT_EQ (run->exitCode(), 0) << run->output();
        return run;
    };

    // With no tail at all the output is exactly as long as the sound that goes in. That length is
    // measured here and taken away from the later renders to get their tails.
    const auto noTail = render ("dry-length.wav", { "--tail-max", "0" });
    // A cap of 0 asks for no tail, so it must not be reported as a tail that reached its limit.
    EXPECT_FALSE (noTail->output().contains ("--tail-max")) << noTail->output();
    auto dryReader = readWav (dir.getChildFile ("dry-length.wav"));
    ASSERT_NE (dryReader, nullptr);
    const auto inputFrames = dryReader->lengthInSamples;
    ASSERT_GT (inputFrames, 0);

    // Until it has been quiet for half a second, and not a sample longer.
    const auto full = render ("full.wav", {});
    auto reader = readWav (dir.getChildFile ("full.wav"));
    ASSERT_NE (reader, nullptr);
    const auto total = reader->lengthInSamples;
    const auto half = (juce::int64) (rate / 2);
    // The floor is -100 dB. The output is 24-bit, so a value near the floor may be off by a step
    // of 1/8388608 from what the tool compared, and the checks allow one step either way.
    const float floor = 1.0e-5f, lsb = 1.0f / 8388608.0f;
    EXPECT_GT (total - inputFrames, (juce::int64) (4 * rate));
    EXPECT_LT (total - inputFrames, (juce::int64) (60 * rate));
    EXPECT_LT (peakOf (*reader, total - half, half), floor + lsb);
    // The single frame before the last half second must still reach the floor. Together with the
    // check above this fixes the end to the sample: the last 4000 frames are quiet and frame total
    // - 4001 is not.
    EXPECT_GE (peakOf (*reader, total - half - 1, 1), floor - lsb);
    const auto tailText = "tail " + juce::String ((double) (total - inputFrames) / rate, 1) + " s";
    EXPECT_TRUE (full->output().contains (tailText)) << tailText << "\n" << full->output();
    EXPECT_FALSE (full->output().contains ("--tail-max")) << full->output();

    // Cut at the cap while still sounding, and said so.
    for (const auto& [cap, seconds] : { std::pair<const char*, int> { "1", 1 }, { "2.5", 2 } })
    {
        const auto capped = render ("capped.wav", { "--tail-max", cap });
        EXPECT_TRUE (capped->output().contains ("the tail reached the --tail-max limit")) << capped->output();
        auto cappedReader = readWav (dir.getChildFile ("capped.wav"));
        ASSERT_NE (cappedReader, nullptr);
        // The cap is kept to the sample, fractions included: "2.5" gives 20000 frames after the
        // input and "1" gives 8000.
        EXPECT_EQ (cappedReader->lengthInSamples, inputFrames + (juce::int64) (std::atof (cap) * rate)) << cap;
        // Shows that the cap and not the silence ended the tail. The number of seconds serves only
        // to tell the cases apart in a failure.
        EXPECT_GT (peakOf (*cappedReader, cappedReader->lengthInSamples - half, half), floor) << seconds;
    }

    // One value below the range, one just above it and one that is no number at all. Each is an
    // error in the command line, hence exit code 2 and not 1.
    for (const auto* bad : { "-1", "3601", "forever" })
    {
        ToolRun run (dir, { "--tail-max", bad, dir.getChildFile ("x.wav").getFullPathName() });
        ASSERT_TRUE (run.finish (20000));
        EXPECT_EQ (run.exitCode(), 2);
        EXPECT_TRUE (run.output().contains ("--tail-max takes a number of seconds from 0 to 3600")) << run.output();
    }
}

//==================================================================================================
// Lists, batches, output formats and compressed inputs.

namespace
{
    // The plug-in's preset folder below the temporary home (HOME while the home lives).
    juce::File presetRoot (const TemporaryHome&) { return PresetFiles::rootFolder(); }
}

TEST (RenderTool, ListsShowEveryParameterWithItsIdAndEveryPresetInMenuOrder)
{
    TemporaryHome home;
    // The preset folder follows HOME, so this has to come after the temporary home is made.
    // Otherwise the files would land in the real user's folder.
    const auto user = presetRoot (home).getChildFile ("User");
    ASSERT_TRUE (user.createDirectory());
    user.getChildFile ("My Wash.xml").replaceWithText ("<?xml version=\"1.0\"?>\n<QuorlState presetName=\"My Wash\"/>");
    // Lies among the presets but is not one; the list must leave it out, which is checked near the
    // end.
    user.getChildFile ("notes.txt").replaceWithText ("not a preset");

    struct Case { juce::StringArray args; juce::StringArray expected; };
    const Case cases[] {
        { { "--list-params" }, { "qu_quorl", "Quorl Amount", "0 ... 1", "qu_freeze", "on/off", "gain", "Output", "-24 ... 12", "dB",
                                 "qu_pitch", "qu_blur", "qu_wash", "qu_decay", "qu_shimmer", "qu_depth", "qu_tone", "qu_drift", "mix", "bypass" } },
        { { "--list-presets" }, { "Factory presets", "User presets", "My Wash" } },
    };
    for (const auto& c : cases)
    {
        ToolRun run (home.folder, c.args);
        ASSERT_TRUE (run.finish (20000));
        EXPECT_EQ (run.exitCode(), 0) << run.output();
        for (const auto& text : c.expected)
            EXPECT_TRUE (run.output().contains (text)) << text << "\n" << run.output();
    }

    // The parameter's own line carries its range, default and unit.
    {
        ToolRun run (home.folder, { "--list-params" });
        ASSERT_TRUE (run.finish (20000));
        juce::StringArray lines;
        lines.addLines (run.output());
        // Finds the line that starts with the id and a space, so that an id which begins another
        // one does not match the longer one's line. When there is none it gives an empty string,
        // and the checks below then fail.
        const auto line = [&] (const char* id) {
            for (const auto& l : lines)
                if (l.startsWith (juce::String (id) + " "))
                    return l;
            return juce::String();
        };
        EXPECT_TRUE (line ("qu_quorl").contains ("Quorl Amount") && line ("qu_quorl").contains ("0.5")) << run.output();
        EXPECT_TRUE (line ("gain").trimEnd().endsWith ("dB")) << run.output();
        EXPECT_TRUE (line ("qu_freeze").trimEnd().endsWith ("on/off")) << run.output();
        EXPECT_TRUE (line ("mix").trimEnd().endsWith ("1")) << run.output(); // no unit: a 0 ... 1 control
    }

    // Every factory preset (installed by the listing itself), then the user's, and nothing else.
    ToolRun run (home.folder, { "--list-presets" });
    ASSERT_TRUE (run.finish (20000));
    const auto text = run.output();
    const auto factoryFiles = presetRoot (home).getChildFile ("Factory").findChildFiles (juce::File::findFiles, false, "*.xml");
    // The number of presets the plug-in installs. It has to be changed here when one is added or
    // taken away, and it keeps the loop below from passing on an empty folder.
    EXPECT_EQ (factoryFiles.size(), 12);
    for (const auto& f : factoryFiles)
    {
        // The two spaces and the line end make this match a whole line, so a name that is only
        // part of another preset's name is not enough. A missing preset gives -1, which fails the
        // first comparison.
        const auto at = text.indexOf ("  " + f.getFileNameWithoutExtension() + "\n");
        EXPECT_GT (at, text.indexOf ("Factory presets")) << f.getFileName() << "\n" << text;
        EXPECT_LT (at, text.indexOf ("User presets")) << f.getFileName() << "\n" << text;
    }
    EXPECT_GT (text.indexOf ("  My Wash\n"), text.indexOf ("User presets"));
    EXPECT_FALSE (text.contains ("notes"));

    // A list option together with an output file is a contradiction, so the tool must refuse it
    // instead of ignoring either.
    ToolRun misuse (home.folder, { "--list-params", home.folder.getChildFile ("x.wav").getFullPathName() });
    ASSERT_TRUE (misuse.finish (20000));
    EXPECT_EQ (misuse.exitCode(), 2);
    EXPECT_TRUE (misuse.output().contains ("print lists only")) << misuse.output();
}

// The bad file stands between two good ones, so the third output shows that a failure does not end
// the batch. The two good files differ in channels and rate, and each output has to keep those of
// its own input.
TEST (RenderTool, ABatchRendersEveryInputItCanAndReportsEachOne)
{
    TemporaryHome home;
    const auto dir = home.folder;
    const auto out = dir.getChildFile ("out");
    ASSERT_TRUE (out.createDirectory());
    const auto first = write (dir.getChildFile ("first.wav"), wav16 (3000));
    const auto bad = write (dir.getChildFile ("bad.wav"), juce::MemoryBlock ("not audio, only words here", 26));
    const auto third = write (dir.getChildFile ("third.aiff"), aiff ("AIFF", 1, 16000, 16, nullptr, sine16 (2000, 1, true)));

    ToolRun run (dir, { "--tail-max", "1", "--out-dir", out.getFullPathName(),
                        first.getFullPathName(), bad.getFullPathName(), third.getFullPathName() });
    ASSERT_TRUE (run.finish());
    // One failure is enough for exit code 1, even though the other two files were rendered.
    EXPECT_EQ (run.exitCode(), 1) << run.output();
    const auto text = run.output();
    // Outputs take the input's name with "-quorl" added. With no --format given they are WAV, also
    // for the AIFF input.
    EXPECT_TRUE (text.contains ("ok " + first.getFullPathName() + " -> " + out.getChildFile ("first-quorl.wav").getFullPathName())) << text;
    EXPECT_TRUE (text.contains ("ok " + third.getFullPathName() + " -> " + out.getChildFile ("third-quorl.wav").getFullPathName())) << text;
    EXPECT_TRUE (text.contains ("FAILED " + bad.getFullPathName() + ": ")) << text;
    EXPECT_TRUE (text.contains ("not a WAV or AIFF file")) << text;
    EXPECT_TRUE (text.contains ("2 of 3 files rendered into " + out.getFullPathName() + ", 1 failed")) << text;

    const struct { const char* name; int channels; double rate; int frames; } expected[] {
        { "first-quorl.wav", 2, 8000, 3000 }, { "third-quorl.wav", 1, 16000, 2000 } };
    for (const auto& e : expected)
    {
        auto reader = readAny (out.getChildFile (e.name));
        ASSERT_NE (reader, nullptr) << e.name;
        EXPECT_EQ ((int) reader->numChannels, e.channels) << e.name;
        EXPECT_EQ (reader->sampleRate, e.rate) << e.name;
        EXPECT_GE (reader->lengthInSamples, e.frames) << e.name;
        // The tail may add anything up to its cap of one second: the first file ends between 3000
        // and 11000 frames, the third between 2000 and 18000.
        EXPECT_LE (reader->lengthInSamples, e.frames + (juce::int64) e.rate) << e.name;
    }
    EXPECT_TRUE (strayFiles (out, { "first-quorl.wav", "third-quorl.wav" }).isEmpty());
}

TEST (RenderTool, NothingOfOneBatchFileSoundsInTheNext)
{
    TemporaryHome home;
    const auto dir = home.folder;
    const auto out = dir.getChildFile ("out");
    ASSERT_TRUE (out.createDirectory());
    // A loud file whose tail is cut off, then silence: all the second output can hold is what
    // the plug-in kept from the first.
    const auto loud = write (dir.getChildFile ("loud.wav"), wav16 (8000));
    // One second of silence in the same format as the loud file: 8000 frames of 4 zero bytes.
    const auto silent = write (dir.getChildFile ("silent.wav"), wav (1, 2, 8000, 16, juce::MemoryBlock (8000 * 4, true)));

    for (const auto* freeze : { "qu_freeze=0", "qu_freeze=1" })
    {
        // Both files go through a single run, the loud one first, and --tail-max 0 ends it while
        // the plug-in is still sounding.
        ToolRun run (dir, { "--quiet", "--tail-max", "0", "--set", "qu_decay=1", "--set", freeze, "--out-dir", out.getFullPathName(),
                            loud.getFullPathName(), silent.getFullPathName() });
        ASSERT_TRUE (run.finish());
        ASSERT_EQ (run.exitCode(), 0) << run.output();
        auto loudOut = readAny (out.getChildFile ("loud-quorl.wav"));
        auto silentOut = readAny (out.getChildFile ("silent-quorl.wav"));
        ASSERT_NE (loudOut, nullptr);
        ASSERT_NE (silentOut, nullptr);
        EXPECT_GT (peakOf (*loudOut, 7000, 1000), 0.01f) << freeze; // still sounding where it was cut
        // The limit is -80 dB over the whole file. The check on the loud file above is what gives
        // this one its meaning, since a plug-in that made no sound at all would pass it too.
        EXPECT_LT (peakOf (*silentOut, 0, silentOut->lengthInSamples), 1.0e-4f) << freeze;
    }
}

// Every case has to be refused before anything is rendered, so a conflict in a later file must not
// leave the output of an earlier one behind. Conflicts between files and missing folders exit with
// 1, options that are wrong in themselves with 2.
TEST (RenderTool, ABatchThatWouldLoseAFileOrCannotBeWrittenIsRefusedWithTheReason)
{
    TemporaryHome home;
    const auto dir = home.folder;
    const auto out = dir.getChildFile ("out");
    ASSERT_TRUE (out.createDirectory());
    dir.getChildFile ("x").createDirectory();
    dir.getChildFile ("y").createDirectory();
    const auto a = write (dir.getChildFile ("x/a.wav"), wav16 (400));
    // A different folder and extension but the same base name, so it and x/a.wav would both become
    // a-quorl.wav in the output folder.
    const auto sameName = write (dir.getChildFile ("y/a.aiff"), aiff ("AIFF", 1, 8000, 16, nullptr, sine16 (400, 1, true)));
    const auto song = write (dir.getChildFile ("song.wav"), wav16 (400));
    const auto songOutput = write (dir.getChildFile ("song-quorl.wav"), wav16 (300)); // named as song.wav's output
    const auto notAFolder = dir.getChildFile ("file");
    notAFolder.replaceWithText ("a file");
    const auto before = contentOf (songOutput);
    const auto path = [] (const juce::File& f) { return f.getFullPathName(); };

    struct Case { juce::StringArray args; int exitCode; const char* message; };
    // The second entry gives one file twice, which clashes with itself. In the third, the output
    // for song.wav would be song-quorl.wav, which is another input of the same batch.
    const Case cases[] {
        { { "--out-dir", path (out), path (a), path (sameName) }, 1, "would both be written to" },
        { { "--out-dir", path (out), path (a), path (a) }, 1, "would both be written to" },
        { { "--out-dir", path (dir), path (song), path (songOutput) }, 1, "is the input" },
        { { "--out-dir", path (dir.getChildFile ("missing")), path (a) }, 1, "does not exist" },
        { { "--out-dir", path (notAFolder), path (a) }, 1, "is not a directory (it is a regular file)" },
        { { "--out-dir", path (out) }, 2, "--out-dir needs at least one input file" },
        { { "--out-dir", path (out), "--format", "mp3", path (a) }, 2, "--format takes wav, aiff (or aif) or flac" },
        { { "--out-dir", path (out), "--format", "flac", "--bits", "32f", path (a) }, 2, "FLAC cannot be written with 32-bit float" },
        { { "--out-dir", path (out), "--format", "aiff", "--bits", "32f", path (a) }, 2, "AIFF cannot be written with 32-bit float" },
        { { "--out-dir", path (out), "--bits", "32", path (a) }, 2, "--bits takes 16, 24 or 32f" },
        { { "--format", "wav", path (a), path (out.getChildFile ("one.wav")) }, 2, "--format applies to --out-dir" },
    };
    for (const auto& c : cases)
    {
        ToolRun run (dir, c.args);
        ASSERT_TRUE (run.finish (20000)) << c.args.joinIntoString (" ");
        EXPECT_EQ (run.exitCode(), c.exitCode) << c.args.joinIntoString (" ") << "\n" << run.output();
        EXPECT_TRUE (run.output().contains (c.message)) << c.args.joinIntoString (" ") << "\n" << run.output();
        EXPECT_EQ (contentOf (songOutput), before);
        // Also holds for the first entries, whose first input could have been rendered without
        // trouble.
        EXPECT_TRUE (out.findChildFiles (juce::File::findFilesAndDirectories, false, "*").isEmpty()) << c.args.joinIntoString (" ");
    }
    EXPECT_TRUE (strayFiles (dir, { "out", "x", "y", "song.wav", "song-quorl.wav", "file" }).isEmpty());
}

TEST (RenderTool, TheOutputsExtensionAndBitsChooseItsFormat)
{
    TemporaryHome home;
    const auto dir = home.folder;
    const auto input = write (dir.getChildFile ("in.wav"), wav16 (1000, 22050));

    // A null bits means that --bits is left out, and the expected 24 is then the tool's default.
    // The extension counts in capitals as well.
    struct Case { const char* name; const char* bits; const char* formatName; int bitsPerSample; bool isFloat; };
    const Case cases[] {
        { "out.wav", "16", "WAV file", 16, false },   { "out.wav", "24", "WAV file", 24, false },
        { "out.wav", "32f", "WAV file", 32, true },   { "out.WAV", nullptr, "WAV file", 24, false },
        { "out.aiff", "16", "AIFF file", 16, false }, { "out.aiff", "24", "AIFF file", 24, false },
        { "out.aif", nullptr, "AIFF file", 24, false },
        { "out.flac", "16", "FLAC file", 16, false }, { "out.flac", "24", "FLAC file", 24, false },
    };
    for (const auto& c : cases)
    {
        const auto output = dir.getChildFile (c.name);
        juce::StringArray args { "--quiet", "--tail-max", "0", input.getFullPathName(), output.getFullPathName() };
        if (c.bits != nullptr)
            args.addArray ({ "--bits", c.bits });
        ToolRun run (dir, args);
        ASSERT_TRUE (run.finish());
        ASSERT_EQ (run.exitCode(), 0) << args.joinIntoString (" ") << "\n" << run.output();
        auto reader = readAny (output);
        ASSERT_NE (reader, nullptr) << c.name << " " << c.bits;
        EXPECT_EQ (reader->getFormatName(), c.formatName) << c.name;
        EXPECT_EQ ((int) reader->bitsPerSample, c.bitsPerSample) << c.name;
        EXPECT_EQ (reader->usesFloatingPointData, c.isFloat) << c.name;
        EXPECT_EQ ((int) reader->numChannels, 2) << c.name;
        EXPECT_EQ (reader->sampleRate, 22050.0) << c.name;
        // The input's 1000 frames exactly: there is no tail, and no format may pad the end.
        EXPECT_EQ (reader->lengthInSamples, 1000) << c.name;
        EXPECT_GT (peakOf (*reader, 0, 1000), 0.01f) << c.name;
        reader.reset();
        output.deleteFile();
    }

    // Hides the struct of the same name used by expectEachRefused: the second field is the value
    // for --bits here, and the input is a good file in each case.
    struct Refusal { const char* name; const char* bits; const char* message; };
    const Refusal refusals[] {
        { "out.aiff", "32f", "AIFF cannot be written with 32-bit float samples" },
        { "out.flac", "32f", "FLAC cannot be written with 32-bit float samples" },
        { "out.mp3", "24", "unknown output format '.mp3'" },
        { "out.ogg", "16", "Ogg Vorbis is read but not written" },
        { "out", "16", "no extension to tell the output format by" },
    };
    for (const auto& r : refusals)
    {
        const auto output = dir.getChildFile (r.name);
        ToolRun run (dir, { "--quiet", "--bits", r.bits, input.getFullPathName(), output.getFullPathName() });
        ASSERT_TRUE (run.finish (20000));
        // Exit code 1 here, where the format comes from the output's name, while the batch test
        // expects 2 for the same clash when it comes from --format.
        EXPECT_EQ (run.exitCode(), 1) << r.name;
        EXPECT_TRUE (run.output().contains (r.message)) << r.name << "\n" << run.output();
        EXPECT_FALSE (output.exists()) << r.name;
    }
    EXPECT_TRUE (strayFiles (dir, { "in.wav" }).isEmpty());
}

TEST (RenderTool, AMonoInputRendersMonoOrWithStereoInBothChannels)
{
    TemporaryHome home;
    const auto dir = home.folder;
    const int rate = 22050;
    const auto mono = writeWith (juce::WavAudioFormat(), dir.getChildFile ("mono.wav"), 1, rate, 16, 4000);
    // A chained Ogg whose first link is mono (four seconds of noise) and whose second is stereo
    // (one second): every link renders, in stereo.
    auto chain = contentOf (writeWith (juce::OggVorbisAudioFormat(), dir.getChildFile ("first.ogg"), 1, rate, 16, 4 * rate, true));
    // Not noisy, so both channels carry the same sine. The comparison of left and right below
    // relies on that, since noise would differ between the channels.
    const auto second = contentOf (writeWith (juce::OggVorbisAudioFormat(), dir.getChildFile ("second.ogg"), 2, rate, 16, rate));
    chain.append (second.getData(), second.getSize());
    const auto chained = write (dir.getChildFile ("chained.ogg"), chain);

    struct Case { juce::File input; bool stereo; int channels; juce::int64 frames; const char* closing; };
    // A mono input stays mono unless --stereo is given. The closing line says "from a mono input"
    // only for a file that is mono throughout. The chained file holds 4 + 1 seconds, which is
    // 110,250 frames.
    const Case cases[] {
        { mono, false, 1, 4000, "(1 ch, 22050 Hz" },
        { mono, true, 2, 4000, "(2 ch from a mono input, 22050 Hz" },
        { chained, true, 2, 5 * rate, "(2 ch, 22050 Hz" }, // stereo as its widest link: no mono input to spread
    };
    for (const auto& c : cases)
    {
        // At mix 0 the output is the plug-in's dry input: what went into each of its channels.
        const auto output = dir.getChildFile ("out.wav");
        // No --quiet here, since the closing line is checked.
        juce::StringArray args { "--set", "mix=0", "--tail-max", "0", c.input.getFullPathName(), output.getFullPathName() };
        if (c.stereo)
            args.insert (0, "--stereo");
        ToolRun run (dir, args);
        ASSERT_TRUE (run.finish());
        ASSERT_EQ (run.exitCode(), 0) << args.joinIntoString (" ") << "\n" << run.output();
        EXPECT_TRUE (run.output().contains (c.closing)) << run.output();

        auto reader = readWav (output);
        ASSERT_NE (reader, nullptr);
        ASSERT_EQ ((int) reader->numChannels, c.channels) << c.input.getFileName();
        EXPECT_GE (reader->lengthInSamples, c.frames) << c.input.getFileName();
        juce::AudioBuffer<float> rendered (c.channels, (int) reader->lengthInSamples);
        reader->read (&rendered, 0, rendered.getNumSamples(), 0, true, true);
        // The sine peaks at 0.25, so a mono input spread over two channels at half strength,
        // 0.125, would fail. Only the left channel is measured; the comparison below covers the
        // right one.
        EXPECT_GT (rendered.getMagnitude (0, 0, rendered.getNumSamples()), 0.2f) << c.input.getFileName();
        if (c.channels == 2)
        {
            for (int i = 0; i < rendered.getNumSamples(); ++i)
            {
                ASSERT_EQ (rendered.getSample (0, i), rendered.getSample (1, i)) << c.input.getFileName() << " at " << i;
            }
        }
        reader.reset();
        output.deleteFile();
    }
}

TEST (RenderTool, FlacAndOggVorbisInputsRenderAndForgedOrForeignOnesAreRefused)
{
    TemporaryHome home;
    const auto dir = home.folder;
    const auto flac16 = writeWith (juce::FlacAudioFormat(), dir.getChildFile ("sixteen.flac"), 2, 44100, 16, 3000);
    // FLAC under a WAV name, so that it can only be read by its content.
    const auto flac24 = writeWith (juce::FlacAudioFormat(), dir.getChildFile ("flac-named.wav"), 1, 8000, 24, 1500);
    const auto vorbis = writeWith (juce::OggVorbisAudioFormat(), dir.getChildFile ("vorbis.ogg"), 2, 32000, 16, 4000);
    ASSERT_TRUE (flac16.existsAsFile() && flac24.existsAsFile() && vorbis.existsAsFile());

    // The length is asked of the framework's own reader instead of being taken as the 4000 frames
    // written, so the tool is compared with what the file is found to hold.
    auto vorbisReader = readAny (vorbis);
    ASSERT_NE (vorbisReader, nullptr);
    struct Case { juce::File input; int channels; double rate; juce::int64 frames; };
    for (const auto& c : { Case { flac16, 2, 44100, 3000 }, Case { flac24, 1, 8000, 1500 },
                           Case { vorbis, 2, 32000, vorbisReader->lengthInSamples } })
    {
        const auto output = dir.getChildFile ("out.wav");
        ToolRun run (dir, { "--quiet", "--tail-max", "0", c.input.getFullPathName(), output.getFullPathName() });
        ASSERT_TRUE (run.finish());
        ASSERT_EQ (run.exitCode(), 0) << c.input.getFileName() << "\n" << run.output();
        EXPECT_FALSE (run.output().contains ("warning")) << run.output();
        auto reader = readAny (output);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ ((int) reader->numChannels, c.channels) << c.input.getFileName();
        EXPECT_EQ (reader->sampleRate, c.rate) << c.input.getFileName();
        EXPECT_EQ (reader->lengthInSamples, c.frames) << c.input.getFileName();
        EXPECT_GT (peakOf (*reader, 0, reader->lengthInSamples), 0.01f) << c.input.getFileName();
        reader.reset();
        output.deleteFile();
    }

    // Forged headers, from the real files: the FLAC STREAMINFO starts at byte 8, the Vorbis
    // identification packet at byte 28 (one segment in the first page).
    const auto patched = [] (const juce::File& f, int offset, std::initializer_list<juce::uint8> bytes) {
        // Works on a copy of the contents and overwrites bytes from the offset on, leaving the
        // size as it was. The offset and the bytes must lie within the file.
        auto block = contentOf (f);
        int i = offset;
        for (auto b : bytes)
            block[i++] = (char) b;
        return block;
    };
    // STREAMINFO keeps the rate in 20 bits from its byte 10, which is byte 18 of the file. 4000
    // becomes the bytes 0 and 250 and a last half byte of 0; the other half of byte 20 belongs to
    // the next fields and is kept from the real file.
    const int rate4000 = 4000;
    juce::MemoryOutputStream opus;
    opus.write ("OggS", 4);
    for (auto b : { 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 19 })
        opus.writeByte ((char) b);
    // The length is given as a number because the text contains zero bytes, at which a C string
    // would end.
    opus.write ("OpusHead\x01\x02\x38\x01\x80\xbb\x00\x00\x00\x00\x00", 19);

    // The endless file sets all 36 bits of the FLAC frame count, which claims 68,719,476,735
    // frames, and keeps the upper half of byte 21, which belongs to the sample size. In the Vorbis
    // packet the rate follows 12 bytes of type, name, version and channels, and 0xa0 0x0f is 4000
    // in little-endian. The page's checksum is not worked out again.
    const Refusal refusals[] {
        { "slow.flac", patched (flac16, 18, { (juce::uint8) (rate4000 >> 12), (juce::uint8) (rate4000 >> 4),
                                               (juce::uint8) (((rate4000 & 15) << 4) | (contentOf (flac16)[20] & 15)) }),
          "sample rate of 4000 Hz is outside" },
        { "endless.flac", patched (flac16, 21, { (juce::uint8) ((contentOf (flac16)[21] & 0xf0) | 0x0f), 0xff, 0xff, 0xff, 0xff }),
          "more than a file of" },
        { "cut.flac", juce::MemoryBlock (contentOf (flac16).getData(), 20), "truncated header" },
        { "nostreaminfo.flac", patched (flac16, 4, { 0x84 }), "does not start with a valid STREAMINFO block" },
        { "slow.ogg", patched (vorbis, 28 + 12, { 0xa0, 0x0f, 0, 0 }), "sample rate of 4000 Hz is outside" },
        { "opus.ogg", opus.getMemoryBlock(), "an Ogg Opus stream is not supported; the tool reads Ogg Vorbis" },
        { "tagged.mp3", juce::MemoryBlock ("ID3\x04\x00\x00\x00\x00\x00\x10 and more", 20), "looks like MP3" },
    };
    expectEachRefused (dir, refusals);
}

// Runs the tool on two inputs that differ only in length and compares the peak memory of the two
// processes. Taking the difference leaves out what the program and the plug-in need in any case.
TEST (RenderTool, ALongRenderNeedsNoMoreMemoryThanAShortOne)
{
    TemporaryHome home;
    const auto dir = home.folder;

    // Half an hour of 8 kHz mono silence in a sparse file (nothing on disk). Read whole into
    // floats it would take 57.6 MB, and its 24-bit output 43 MB; streamed, both stay a block.
    const auto sparse = [&] (const char* name, int frames) {
        const auto file = dir.getChildFile (name);
        // The data chunk claims its full size with an empty body, and the truncate below adds the
        // rest as a hole of zeros. The long file claims 28,800,000 bytes.
        auto header = riff ("RIFF", "WAVE", { { "fmt ", fmtChunk (1, 1, 8000, 16) }, { "data", {}, frames * 2 } });
        write (file, header);
        EXPECT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) header.getSize() + frames * 2), 0);
        return file;
    };
    const auto shortInput = sparse ("short.wav", 8000);
    const auto longInput = sparse ("long.wav", 8000 * 1800);

    // Filled in the order of the loop: the short input first, the long one second.
    long peak[2] {};
    int index = 0;
    for (const auto& input : { shortInput, longInput })
    {
        const auto output = dir.getChildFile ("out.wav");
        ToolRun run (dir, { "--quiet", "--tail-max", "0", input.getFullPathName(), output.getFullPathName() });
        ASSERT_TRUE (run.finish (120000));
        ASSERT_EQ (run.exitCode(), 0) << run.output();
        // Shows that the render was complete, so that low memory use does not come from stopping
        // early. At 3 bytes a frame the long output is at least 43,200,000 bytes.
        EXPECT_GE (output.getSize(), (juce::int64) (input == longInput ? 8000 * 1800 * 3 : 8000 * 3));
        peak[index++] = run.peakMemoryKiB();
        output.deleteFile();
    }
    // A peak of 0 would mean that nothing was measured, and the difference below would then say
    // nothing.
    ASSERT_GT (peak[0], 0);
    // The limit is 16 MiB. Holding either the whole input as floats or the whole output in memory
    // would go well past it, while ordinary variation between two runs has room.
    EXPECT_LT (peak[1] - peak[0], 16 * 1024) << "short: " << peak[0] << " KiB, long: " << peak[1] << " KiB";
}
