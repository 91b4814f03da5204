// The preset folders as the render tool finds them on a user's machine: the factory install on a
// disk that fills up and once the folder is removed, and folders that cannot be made or read,
// each named with the system's reason. Scripts run the tool in a user and mount namespace of the
// test's own where they need a small disk or another user than root.

#include <gtest/gtest.h>

#include "presets/PresetFiles.h"
#include "tests/host/RenderTestFiles.h"
#include "tests/support/TemporaryHome.h"

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    using TestSupport::TemporaryHome;

    struct Outcome
    {
        int code;
        juce::String text;
    };

    juce::String quoted (const juce::String& s) { return "'" + s.replace ("'", "'\\''") + "'"; }

    // Runs a shell script with HOME the test's home, the tool as $T and a short WAV as $IN, under
    // the wrapper given (a namespace), with standard output and error captured together.
    Outcome runScript (const TemporaryHome& home, const juce::String& wrapper, const juce::String& script)
    {
        const auto file = home.folder.getChildFile ("script.sh"), log = home.folder.getChildFile ("script.txt");
        file.replaceWithText (script, false, false, "\n");
        const auto input = TestSupport::writeSilence (home.folder.getChildFile ("in.wav"), 800);
        const auto command = wrapper + " env -u XDG_CONFIG_HOME HOME=" + quoted (home.folder.getFullPathName())
                             + " T=" + quoted (QUORL_RENDER_TOOL) + " IN=" + quoted (input.getFullPathName()) + " sh "
                             + quoted (file.getFullPathName()) + " > " + quoted (log.getFullPathName()) + " 2>&1 < /dev/null";
        const int status = std::system (command.toRawUTF8());
        return { WIFEXITED (status) ? WEXITSTATUS (status) : -1, log.loadFileAsString() };
    }

    const juce::String inNamespace = "unshare --user --map-root-user --mount";
    const juce::String asAnotherUser = "unshare --user --map-user=1000 --map-group=1000";

    bool namespacesWork (const juce::String& wrapper)
    {
        return std::system ((wrapper + " true > /dev/null 2>&1").toRawUTF8()) == 0;
    }

    // The plug-in's preset folder below the temporary home (HOME while the home lives), which
    // the scripts below also find as P.
    juce::String presetsIn (const TemporaryHome&) { return PresetFiles::rootFolder().getFullPathName(); }
}

TEST (RenderPresetFolders, FactoryPresetsComeBackAfterAFullDiskAndOnceTheFolderIsRemoved)
{
    if (! namespacesWork (inNamespace))
        GTEST_SKIP() << "this system allows no user and mount namespace (unshare -Urm)";

    // ~/.config on a disk with room for three preset files (a page each), then for all of them;
    // the marker tells only what is true, and a missing factory folder comes back whole.
    TemporaryHome home;
    const auto size = juce::String (3 * ::sysconf (_SC_PAGESIZE) / 1024) + "k";
    const auto script = "mkdir \"$HOME/.config\" && mount -t tmpfs -o size=" + size + " tmpfs \"$HOME/.config\" || exit 97\n"
                        + "P=\"" + presetsIn (home) + R"sh("
"$T" --list-presets; echo "@@full=$?"
echo "@@root: $(ls -A "$P" | tr '\n' ' ')"
mount -o remount,size=4m "$HOME/.config"
"$T" --list-presets; echo "@@room=$?"
echo "@@root: $(ls -A "$P" | tr '\n' ' ')"
rm -r "$P/Factory"
"$T" --quiet --tail-max 0 --preset "Frozen Lake" "$IN" "$HOME/out.wav"; echo "@@removed=$?"
echo "@@factory: $(ls "$P/Factory" | wc -l)"
)sh";
    const auto run = runScript (home, inNamespace, script);
    const auto& text = run.text;
    ASSERT_EQ (run.code, 0) << text;

    // Full: the three that fit are listed, the reason is given, and there is no marker.
    const auto full = text.upToFirstOccurrenceOf ("@@full=", false, false);
    EXPECT_TRUE (text.contains ("@@full=1")) << text;
    EXPECT_TRUE (full.contains ("  Init\n  Soft Focus\n  Candy Cloud\nUser presets")) << text;
    EXPECT_TRUE (full.contains ("quorl-render: cannot write " + presetsIn (home) + "/Factory/Cathedral Melt.xml (No space left on device)"))
        << text;
    EXPECT_TRUE (text.contains ("@@root: Factory User \n")) << text;

    // With room: all twelve, the marker, nothing of the install left behind.
    const auto room = text.fromFirstOccurrenceOf ("@@full=1", false, false).upToFirstOccurrenceOf ("@@room=", false, false);
    EXPECT_TRUE (text.contains ("@@room=0")) << text;
    EXPECT_TRUE (room.contains ("  Frozen Lake\n") && room.contains ("  Endless Sunday\nUser presets")) << text;
    EXPECT_FALSE (room.contains ("quorl-render:")) << text;
    EXPECT_TRUE (text.contains ("@@root: .factory-v1 Factory User \n")) << text;

    EXPECT_TRUE (text.contains ("@@removed=0")) << text;
    EXPECT_TRUE (text.contains ("@@factory: 12")) << text;
}

