// Batches of the render tool run as a user runs them: several plug-in instances at once giving
// the same files and lines as one, GNU parallel spreading files over workers, and outputs that
// never collide in a folder that does not tell upper from lower case (a real FAT file system,
// mounted through FUSE inside the test).

#include <gtest/gtest.h>

#include "tests/host/RenderTestFiles.h"
#include "tests/host/ToolRun.h"
#include "tests/support/TemporaryHome.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <unistd.h>

namespace
{
    using TestSupport::TemporaryHome;
    using TestSupport::ToolRun;
    using TestSupport::contentOf;
    using TestSupport::haveProgram;
    using TestSupport::namesIn;
    using TestSupport::readWav;
    using TestSupport::runShell;
    using TestSupport::writeSilence;

    juce::String path (const juce::File& f) { return f.getFullPathName(); }

    // A WAV file written by the framework: a sine of the given frequency at a quarter of full scale.
    juce::File writeSine (const juce::File& file, int channels, double rate, int frames, double hz)
    {
        file.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (stream.get(), rate, (unsigned int) channels, 16, {}, 0));
        if (writer == nullptr)
            return {};
        stream.release();
        juce::AudioBuffer<float> buffer (channels, frames);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < frames; ++i)
                buffer.setSample (ch, i, 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / rate));
        writer->writeFromAudioSampleBuffer (buffer, 0, frames);
        return file;
    }

    // The input each per-file line ("ok IN -> OUT ...", "quorl-render: FAILED IN: ...") names,
    // in the order they were printed.
    juce::StringArray inputsOfFileLines (const juce::String& text)
    {
        juce::StringArray inputs;
        for (const auto& line : juce::StringArray::fromLines (text))
        {
            if (line.startsWith ("ok "))
                inputs.add (line.fromFirstOccurrenceOf ("ok ", false, false).upToFirstOccurrenceOf (" -> ", false, false));
            else if (line.startsWith ("quorl-render: FAILED "))
                inputs.add (line.fromFirstOccurrenceOf ("FAILED ", false, false).upToFirstOccurrenceOf (": ", false, false));
        }
        return inputs;
    }
}

TEST (RenderBatch, AnyNumberOfJobsGivesTheSameFilesAndTheSameLinesInInputOrder)
{
    TemporaryHome home;
    const auto dir = home.folder;
    // Files of different lengths, rates and channel counts, so that jobs finish out of order;
    // one that cannot be rendered in the middle.
    juce::Array<juce::File> inputs {
        writeSine (dir.getChildFile ("a.wav"), 2, 8000, 9000, 220),
        writeSine (dir.getChildFile ("b.wav"), 1, 16000, 2000, 440),
        writeSine (dir.getChildFile ("c.wav"), 2, 8000, 4000, 330),
        dir.getChildFile ("broken.wav"),
        writeSine (dir.getChildFile ("d.wav"), 1, 8000, 1000, 550),
        writeSine (dir.getChildFile ("e.wav"), 2, 16000, 6000, 110),
    };
    inputs[3].replaceWithText ("only words, no audio at all");

    // The grain cloud is the one part of the sound that draws random numbers; without it a
    // file renders to the same bytes each time.
    juce::StringArray expectedLines;
    for (const auto& input : inputs)
        expectedLines.add (path (input));

    std::map<juce::String, juce::MemoryBlock> firstRun;
    for (const auto* jobs : { "1", "2", "4" })
    {
        const auto out = dir.getChildFile (juce::String ("out") + jobs);
        ASSERT_TRUE (out.createDirectory());
        juce::StringArray args { "--jobs", jobs, "--set", "qu_quorl=0", "--tail-max", "1", "--out-dir", path (out) };
        for (const auto& input : inputs)
            args.add (path (input));

        ToolRun run (dir, args);
        ASSERT_TRUE (run.finish()) << jobs;
        const auto text = run.output();
        EXPECT_EQ (run.exitCode(), 1) << jobs << "\n" << text;
        EXPECT_EQ (inputsOfFileLines (text), expectedLines) << jobs << "\n" << text;
        EXPECT_TRUE (text.contains ("FAILED " + path (inputs[3]) + ": cannot render")) << text;

        const auto summary = "5 of 6 files rendered into " + path (out) + ", 1 failed";
        const auto lines = juce::StringArray::fromLines (text.trimEnd());
        EXPECT_TRUE (lines[lines.size() - 1].endsWith (summary)) << jobs << "\n" << text;
        EXPECT_EQ (text.indexOf (summary), text.lastIndexOf (summary)) << text;

        EXPECT_EQ (namesIn (out), juce::StringArray ({ "a-quorl.wav", "b-quorl.wav", "c-quorl.wav", "d-quorl.wav", "e-quorl.wav" }))
            << jobs;
        for (const auto& name : namesIn (out))
        {
            const auto bytes = contentOf (out.getChildFile (name));
            auto reader = readWav (out.getChildFile (name));
            ASSERT_NE (reader, nullptr) << name;
            if (firstRun.count (name) == 0)
                firstRun[name] = bytes;
            else
                EXPECT_TRUE (bytes == firstRun[name]) << name << " rendered with " << jobs << " jobs differs from one job";
        }
    }
}

