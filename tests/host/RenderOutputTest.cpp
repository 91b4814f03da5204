// The render tool's output, tried as the tool is run, as a process on real files in a temporary
// folder (and on small file systems mounted for the test): whatever ends the tool, it leaves no
// file of its own behind and the old output as it was; every name a user can type works; and
// every refusal says why.

#include <gtest/gtest.h>

#include "tests/host/RenderTestFiles.h"
#include "tests/host/ToolRun.h"
#include "tests/support/TemporaryHome.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    using TestSupport::TemporaryHome;

    // One run of a program (the tool, or a wrapper that runs it), in a given folder, with every
    // signal at its default and none blocked, as from a shell. Its standard output and error go
    // to a log file, or into a pipe that the test reads and may close.
    class Process : public TestSupport::ChildProcess
    {
    public:
        enum class Output { log, pipe };

        Process (const juce::File& folder, const std::vector<std::string>& argv, Output where = Output::log)
            : ChildProcess ({ argv, juce::File::createTempFile ("-quorl-render-log.txt"), // outside the folders a test lists
                              where == Output::pipe, folder, {}, true })
        {
        }
    };

    std::vector<std::string> tool (std::initializer_list<juce::String> args)
    {
        return TestSupport::ToolRun::toolCommand (juce::StringArray (args.begin(), (int) args.size()));
    }

    // A file in a folder by its name (getChildFile would take a name beginning with "~" for a
    // home folder).
    juce::File childOf (const juce::File& folder, const juce::String& name)
    {
        return juce::File (folder.getFullPathName() + "/" + name);
    }

    juce::StringArray sorted (juce::StringArray names)
    {
        names.sort (false);
        return names;
    }

    using TestSupport::namesIn;

    // Whether a process has stopped (SIGSTOP has taken effect).
    bool isStopped (pid_t pid)
    {
        for (int i = 0; i < 2000; ++i)
        {
            const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
            if (stat.fromLastOccurrenceOf (")", false, false).trim().startsWithChar ('T'))
                return true;
            juce::Thread::sleep (5);
        }
        return false;
    }

    juce::File writeWav (const juce::File& file, int frames, double rate = 8000)
    {
        return TestSupport::writeWith (juce::WavAudioFormat(), file, 2, rate, 16, frames);
    }

    // Ten minutes of 48 kHz mono silence in a sparse file: long to render, nothing on disk, and
    // long enough for the tool to show its progress bar (which tells the test it is rendering).
    juce::File longSilence (const juce::File& file, int seconds = 600)
    {
        const auto made = TestSupport::writeSilence (file, (juce::int64) 48000 * seconds);
        EXPECT_EQ (made, file);
        return file;
    }

    const juce::String userFile ("the user's file");

   #if defined (__SANITIZE_ADDRESS__)
    constexpr bool sanitizerReportsCrashes = true;
   #else
    constexpr bool sanitizerReportsCrashes = false;
   #endif

    //==============================================================================================
    // A small file system of the test's own, mounted in a user and mount namespace (no
    // privileges needed where the system allows such namespaces): a tmpfs of a given size, or a
    // FAT image through FUSE. The wrapper mounts it, copies the old output in, runs the tool
    // (writing its process id beside the mount point), then prints what the folder holds and
    // what the old output holds, unmounts and exits with the tool's code.
    const char* const inNamespace = R"sh(