TEST (RenderPresetFolders, AFolderThatCannotBeMadeOrReadIsNamedWithTheReason)
{
    struct Case
    {
        const char* label;
        const char* arrange;   // a shell command run before the tool
        bool anotherUser;      // run as a user other than root, for whom permissions hold
        juce::String message;  // after "quorl-render: "; $P is the preset root, $C ~/.config
        bool factoryFails;
    };
    const Case cases[] {
        { "~/.config is a regular file", "touch \"$HOME/.config\"", false, "$C is not a folder (it is a regular file)", true },
        { "~/.config is a symbolic-link loop", "ln -s .config \"$HOME/.config\"", false,
          "cannot reach $C (Too many levels of symbolic links)", true },
        { "~/.config is read-only", "mkdir \"$HOME/.config\" && chmod 555 \"$HOME/.config\"", true,
          "cannot create $C/Application Support (Permission denied)", true },
        { "Presets is a FIFO", "mkdir -p \"$(dirname \"$P\")\" && mkfifo \"$P\"", false, "$P is not a folder (it is a FIFO)", true },
        { "User cannot be read", "\"$T\" --list-presets > /dev/null && chmod 000 \"$P/User\"", true,
          "cannot read $P/User (Permission denied)", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        if (c.anotherUser && ! namespacesWork (asAnotherUser))
            GTEST_SKIP() << "this system allows no user namespace (unshare --map-user), which the rows with permissions need";

        TemporaryHome home;
        const auto script = juce::String ("P=\"") + presetsIn (home) + "\"\n" + c.arrange + " || exit 97\n"
                            + "\"$T\" --list-presets; echo \"@@list=$?\"\n"
                            + "\"$T\" --quiet --tail-max 0 --preset " + (c.factoryFails ? "Init" : "user:Mine")
                            + " \"$IN\" \"$HOME/out.wav\"; echo \"@@preset=$?\"\n"
                            + "chmod -R u+rwx \"$HOME\" 2> /dev/null; true\n";
        const auto run = runScript (home, c.anotherUser ? asAnotherUser : juce::String(), script);
        const auto message = c.message.replace ("$P", presetsIn (home)).replace ("$C", home.folder.getFullPathName() + "/.config");
        const auto& text = run.text;
        ASSERT_EQ (run.code, 0) << text;

        EXPECT_TRUE (text.contains ("\nquorl-render: " + message + "\n@@list=1")) << text;
        EXPECT_TRUE (text.contains ("Factory presets (" + presetsIn (home) + "/Factory):" + (c.factoryFails ? " none\n" : "\n  Init\n")))
            << text;
        EXPECT_TRUE (text.contains ("User presets (" + presetsIn (home) + "/User): none\n")) << text;
        EXPECT_TRUE (text.contains ("quorl-render: cannot look up preset '" + juce::String (c.factoryFails ? "Init" : "user:Mine")
                                    + "': " + message + "\n@@preset=1"))
            << text;
        EXPECT_FALSE (home.folder.getChildFile ("out.wav").exists());
    }
}