TEST (RenderBatch, CtrlCStopsEveryJobAndLeavesNothingBehind)
{
    TemporaryHome home;
    const auto dir = home.folder;
    const auto out = dir.getChildFile ("out");
    ASSERT_TRUE (out.createDirectory());
    // Two minutes of silence each, in small blocks: long enough to be caught in the middle.
    juce::StringArray args { "--jobs", "4", "--block", "4", "--tail-max", "0", "--out-dir", path (out) };
    juce::Array<juce::File> inputs;
    for (int i = 0; i < 8; ++i)
    {
        inputs.add (writeSilence (dir.getChildFile ("long" + juce::String (i) + ".wav"), 48000 * 120));
        args.add (path (inputs.getLast()));
    }

    // Interrupted once the first file is done, while other jobs are in the middle of theirs.
    ToolRun run (dir, args);
    for (int i = 0; i < 12000 && ! run.output().contains ("ok "); ++i)
        juce::Thread::sleep (5);
    ASSERT_TRUE (run.output().contains ("ok ")) << run.output();
    run.signal (SIGINT);

    // Every job checks between blocks; this bound catches a hang, it measures nothing.
    ASSERT_TRUE (run.finish (20000)) << "still running after SIGINT";
    const auto text = run.output();
    EXPECT_EQ (run.exitCode(), 128 + SIGINT) << text;
    EXPECT_TRUE (text.contains ("files were rendered before the interruption")) << text;
    EXPECT_TRUE (out.findChildFiles (juce::File::findFilesAndDirectories, false, ".*").isEmpty()) << namesIn (out).joinIntoString (" ");

    // What was reported done is there and whole, and nothing else is.
    int done = 0;
    for (const auto& input : inputs)
    {
        const auto output = out.getChildFile (input.getFileNameWithoutExtension() + "-quorl.wav");
        EXPECT_EQ (text.contains ("ok " + path (input) + " -> "), output.existsAsFile()) << path (input) << "\n" << text;
        if (! output.existsAsFile())
            continue;
        ++done;
        auto reader = readWav (output);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, 48000 * 120);
    }
    EXPECT_LT (done, 8);
    EXPECT_TRUE (text.contains (juce::String (done) + " of 8 files were rendered before the interruption")) << text;
}