kind="$1"; what="$2"; mnt="$3"; shift 3
if [ "$kind" = tmpfs ]; then mount -t tmpfs -o "size=$what" tmpfs "$mnt" || exit 97
else fusefat -o rw+ "$what" "$mnt" > /dev/null 2>&1 || exit 97; fi
printf '%s' "the user's file" > "$mnt/keep.wav"
"$@" &
echo $! > "$mnt.pid"
wait $!
code=$?
echo "@@folder: $(ls -A "$mnt" | tr '\n' ' ')"
echo "@@keep: $(cat "$mnt/keep.wav")"
[ "$kind" = tmpfs ] || fusermount -u "$mnt"
exit $code
)sh";

    std::vector<std::string> inMountedFolder (const char* kind, const juce::String& what, const juce::File& mountPoint,
                                              const std::vector<std::string>& command)
    {
        std::vector<std::string> argv { "unshare", "--user", "--map-root-user", "--mount", "sh", "-c", inNamespace, "sh",
                                        kind, what.toStdString(), mountPoint.getFullPathName().toStdString() };
        argv.insert (argv.end(), command.begin(), command.end());
        return argv;
    }

    // Why such a folder cannot be made here, or empty when it can.
    juce::String whyNoMountedFolder (const char* kind, const juce::File& folder)
    {
        if (std::system ("unshare --user --map-root-user --mount true > /dev/null 2>&1") != 0)
            return "this system allows no user and mount namespace (unshare -Urm)";
        if (juce::String (kind) == "fat")
        {
            if (::access ("/dev/fuse", R_OK | W_OK) != 0)
                return "/dev/fuse is not open to this user";
            if (std::system ("command -v fusefat > /dev/null && command -v fusermount > /dev/null && test -x /usr/sbin/mkfs.vfat") != 0)
                return "fusefat, fusermount or mkfs.vfat is missing (packages fusefat, fuse, dosfstools)";
        }
        const auto probe = folder.getChildFile ("probe");
        probe.createDirectory();
        Process run (folder, inMountedFolder ("tmpfs", "64k", probe, { "true" }));
        const bool mounted = run.finish (20000) && run.exitCode() == 0;
        probe.deleteRecursively();
        folder.getChildFile ("probe.pid").deleteFile();
        return mounted ? juce::String() : "no file system can be mounted in a user namespace here";
    }

    juce::String lineAfter (const juce::String& text, const char* marker)
    {
        return text.fromFirstOccurrenceOf (marker, false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
    }
}

//==================================================================================================
TEST (RenderOutput, EverySignalLeavesNothingNewAndTheOldOutputAsItWas)
{
    TemporaryHome home;
    const auto dir = home.folder.getChildFile ("work");
    ASSERT_TRUE (dir.createDirectory());
    const auto input = longSilence (home.folder.getChildFile ("long.wav"));
    const auto output = dir.getChildFile ("keep.wav");

    // How the signal comes: sent, from a reader of the piped output that goes away, or from the
    // file-size limit the tool runs under.
    enum class How { sent, pipeClosed, sizeLimit };
    struct Case { int signalNumber; const char* name; How how; };
    const Case cases[] {
        { SIGINT, "SIGINT", How::sent },     { SIGTERM, "SIGTERM", How::sent }, { SIGHUP, "SIGHUP", How::sent },
        { SIGQUIT, "SIGQUIT", How::sent },   { SIGUSR1, "SIGUSR1", How::sent }, { SIGUSR2, "SIGUSR2", How::sent },
        { SIGALRM, "SIGALRM", How::sent },   { SIGVTALRM, "SIGVTALRM", How::sent }, { SIGPROF, "SIGPROF", How::sent },
        { SIGXCPU, "SIGXCPU", How::sent },   { SIGIO, "SIGIO", How::sent },     { SIGRTMIN + 2, "SIGRTMIN+2", How::sent },
        { SIGPIPE, "SIGPIPE", How::pipeClosed }, { SIGXFSZ, "SIGXFSZ", How::sizeLimit }, { SIGKILL, "SIGKILL", How::sent },
    };
    for (const auto& c : cases)
    {
        output.replaceWithText (userFile);
        const auto before = namesIn (dir);
        auto argv = tool ({ "--tail-max", "0", input.getFullPathName(), output.getFullPathName() });
        if (c.how == How::sizeLimit)
            argv.insert (argv.begin(), { "prlimit", "--fsize=2000000", "--" });
        Process run (dir, argv, c.how == How::pipeClosed ? Process::Output::pipe : Process::Output::log);

        if (c.how == How::sizeLimit)
        {
            ASSERT_TRUE (run.finish()) << c.name;
        }
        else
        {
            // Rendering (its progress bar shows), and meanwhile nothing of it in the folder.
            ASSERT_TRUE (run.waitFor (" %")) << c.name << "\n" << run.output();
            EXPECT_EQ (namesIn (dir), before) << c.name;
            if (c.how == How::pipeClosed)
                run.closePipe(); // the next progress line meets a pipe nobody reads
            else
                run.signal (c.signalNumber);
            ASSERT_TRUE (run.finish (20000)) << c.name;
        }

        if (c.signalNumber == SIGKILL)
        {
            EXPECT_EQ (run.killedBy(), SIGKILL);
        }
        else
        {
            EXPECT_EQ (run.exitCode(), 128 + c.signalNumber) << c.name << "\n" << run.output();
            if (c.how != How::pipeClosed)
            {
                const auto said = "interrupted by " + juce::String (c.name);
                EXPECT_TRUE (run.output().contains (said + ";") || run.output().contains (said + " (")) << c.name << "\n" << run.output();
                EXPECT_TRUE (run.output().contains (output.getFullPathName() + " was not written")) << run.output();
            }
            if (c.how == How::sizeLimit)
            {
                EXPECT_TRUE (run.output().contains ("file-size limit of 2000000 bytes")) << run.output();
            }
        }
        EXPECT_EQ (namesIn (dir), before) << c.name;
        EXPECT_EQ (output.loadFileAsString(), userFile) << c.name;
    }
}