TEST (RenderBatch, GnuParallelWorkersRenderEveryFileOnce)
{
    if (! haveProgram ("parallel"))
        GTEST_SKIP() << "GNU parallel is not installed (scripts/install-deps.sh installs it)";

    TemporaryHome home;
    const auto dir = home.folder;
    const auto out = dir.getChildFile ("out");
    ASSERT_TRUE (out.createDirectory());
    juce::StringArray files, expected;
    for (int i = 0; i < 8; ++i)
    {
        const auto name = "take" + juce::String (i);
        files.add ("'" + path (writeSine (dir.getChildFile (name + ".wav"), 1 + i % 2, 8000, 2000 + 500 * i, 300)) + "'");
        expected.add (name + "-quorl.wav");
    }

    // Three workers on this machine, reached as GNU parallel reaches ssh workers (":" is the
    // local one), each rendering one file at a time.
    const auto log = dir.getChildFile ("parallel.txt");
    const int code = runShell ("parallel --will-cite --sshlogin 3/: '" + juce::String (QUORL_RENDER_TOOL)
                                   + "' --jobs 1 --tail-max 1 --out-dir '" + path (out) + "' {} ::: " + files.joinIntoString (" "),
                               log);
    const auto text = log.loadFileAsString();
    ASSERT_EQ (code, 0) << text;

    EXPECT_EQ (namesIn (out), expected);
    for (int i = 0; i < 8; ++i)
    {
        const auto input = dir.getChildFile ("take" + juce::String (i) + ".wav");
        const auto line = "ok " + path (input) + " -> " + path (out.getChildFile (expected[i]));
        EXPECT_EQ (text.indexOf (line), text.lastIndexOf (line)) << text;
        EXPECT_TRUE (text.contains (line)) << text;

        auto reader = readWav (out.getChildFile (expected[i]));
        ASSERT_NE (reader, nullptr) << expected[i];
        EXPECT_EQ ((int) reader->numChannels, 1 + i % 2);
        EXPECT_EQ (reader->sampleRate, 8000.0);
        EXPECT_GE (reader->lengthInSamples, 2000 + 500 * i);
        EXPECT_LE (reader->lengthInSamples, 2000 + 500 * i + 8000);
    }
}

//==================================================================================================
// A folder that does not tell upper from lower case.

namespace
{
    // A FAT file system in an image file, mounted through FUSE (fusefat) while it lives.
    class FatFolder
    {
    public:
        FatFolder (const juce::File& parent, const juce::String& options)
            : image (parent.getChildFile ("fat.img")), folder (parent.getChildFile ("fat"))
        {
            folder.createDirectory();
            const auto log = parent.getChildFile ("fat-mount.txt");
            if (runShell ("mkfs.vfat -C '" + path (image) + "' 8192", log) != 0)
                problem = "mkfs.vfat failed: " + log.loadFileAsString();
            else if (runShell ("fusefat -o " + options + " '" + path (image) + "' '" + path (folder) + "'", log) != 0
                     || runShell ("mountpoint -q '" + path (folder) + "'", log) != 0)
                problem = "fusefat cannot mount here: " + log.loadFileAsString();
            else
                mounted = true;
            log.deleteFile();
        }

        ~FatFolder()
        {
            if (mounted)
                std::system (("fusermount -u '" + path (folder) + "' || fusermount -uz '" + path (folder) + "'").toRawUTF8());
        }

        const juce::File image, folder;
        bool mounted = false;
        juce::String problem;
    };
}