TEST (RenderOutput, ASecondSignalToStopEndsTheToolAtOnce)
{
    TemporaryHome home;
    const auto input = longSilence (home.folder.getChildFile ("long.wav"));
    const auto output = home.folder.getChildFile ("keep.wav");
    output.replaceWithText (userFile);
    const auto before = namesIn (home.folder);

    // Stopped, the tool is asked twice; continued, it takes both before it runs another line of
    // its own, so only the handler can end it: at once, by the second signal (which the
    // message names; the ordinary way out would name the first).
    Process run (home.folder, tool ({ "--tail-max", "0", input.getFullPathName(), output.getFullPathName() }));
    ASSERT_TRUE (run.waitFor (" %")) << run.output();
    run.signal (SIGSTOP);
    ASSERT_TRUE (isStopped (run.processId()));
    run.signal (SIGINT);
    run.signal (SIGTERM);
    run.signal (SIGCONT);
    ASSERT_TRUE (run.finish (20000));
    // Which of the two comes second is the kernel's choice.
    const auto second = run.exitCode() == 128 + SIGINT ? "SIGINT" : "SIGTERM";
    EXPECT_TRUE (run.exitCode() == 128 + SIGINT || run.exitCode() == 128 + SIGTERM) << run.output();
    EXPECT_TRUE (run.output().contains (juce::String (second) + " again; stopped at once")) << run.output();
    EXPECT_EQ (namesIn (home.folder), before);
    EXPECT_EQ (output.loadFileAsString(), userFile);
}

TEST (RenderOutput, ASignalIgnoredWhenTheToolStartsStaysIgnored)
{
    TemporaryHome home;
    const auto input = longSilence (home.folder.getChildFile ("long.wav"), 40);
    const auto output = home.folder.getChildFile ("keep.wav");
    output.replaceWithText (userFile);

    // Under nohup a hangup is not the tool's to act on: it renders on and writes the output.
    auto argv = tool ({ "--tail-max", "0", input.getFullPathName(), output.getFullPathName() });
    argv.insert (argv.begin(), "nohup");
    Process run (home.folder, argv);
    ASSERT_TRUE (run.waitFor (" %")) << run.output();
    run.signal (SIGHUP);
    ASSERT_TRUE (run.finish (120000));
    EXPECT_EQ (run.exitCode(), 0) << run.output();
    EXPECT_GT (output.getSize(), 48000 * 40 * 3);
    EXPECT_EQ (namesIn (home.folder), sorted ({ "keep.wav", "long.wav" }));
}