TEST (RenderBatch, OutputsNeverCollideInAFolderThatFoldsCase)
{
    // Root mounts it; another user can where /dev/fuse is open to them (fusermount is setuid).
    if (! haveProgram ("mkfs.vfat") || ! haveProgram ("fusefat") || ::access ("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no FAT file system can be mounted here: needs mkfs.vfat (dosfstools), fusefat and "
                        "/dev/fuse open to this user";

    // With inode numbers that follow the file (as the kernel's FAT, NTFS and Samba drivers give)
    // and without (fusefat's own numbering: a new number for each spelling of a name).
    for (const auto* mountOptions : { "rw+,use_ino", "rw+" })
    {
        SCOPED_TRACE (mountOptions);
        TemporaryHome home;
        const auto dir = home.folder;
        FatFolder fat (dir, mountOptions);
        if (! fat.mounted)
            GTEST_SKIP() << fat.problem.toStdString();

        dir.getChildFile ("x").createDirectory();
        dir.getChildFile ("y").createDirectory();
        const auto upper = writeSine (dir.getChildFile ("x/Song.wav"), 1, 8000, 800, 440);
        const auto lower = writeSine (dir.getChildFile ("y/song.wav"), 1, 8000, 800, 660);
        const auto other = writeSine (dir.getChildFile ("y/Other.wav"), 1, 8000, 800, 660);
        const auto v = fat.folder.getChildFile ("v");
        ASSERT_TRUE (v.createDirectory());
        const auto take = writeSine (v.getChildFile ("TAKE.WAV"), 1, 8000, 800, 440);
        const auto named = writeSine (v.getChildFile ("X-QUORL.WAV"), 1, 8000, 800, 440); // x.wav's output, in upper case
        const auto x = writeSine (v.getChildFile ("x.wav"), 1, 8000, 800, 440);
        const auto before = contentOf (take), namedBefore = contentOf (named);

        struct Case { juce::StringArray args; const char* message; };
        const Case refusals[] {
            { { "--out-dir", path (fat.folder), path (upper), path (lower) },
              "/x/Song.wav and " },
            { { "--out-dir", path (v), path (named), path (x) }, "is the input " },
            { { path (take), path (v.getChildFile ("take.wav")) }, "refusing to overwrite the input file" },
        };
        for (const auto& c : refusals)
        {
            ToolRun run (dir, c.args);
            ASSERT_TRUE (run.finish (20000));
            const auto text = run.output();
            EXPECT_EQ (run.exitCode(), 1) << c.args.joinIntoString (" ") << "\n" << text;
            EXPECT_TRUE (text.contains (c.message)) << text;
            EXPECT_TRUE (text.contains ("does not tell upper from lower case") || text.contains ("names that same file")) << text;
            EXPECT_EQ (namesIn (fat.folder), juce::StringArray ({ "v" })) << c.args.joinIntoString (" ");
            EXPECT_EQ (namesIn (v), juce::StringArray ({ "TAKE.WAV", "X-QUORL.WAV", "x.wav" })) << c.args.joinIntoString (" ");
            EXPECT_TRUE (contentOf (take) == before);
            EXPECT_TRUE (contentOf (named) == namedBefore);
        }
        {
            ToolRun run (dir, { "--out-dir", path (fat.folder), path (upper), path (lower) });
            ASSERT_TRUE (run.finish (20000));
            EXPECT_TRUE (run.output().contains (path (upper) + " and " + path (lower) + " would both be written to "
                                                + path (fat.folder.getChildFile ("Song-quorl.wav"))))
                << run.output();
        }

        // Names that differ in more than case render there, and where case counts, Song and song
        // are two files.
        {
            ToolRun run (dir, { "--quiet", "--tail-max", "0", "--out-dir", path (fat.folder), path (upper), path (other) });
            ASSERT_TRUE (run.finish (20000));
            EXPECT_EQ (run.exitCode(), 0) << run.output();
            EXPECT_EQ (namesIn (fat.folder), juce::StringArray ({ "Other-quorl.wav", "Song-quorl.wav", "v" }));
        }
        const auto sensitive = dir.getChildFile ("z");
        ASSERT_TRUE (sensitive.createDirectory());
        ToolRun run (dir, { "--quiet", "--tail-max", "0", "--out-dir", path (sensitive), path (upper), path (lower) });
        ASSERT_TRUE (run.finish (20000));
        EXPECT_EQ (run.exitCode(), 0) << run.output();
        EXPECT_EQ (namesIn (sensitive), juce::StringArray ({ "Song-quorl.wav", "song-quorl.wav" }));
    }
}

//==================================================================================================
// An exFAT drive (most SD cards and USB drives): it folds letters beyond ASCII through the
// up-case table on the drive, so "ÉTÉ.wav" and "été.wav" are one file there, while letters the
// table leaves alone (outside the Basic Multilingual Plane) stay apart.

namespace
{
    // exfat-fuse always mounts as a block-device FUSE file system, which the kernel allows only
    // to root and only on a block device: so the image is attached to a loop device in a mount
    // namespace of the test's own, which takes the mount away with it. Why that cannot be done
    // here, or empty when it can.
    juce::String whyNoExfat()
    {
        if (::geteuid() != 0)
            return "exfat-fuse mounts an image only for root (through a loop device)";
        if (! haveProgram ("mkfs.exfat") || ! haveProgram ("mount.exfat-fuse") || ! haveProgram ("losetup"))
            return "needs mkfs.exfat (exfatprogs), mount.exfat-fuse (exfat-fuse) and losetup";
        if (::access ("/dev/fuse", R_OK | W_OK) != 0 || std::system ("losetup --find > /dev/null 2>&1") != 0)
            return "needs /dev/fuse and a free loop device";
        if (std::system ("unshare --mount true > /dev/null 2>&1") != 0)
            return "this system allows no mount namespace (unshare -m)";
        return {};
    }

    // Names beyond ASCII, written as UTF-8 in this file.
    juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

    const char* const onExfat = R"sh(
dev=$(losetup --find --show "$IMG") || exit 96
trap 'umount "$M" 2> /dev/null; losetup -d "$dev"' EXIT
mount.exfat-fuse "$dev" "$M" > /dev/null || exit 97
"$T" --quiet --tail-max 0 --out-dir "$M" "$A/ÉTÉ.wav" "$B/été.wav"; echo "@@batch=$?"
echo "@@folder: $(ls -A "$M" | tr '\n' ' ')"
"$T" --quiet --tail-max 0 --out-dir "$M" "$A/𐐀.wav" "$B/𐐨.wav"; echo "@@apart=$?"
echo "@@folder: $(ls -A "$M" | tr '\n' ' ')"
mkdir "$M/m" && cp "$A/ÉTÉ.wav" "$M/m/ÉTÉ.wav"
"$T" --quiet --tail-max 0 "$M/m/ÉTÉ.wav" "$M/m/été.wav"; echo "@@single=$?"
echo "@@m: $(ls -A "$M/m" | tr '\n' ' ')"
cmp -s "$A/ÉTÉ.wav" "$M/m/ÉTÉ.wav" && echo "@@input kept"
)sh";
}

TEST (RenderBatch, NamesAnExfatDriveFoldsBeyondAsciiNeverCollide)
{
    if (const auto why = whyNoExfat(); why.isNotEmpty())
        GTEST_SKIP() << why.toStdString();

    TemporaryHome home;
    const auto dir = home.folder;
    const auto a = dir.getChildFile ("a"), b = dir.getChildFile ("b"), z = dir.getChildFile ("z"), mount = dir.getChildFile ("exfat");
    for (const auto& folder : { a, b, z, mount })
        ASSERT_TRUE (folder.createDirectory());
    for (const auto& file : { a.getChildFile (utf8 ("ÉTÉ.wav")), b.getChildFile (utf8 ("été.wav")), a.getChildFile (utf8 ("𐐀.wav")),
                              b.getChildFile (utf8 ("𐐨.wav")) })
        ASSERT_NE (writeSine (file, 1, 8000, 800, 440), juce::File());

    const auto image = dir.getChildFile ("exfat.img"), log = dir.getChildFile ("exfat.txt");
    ASSERT_EQ (runShell ("truncate -s 8M '" + path (image) + "' && mkfs.exfat '" + path (image) + "'", log), 0) << log.loadFileAsString();
    dir.getChildFile ("exfat.sh").replaceWithText (utf8 (onExfat), false, false, "\n");
    const int code = runShell ("IMG='" + path (image) + "' M='" + path (mount) + "' A='" + path (a) + "' B='" + path (b) + "' T='"
                                   + QUORL_RENDER_TOOL + "' unshare --mount sh '" + path (dir.getChildFile ("exfat.sh")) + "'",
                               log);
    const auto text = log.loadFileAsString();
    ASSERT_EQ (code, 0) << text;

    // One output for two inputs is refused before anything is rendered; the two letters that
    // the drive keeps apart render as two files.
    EXPECT_TRUE (text.contains ("@@batch=1")) << text;
    EXPECT_TRUE (text.contains (path (a) + utf8 ("/ÉTÉ.wav and ") + path (b) + utf8 ("/été.wav would both be written to ") + path (mount)
                                + utf8 ("/ÉTÉ-quorl.wav (") + path (mount)
                                + utf8 (" does not tell upper from lower case: ÉTÉ-quorl.wav and été-quorl.wav are one file there)")))
        << text;
    EXPECT_TRUE (text.contains ("@@folder: \n")) << text;
    EXPECT_TRUE (text.contains (utf8 ("@@apart=0\n@@folder: 𐐀-quorl.wav 𐐨-quorl.wav \n"))) << text;

    // The input under another spelling is the input: refused, and it stays as it was.
    EXPECT_TRUE (text.contains ("refusing to overwrite the input file: " + path (mount) + utf8 ("/m/été.wav names ") + path (mount)
                                + utf8 ("/m/ÉTÉ.wav in a folder that does not tell upper from lower case\n@@single=1")))
        << text;
    EXPECT_TRUE (text.contains (utf8 ("@@m: ÉTÉ.wav \n@@input kept"))) << text;

    // Where case counts, the two names are two files.
    ToolRun run (dir, { "--quiet", "--tail-max", "0", "--out-dir", path (z), path (a.getChildFile (utf8 ("ÉTÉ.wav"))),
                        path (b.getChildFile (utf8 ("été.wav"))) });
    ASSERT_TRUE (run.finish (20000));
    EXPECT_EQ (run.exitCode(), 0) << run.output();
    EXPECT_EQ (namesIn (z).joinIntoString (" "), utf8 ("ÉTÉ-quorl.wav été-quorl.wav"));
}

// --jobs 64 under a memory limit or a per-user process limit, set through prlimit: the batch
// runs with the jobs there is room for, says so, and renders every file.
TEST (RenderBatch, AProcessOrMemoryLimitRunsTheBatchWithTheJobsThatCanStart)
{
    if (! haveProgram ("prlimit"))
        GTEST_SKIP() << "prlimit (util-linux) is missing";
    TemporaryHome home;
    const auto dir = home.folder;
    const auto out = dir.getChildFile ("out");
    ASSERT_TRUE (out.createDirectory());
    juce::String files;
    for (int i = 0; i < 64; ++i)
        files << " '" << path (writeSine (dir.getChildFile ("f" + juce::String (i) + ".wav"), 1, 8000, 100, 440)) << "'";

    // The kernel does not hold root to a process limit: there the tool runs as nobody.
    const bool root = ::geteuid() == 0;
    if (root)
        std::system (("chmod -R a+rwX '" + path (dir) + "'").toRawUTF8());
    const auto asNobody = juce::String (root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "");

    struct Case { const char* name; juce::String limit; const char* line; };
    const Case cases[] {
        { "memory", "--as=4000000000", "(ulimit -v) leaves room for 42 jobs, not 64" },
        { "little memory", "--as=1000000000", "(ulimit -v) leaves room for 6 jobs, not 64" },
        { "processes", "--nproc=30", "jobs asked for could start (Resource temporarily unavailable" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // An instrumented tool cannot start under an address-space limit at all (its runtime
        // reserves terabytes), and its leak check at exit needs a process of its own.
        if (TestSupport::sanitizedBuild && c.limit.startsWith ("--as"))
            continue;
        for (const auto& f : out.findChildFiles (juce::File::findFiles, false, "*"))
            f.deleteFile();
        const auto log = dir.getChildFile ("log.txt");
        const int code = runShell ("HOME='" + path (dir) + "' ASAN_OPTIONS=detect_leaks=0 "
                                       + (juce::String (c.name) == "processes" ? asNobody : juce::String())
                                       + "prlimit " + c.limit + " '" + juce::String (QUORL_RENDER_TOOL)
                                       + "' --jobs 64 --tail-max 0 --out-dir '" + path (out) + "'" + files,
                                   log);
        const auto text = log.loadFileAsString();
        EXPECT_EQ (code, 0) << text;
        EXPECT_TRUE (text.contains ("64 of 64 files rendered into " + path (out))) << text;
        EXPECT_TRUE (text.contains (c.line)) << text;
        EXPECT_EQ (out.findChildFiles (juce::File::findFiles, false, "*-quorl.wav").size(), 64);
    }
}