TEST (RenderOutput, EveryNameAUserCanTypeWorks)
{
    TemporaryHome home;
    const auto dir = home.folder;
    const auto input = writeWav (dir.getChildFile ("in.wav"), 800);
    const auto out = dir.getChildFile ("out");
    ASSERT_TRUE (out.createDirectory());

    // Relative names, as typed in the folder; each written new, then replaced.
    const juce::String longest = juce::String::repeatedString ("n", 251) + ".wav";  // 255 bytes, the limit
    const auto accented = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 113) + ".wav"; // 230 bytes
    struct Case { juce::String name; juce::String shown; };
    const Case cases[] {
        { longest, longest },
        { accented, accented },
        { "~take.wav", "~take.wav" },
        { "new\nline.wav", "new\\nline.wav" },
        { "\x1b[31mred.wav", "\\x1b[31mred.wav" },
        { "back\\slash.wav", "back\\\\slash.wav" },
    };
    for (const auto& c : cases)
    {
        ASSERT_EQ (c.name.getNumBytesAsUTF8() == 255, c.name == longest);
        for (const auto* pass : { "new", "replaced" })
        {
            Process run (dir, tool ({ "--tail-max", "0", "in.wav", c.name }));
            ASSERT_TRUE (run.finish());
            EXPECT_EQ (run.exitCode(), 0) << c.shown << " " << pass << "\n" << run.output();
            const auto written = childOf (dir, c.name);
            EXPECT_GT (written.getSize(), 3000) << c.shown << " " << pass;
            EXPECT_TRUE (run.output().contains ("to " + dir.getFullPathName() + "/" + c.shown + " at ")) << run.output();
            EXPECT_FALSE (run.output().contains ("\x1b")) << c.shown;
        }
        EXPECT_EQ (namesIn (dir), sorted ({ c.name, "in.wav", "out" })) << c.shown;
        childOf (dir, c.name).deleteFile();
    }

    // A batch's outputs are named after its inputs: the same names hold there.
    const auto tilde = writeWav (childOf (dir, "~take.wav"), 800);
    const auto longInput = writeWav (dir.getChildFile (juce::String::repeatedString ("b", 241) + ".wav"), 800);
    Process batch (dir, tool ({ "--quiet", "--tail-max", "0", "--out-dir", "out", "~take.wav", longInput.getFileName() }));
    ASSERT_TRUE (batch.finish());
    EXPECT_EQ (batch.exitCode(), 0) << batch.output();
    EXPECT_EQ (namesIn (out), sorted ({ juce::String::repeatedString ("b", 241) + "-quorl.wav", "~take-quorl.wav" }));

    // One byte more than the folder takes: refused, with the limit.
    Process tooLong (dir, tool ({ "--tail-max", "0", "in.wav", "x" + longest }));
    ASSERT_TRUE (tooLong.finish());
    EXPECT_EQ (tooLong.exitCode(), 1);
    EXPECT_TRUE (tooLong.output().contains ("its name is 256 bytes long")) << tooLong.output();
    EXPECT_TRUE (tooLong.output().contains ("at most 255 bytes")) << tooLong.output();
}

TEST (RenderOutput, EveryRefusalSaysWhyAndChangesNothing)
{
    TemporaryHome home;
    const auto dir = home.folder;
    const auto input = writeWav (dir.getChildFile ("in.wav"), 800);
    const auto readOnly = dir.getChildFile ("read-only.wav");
    const auto readOnlyEscaped = dir.getChildFile ("\x1b[1mbold.wav");
    for (const auto& f : { readOnly, readOnlyEscaped })
    {
        f.replaceWithText (userFile);
        ASSERT_EQ (::chmod (f.getFullPathName().toRawUTF8(), 0444), 0);
    }
    const auto loop = dir.getChildFile ("loop.xml");
    ASSERT_EQ (::symlink ("loop.xml", loop.getFullPathName().toRawUTF8()), 0);
    const auto notABundle = dir.getChildFile ("Empty.vst3");
    ASSERT_TRUE (notABundle.createDirectory());
    const auto output = dir.getChildFile ("out.wav");

    struct Case { juce::StringArray args; juce::String message; };
    const Case cases[] {
        // Refused whoever runs the tool (root too, whom a shell's ">" would let through).
        { { "in.wav", "read-only.wav" }, "refusing to replace " + dir.getFullPathName() + "/read-only.wav: it is write-protected" },
        { { "in.wav", readOnlyEscaped.getFileName() }, "/\\x1b[1mbold.wav: it is write-protected" },
        { { "--preset-file", "loop.xml", "out.wav" }, "loop.xml: its symbolic links lead round in a loop" },
        { { "--plugin", "/", "out.wav" }, "/ is not a VST3 bundle" },
        { { "--plugin", "Empty.vst3", "out.wav" }, "Empty.vst3 is not a VST3 bundle (a folder NAME.vst3 holding Contents/" },
        { { "--plugin", "in.wav", "out.wav" }, "in.wav is not a VST3 bundle" },
    };
    const auto before = namesIn (dir);
    for (const auto& c : cases)
    {
        std::vector<std::string> argv { QUORL_RENDER_TOOL, "--tail-max", "0" };
        for (const auto& a : c.args)
            argv.push_back (a.toStdString());
        Process run (dir, argv);
        ASSERT_TRUE (run.finish (30000));
        EXPECT_EQ (run.exitCode(), 1) << c.args.joinIntoString (" ") << "\n" << run.output();
        EXPECT_TRUE (run.output().contains (c.message)) << c.message << "\n" << run.output();
        EXPECT_FALSE (run.output().contains ("\x1b"));
        EXPECT_EQ (namesIn (dir), before);
        for (const auto& f : { readOnly, readOnlyEscaped })
        {
            EXPECT_EQ (f.loadFileAsString(), userFile);
            struct stat st {};
            ::stat (f.getFullPathName().toRawUTF8(), &st);
            EXPECT_EQ (st.st_mode & 07777, 0444u);
        }
    }
    EXPECT_FALSE (output.exists());
}

TEST (RenderOutput, AFullDiskGivesTheSystemsReasonAndLeavesNothing)
{
    TemporaryHome home;
    if (const auto why = whyNoMountedFolder ("tmpfs", home.folder); why.isNotEmpty())
        GTEST_SKIP() << "no small file system for the test: " << why;

    const auto input = writeWav (home.folder.getChildFile ("in.wav"), 48000 * 4, 48000);
    const auto small = home.folder.getChildFile ("small");
    ASSERT_TRUE (small.createDirectory());

    // 4 s of 48 kHz stereo in 24 bits is 1.1 MB; the file system holds 256 kB.
    for (const auto* name : { "new.wav", "keep.wav" })
    {
        const auto target = small.getFullPathName() + "/" + name;
        Process run (home.folder, inMountedFolder ("tmpfs", "256k", small,
                                               tool ({ "--quiet", "--tail-max", "0", input.getFullPathName(), target })));
        ASSERT_TRUE (run.finish());
        const auto text = run.output();
        EXPECT_EQ (run.exitCode(), 1) << text;
        EXPECT_TRUE (text.contains ("writing " + target + " failed: No space left on device")) << text;
        EXPECT_EQ (lineAfter (text, "@@folder:"), "keep.wav") << text;
        EXPECT_EQ (lineAfter (text, "@@keep:"), userFile) << text;
    }
}

TEST (RenderOutput, WhereTheFileSystemMakesNoUnnamedFileAHiddenOneIsUsedAndRemoved)
{
    TemporaryHome home;
    if (const auto why = whyNoMountedFolder ("fat", home.folder); why.isNotEmpty())
        GTEST_SKIP() << "no FAT file system for the test: " << why;

    const auto image = home.folder.getChildFile ("fat.img");
    const auto fat = home.folder.getChildFile ("fat");
    ASSERT_TRUE (fat.createDirectory());
    const auto shortInput = writeWav (home.folder.getChildFile ("in.wav"), 800);
    const auto longInput = longSilence (home.folder.getChildFile ("long.wav"));

    struct Case { const char* output; juce::File input; int signalNumber; int exitCode; const char* folder; };
    const Case cases[] {
        { "new.wav", shortInput, 0, 0, "keep.wav new.wav" },
        { "keep.wav", shortInput, 0, 0, "keep.wav" },
        { "keep.wav", longInput, SIGTERM, 128 + SIGTERM, "keep.wav" },
        { "keep.wav", longInput, SIGHUP, 128 + SIGHUP, "keep.wav" },
        { "new.wav", longInput, SIGUSR1, 128 + SIGUSR1, "keep.wav" },
        // A crash, and an abort: the hidden file goes, and the tool still ends by that signal
        // (the shell running it reports 128 + the signal), or, built with AddressSanitizer,
        // through the sanitizer's report of it (its exit code 1).
        { "keep.wav", longInput, SIGSEGV, sanitizerReportsCrashes ? 1 : 128 + SIGSEGV, "keep.wav" },
        { "new.wav", longInput, SIGABRT, 128 + SIGABRT, "keep.wav" },
    };
    for (const auto& c : cases)
    {
        image.deleteFile();
        ASSERT_EQ (std::system (("/usr/sbin/mkfs.vfat -C '" + image.getFullPathName() + "' 262144 > /dev/null").toRawUTF8()), 0);
        const auto target = fat.getFullPathName() + "/" + c.output;
        const auto pidFile = home.folder.getChildFile ("fat.pid");
        pidFile.deleteFile();
        Process run (home.folder, inMountedFolder ("fat", image.getFullPathName(), fat,
                                               tool ({ "--tail-max", "0", c.input.getFullPathName(), target })));
        if (c.signalNumber != 0)
        {
            ASSERT_TRUE (run.waitFor (" %")) << run.output();
            const int toolId = pidFile.loadFileAsString().trim().getIntValue();
            ASSERT_GT (toolId, 0);
            ::kill (toolId, c.signalNumber);
        }
        ASSERT_TRUE (run.finish());
        const auto text = run.output();
        ASSERT_NE (run.exitCode(), 97) << "the FAT image could not be mounted\n" << text;
        EXPECT_EQ (run.exitCode(), c.exitCode) << c.output << "\n" << text;
        EXPECT_EQ (lineAfter (text, "@@folder:"), c.folder) << text;
        if (c.signalNumber != 0 || juce::String (c.output) != "keep.wav")
        {
            EXPECT_EQ (lineAfter (text, "@@keep:"), userFile) << text;
        }
        else
        {
            EXPECT_TRUE (lineAfter (text, "@@keep:").startsWith ("RIFF")) << text; // replaced by the render
        }
    }
}

TEST (RenderOutput, AnOutputThatIsASymbolicLinkIsWrittenThroughToItsTarget)
{
    TemporaryHome home;
    const auto dir = home.folder;
    writeWav (dir.getChildFile ("in.wav"), 800);
    const auto real = dir.getChildFile ("real");
    ASSERT_TRUE (real.createDirectory());
    const auto take = real.getChildFile ("take.wav");

    struct Case
    {
        const char* link;
        juce::String leadsTo;   // what the link holds
        juce::File written;     // the file the render must land in; none: refused
        const char* message = nullptr;
    };
    const Case cases[] {
        { "relative.wav", "real/take.wav", take },
        { "chain.wav", "relative.wav", take },                                        // a link to a link
        { "absolute.wav", real.getChildFile ("new.wav").getFullPathName(), real.getChildFile ("new.wav") }, // made, as ">" makes it
        { "loop.wav", "loop.wav", {}, "loop.wav: its symbolic links lead round in a loop" },
        { "input.wav", "in.wav", {}, "refusing to overwrite the input file" },
        { "nowhere.wav", "missing/x.wav", {}, "the output folder does not exist" },
    };
    for (const auto& c : cases)
        ASSERT_EQ (::symlink (c.leadsTo.toRawUTF8(), dir.getChildFile (c.link).getFullPathName().toRawUTF8()), 0) << c.link;

    for (const auto& c : cases)
    {
        take.replaceWithText (userFile);
        ASSERT_EQ (::chmod (take.getFullPathName().toRawUTF8(), 0640), 0);
        const auto before = namesIn (dir), beforeReal = namesIn (real);
        Process run (dir, tool ({ "--tail-max", "0", "in.wav", c.link }));
        ASSERT_TRUE (run.finish (30000));
        const auto link = dir.getChildFile (c.link);
        EXPECT_TRUE (link.isSymbolicLink()) << c.link;
        EXPECT_EQ (link.getLinkedTarget().getFullPathName(), c.leadsTo.startsWithChar ('/') ? c.leadsTo : dir.getChildFile (c.leadsTo).getFullPathName()) << c.link;
        EXPECT_EQ (namesIn (dir), before) << c.link;
        if (c.message != nullptr)
        {
            EXPECT_EQ (run.exitCode(), 1) << c.link << "\n" << run.output();
            EXPECT_TRUE (run.output().contains (c.message)) << c.link << "\n" << run.output();
            EXPECT_EQ (take.loadFileAsString(), userFile);
            EXPECT_EQ (namesIn (real), beforeReal) << c.link;
            continue;
        }
        EXPECT_EQ (run.exitCode(), 0) << c.link << "\n" << run.output();
        auto reader = TestSupport::readWav (c.written);
        ASSERT_NE (reader, nullptr) << c.link;
        EXPECT_GE (reader->lengthInSamples, 800) << c.link;
        // Nothing left beside the target (no hidden file), and a replaced file keeps its mode.
        auto expected = beforeReal;
        expected.addIfNotAlreadyThere (c.written.getFileName());
        EXPECT_EQ (namesIn (real), sorted (expected)) << c.link;
        EXPECT_TRUE (real.findChildFiles (juce::File::findFiles, false, ".*").isEmpty()) << c.link;
        struct stat st {};
        ::stat (take.getFullPathName().toRawUTF8(), &st);
        EXPECT_EQ (st.st_mode & 07777, 0640u) << c.link;
    }

    // Two outputs of a batch that lead to one file would lose one of the renders: refused first.
    const auto out = dir.getChildFile ("out");
    ASSERT_TRUE (out.createDirectory());
    writeWav (dir.getChildFile ("a.wav"), 800);
    writeWav (dir.getChildFile ("b.wav"), 800);
    for (const auto* name : { "a-quorl.wav", "b-quorl.wav" })
        ASSERT_EQ (::symlink (take.getFullPathName().toRawUTF8(), out.getChildFile (name).getFullPathName().toRawUTF8()), 0);
    take.replaceWithText (userFile);
    Process batch (dir, tool ({ "--tail-max", "0", "--out-dir", "out", "a.wav", "b.wav" }));
    ASSERT_TRUE (batch.finish (30000));
    EXPECT_EQ (batch.exitCode(), 1) << batch.output();
    EXPECT_TRUE (batch.output().contains ("a.wav and " + dir.getFullPathName() + "/b.wav would both be written to one file")) << batch.output();
    EXPECT_EQ (take.loadFileAsString(), userFile);
}

TEST (RenderOutput, AnotherUsersFileInAStickyFolderIsRefusedBeforeRendering)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs the tool as another user, which needs root";
    TemporaryHome home;
    // As /tmp is: anyone may add files, only a file's owner may replace or remove it.
    const auto sticky = home.folder.getChildFile ("sticky");
    ASSERT_TRUE (sticky.createDirectory());
    ASSERT_EQ (::chmod (home.folder.getFullPathName().toRawUTF8(), 0755), 0);
    ASSERT_EQ (::chmod (sticky.getFullPathName().toRawUTF8(), 01777), 0);
    writeWav (sticky.getChildFile ("in.wav"), 800);
    const auto others = sticky.getChildFile ("others.wav");
    others.replaceWithText (userFile);
    ASSERT_EQ (::chmod (others.getFullPathName().toRawUTF8(), 0666), 0); // writable by all, yet not theirs to replace

    const auto asNobody = [&] (const char* output) {
        return std::vector<std::string> { "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", QUORL_RENDER_TOOL,
                                          "--tail-max", "0", "in.wav", output };
    };
    Process refused (sticky, asNobody ("others.wav"));
    ASSERT_TRUE (refused.finish (30000));
    EXPECT_EQ (refused.exitCode(), 1) << refused.output();
    EXPECT_EQ (refused.output(), "quorl-render: refusing to replace " + others.getFullPathName() + ": it belongs to another user, and "
                                     + sticky.getFullPathName() + " has the sticky bit set (as /tmp has), where only a file's owner "
                                     "may replace it\n");
    EXPECT_EQ (others.loadFileAsString(), userFile);

    // A new file there is the user's own to write.
    Process written (sticky, asNobody ("mine.wav"));
    ASSERT_TRUE (written.finish (30000));
    EXPECT_EQ (written.exitCode(), 0) << written.output();
    EXPECT_EQ (namesIn (sticky), sorted ({ "in.wav", "mine.wav", "others.wav" }));
}
