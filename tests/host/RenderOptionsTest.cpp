// The render tool's command line: the option table parsed directly (fields set, refusals word
// for word, "--", names taken as typed), the usage text and the manual page written from the
// same table, and the preset names --list-presets shows, each loaded by the tool itself.

#include <gtest/gtest.h>

#include "params/ParameterTable.h"
#include "presets/PresetFiles.h"
#include "tests/support/TemporaryHome.h"
#include "tools/render/RenderOptions.h"

#include <functional>
#include <iterator>
#include <map>
#include <set>

namespace
{
    // One row of the parse table. A row gives either an error or a predicate, not both: with an
    // error set, the test moves on before it reaches holds. A row that should parse must supply
    // holds, since calling an empty std::function throws.
    struct ParseCase
    {
        juce::StringArray args;
        juce::String error;                                   // empty: the arguments parse
        std::function<bool (const RenderOptions&)> holds = {}; // what parsing them must give
    };

    // The path that a relative argument must become: the working directory, a slash, and the name
    // unchanged. Joining strings keeps "~/x.wav" as a folder called "~" below the working
    // directory, where getChildFile would treat it as an absolute path.
    juce::File here (const juce::String& name)
    {
        return juce::File (juce::File::getCurrentWorkingDirectory().getFullPathName() + "/" + name);
    }

    // Reduces every run of blanks, tabs and line breaks to one space and drops them at both ends,
    // so "--quiet\n      text" and "--quiet text" compare equal. This lets the usage and the
    // manual page be searched without regard to how each wraps and indents. Quote characters get
    // no special treatment.
    juce::String collapsed (const juce::String& text)
    {
        auto words = juce::StringArray::fromTokens (text, " \t\r\n", "");
        words.removeEmptyStrings();
        return words.joinIntoString (" ");
    }

    // What a finished command left behind. The exit code stays -1 when the process could not be
    // started or did not end in time, so a check for 0, 1 or 2 fails in both cases.
    struct Run
    {
        int exitCode = -1;
        juce::String output;
    };

    // Runs a command to its end and collects standard output and standard error in one string.
    // Tests that compare the whole output therefore also notice a stray line on either stream.
    Run run (const juce::StringArray& command)
    {
        juce::ChildProcess process;
        Run result;
        if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return result;
        // Reading comes before waiting: a child that fills the pipe would otherwise block on its
        // write while the test waits for it to exit. The call returns once the output ends, so the
        // 60 seconds below count from then, not from the start.
        result.output = process.readAllProcessOutput();
        if (process.waitForProcessToFinish (60000))
            result.exitCode = (int) process.getExitCode();
        else
            process.kill();
        return result;
    }
}

// Parses each row in this process, without starting the tool, and compares the refusal text
// exactly. Rewording a message in the parser means changing the matching row here.
TEST (RenderOptions, EachArgumentListParsesToItsFieldsOrItsExactRefusal)
{
    // For rows where it is enough that the arguments parse and no field is worth checking.
    const auto pass = [] (const RenderOptions&) { return true; };
    // Ranges are tried at their edges: 64 jobs parse, while 0 and 65 are refused. A row without
    // --jobs expects jobs == 0, a number the option itself refuses, so "not given" can't be
    // confused with a typed value. Repeated --set entries are kept in the order given: "mix=0"
    // then "mix=1" leaves two settings, the second holding 1.
    const ParseCase cases[] {
        { { "--block", "256", "out.wav" }, {}, [] (const RenderOptions& o) { return o.blockSize == 256 && o.output == here ("out.wav"); } },
        { { "--rate", "44100", "--tail-max", "2.5", "--quiet", "o.wav" }, {},
          [] (const RenderOptions& o) { return o.demoRate == 44100 && o.rateGiven && o.tailMax == 2.5 && o.quiet; } },
        { { "--set", "gain=-6", "--set", "qu_wash=0.8", "o.wav" }, {},
          [] (const RenderOptions& o) { return o.settings.size() == 2 && o.settings[0].first == "gain" && o.settings[0].second == -6.0f; } },
        { { "--out-dir", "d", "--jobs", "4", "--format", "flac", "--bits", "16", "a.wav", "b.wav" }, {},
          [] (const RenderOptions& o) {
              return o.jobs == 4 && o.outDir == here ("d") && o.inputs.size() == 2 && o.batchFormat == OutputFormat::Container::flac
                     && o.samples == OutputFormat::Samples::int16;
          } },
        { { "--out-dir", "d", "a.wav" }, {}, [] (const RenderOptions& o) { return o.jobs == 0; } },
        { { "--jobs", "64", "--out-dir", "d", "a.wav" }, {}, [] (const RenderOptions& o) { return o.jobs == 64; } },
        { { "--preset", "user:Frozen Lake", "o.wav" }, {}, [] (const RenderOptions& o) { return o.presetName == "user:Frozen Lake"; } },
        { { "--screenshot", "s.png", "--scale", "0.6" }, {},
          [] (const RenderOptions& o) { return o.screenshot == here ("s.png") && o.scale == 0.6f; } },
        { { "--list-presets" }, {}, [] (const RenderOptions& o) { return o.listPresets; } },

        { { "--jobs", "0", "--out-dir", "d", "a.wav" }, "--jobs takes a whole number from 1 to 64, not '0'" },
        { { "--jobs", "65", "--out-dir", "d", "a.wav" }, "--jobs takes a whole number from 1 to 64, not '65'" },
        { { "--jobs", "2.5", "--out-dir", "d", "a.wav" }, "--jobs takes a whole number from 1 to 64, not '2.5'" },
        { { "--jobs", "2", "o.wav" }, "--jobs applies to --out-dir; a single render runs one plug-in" },
        { { "--block", "1.5", "o.wav" }, "--block takes a whole number from 1 to 65536, not '1.5'" },
        { { "--block", "0", "o.wav" }, "--block takes a whole number from 1 to 65536, not '0'" },
        { { "--rate", "7999", "o.wav" }, "--rate takes a sample rate from 8000 to 384000 Hz, not '7999'" },
        { { "--tail-max", "forever", "o.wav" }, "--tail-max takes a number of seconds from 0 to 3600, not 'forever'" },
        { { "--scale", "2", "--screenshot", "s.png" }, "--scale takes a window scale from 0.6 to 1.3, not '2'" },
        { { "--scale", "1", "o.wav" }, "--scale applies to --screenshot only" },
        { { "--out-dir", "d", "--format", "mp3", "a.wav" }, "--format takes wav, aiff (or aif) or flac, not 'mp3'" },
        { { "--format", "wav", "o.wav" }, "--format applies to --out-dir; a single output's format comes from its extension" },
        { { "--bits", "32", "o.wav" }, "--bits takes 16, 24 or 32f (32-bit float), not '32'" },
        { { "--set", "qu_wash", "o.wav" }, "--set takes ID=VALUE with a number, not 'qu_wash'" },
        { { "--set", "nope=1", "o.wav" }, "unknown parameter 'nope' (--list-params shows them all)" },
        { { "--set", "gain=99", "o.wav" }, "value 99 for 'gain' is outside its range -24 ... 12" },
        { { "--preset", "A", "--preset-file", "b.xml", "o.wav" }, "give one --preset or --preset-file, not several" },
        { { "--preset", " ", "o.wav" }, "--preset needs a non-empty value" },
        { { "--out-dir", "a", "--out-dir", "b", "x.wav" }, "--out-dir is given twice ('a', then 'b'); give it once" },
        { { "--out-dir", "", "x.wav" }, "--out-dir needs a non-empty value" },
        { { "--out-dir", "d" }, "--out-dir needs at least one input file" },
        { { "o.wav", "--block" }, "--block needs a value" },
        { { "-x", "o.wav" }, "unknown option '-x' (a file name that begins with - goes after --)" },
        { { "--screenshot", "s.jpg" }, "--screenshot writes a PNG file; give a name ending in .png, not 's.jpg'" },
        { { "--list-params", "o.wav" }, "--list-params and --list-presets print lists only: give no files, --out-dir or --screenshot with them" },
        // A slip of the keyboard names what was meant.
        { { "--tial-max", "3", "o.wav" }, "unknown option '--tial-max' (did you mean --tail-max?)" },
        { { "-set", "qu_wash=1", "o.wav" }, "unknown option '-set' (did you mean --set?)" },
        { { "--tail", "3", "o.wav" }, "unknown option '--tail' (did you mean --tail-max?)" },
        { { "--Quiet", "o.wav" }, "unknown option '--Quiet' (did you mean --quiet?)" },
        { { "--jobs=4", "--out-dir", "d", "a.wav" }, "unknown option '--jobs=4' (did you mean --jobs 4? an option's value is the next argument)" },
        { { "--set", "qu_wsh=1", "o.wav" }, "unknown parameter 'qu_wsh' (did you mean qu_wash?)" },
        { { "--set", "wash=1", "o.wav" }, "unknown parameter 'wash' (did you mean qu_wash?)" },
        { { "--set", "amount=1", "o.wav" }, "unknown parameter 'amount' (did you mean qu_quorl?)" },
        { { "--set", "Output=-3", "o.wav" }, "unknown parameter 'Output' (did you mean gain?)" },
        // An option that takes one value is given once; only --set adds up.
        { { "--bits", "16", "--bits", "24", "o.wav" }, "--bits is given twice ('16', then '24'); give it once" },
        { { "--jobs", "2", "--out-dir", "d", "--jobs", "2", "a.wav" }, "--jobs is given twice ('2', then '2'); give it once" },
        { { "--tail-max", "1", "o.wav", "--tail-max", "2" }, "--tail-max is given twice ('1', then '2'); give it once" },
        { { "--set", "mix=0", "--set", "mix=1", "--quiet", "--quiet", "o.wav" }, {},
          [] (const RenderOptions& o) { return o.settings.size() == 2 && o.settings[1].second == 1.0f && o.quiet; } },
        { { "--stereo", "in.wav", "o.wav" }, {}, [] (const RenderOptions& o) { return o.stereo && o.input == here ("in.wav"); } },
        { { "in.wav", "o.wav" }, {}, [] (const RenderOptions& o) { return ! o.stereo; } },

        { {}, "no output file given" },
        { { "a.wav", "b.wav", "c.wav" }, "too many file arguments" },
        { { "" }, "an empty file name was given" },

        // "--" ends the options, once: everything after it is a file, whatever it looks like.
        { { "--", "-x.wav" }, {}, [] (const RenderOptions& o) { return o.output == here ("-x.wav") && o.input == juce::File(); } },
        { { "--block", "64", "--", "--set", "--help" }, {},
          [] (const RenderOptions& o) { return o.blockSize == 64 && o.input == here ("--set") && o.output == here ("--help") && ! o.help; } },
        { { "--", "--", "o.wav" }, {}, [] (const RenderOptions& o) { return o.input == here ("--") && o.output == here ("o.wav"); } },
        { { "--out-dir", "d", "--", "-a.wav", "--jobs", "3" }, {},
          [] (const RenderOptions& o) { return o.inputs.size() == 3 && o.inputs[1] == here ("--jobs") && o.jobs == 0; } },
        { { "--", "a.wav", "b.wav", "c.wav" }, "too many file arguments" },
        { { "o.wav", "--" }, {}, [] (const RenderOptions& o) { return o.output == here ("o.wav"); } },

        // Names are taken as typed: a leading '~' is part of the name, in every path argument.
        { { "~in.wav", "~out.wav" }, {}, [] (const RenderOptions& o) { return o.input == here ("~in.wav") && o.output == here ("~out.wav"); } },
        { { "~/x.wav" }, {}, [] (const RenderOptions& o) { return o.output == here ("~/x.wav"); } },
        { { "~" }, {}, [] (const RenderOptions& o) { return o.output == here ("~"); } },
        { { "--preset-file", "~p.xml", "--plugin", "~Q.vst3", "o.wav" }, {},
          [] (const RenderOptions& o) { return o.presetFile == here ("~p.xml") && o.plugin == here ("~Q.vst3"); } },
        { { "--out-dir", "~d", "~a.wav" }, {}, [] (const RenderOptions& o) { return o.outDir == here ("~d") && o.inputs[0] == here ("~a.wav"); } },
        { { "--screenshot", "~s.png" }, {}, [] (const RenderOptions& o) { return o.screenshot == here ("~s.png"); } },
        { { "../up.wav" }, {}, [] (const RenderOptions& o) { return o.output == juce::File::getCurrentWorkingDirectory().getParentDirectory().getChildFile ("up.wav"); } },
        { { "/tmp/abs.wav" }, {}, [] (const RenderOptions& o) { return o.output == juce::File ("/tmp/abs.wav"); } },
        { { "--help", "--bogus" }, "unknown option '--bogus' (a file name that begins with - goes after --)" },
        { { "--help" }, {}, pass },
    };

    for (const auto& c : cases)
    {
        // Brackets round each argument keep empty ones and those with spaces visible in a failure:
        // "--out-dir", "", "x.wav" prints as [--out-dir] [] [x.wav].
        const auto what = "[" + c.args.joinIntoString ("] [") + "]";
        juce::String error;
        const auto options = parseRenderOptions (c.args, error);
        if (c.error.isNotEmpty())
        {
            // A refusal has two halves that must agree: no options come back, and the error holds
            // the reason.
            EXPECT_FALSE (options.has_value()) << what;
            EXPECT_EQ (error, c.error) << what;
            continue;
        }
        // ASSERT rather than EXPECT, because the next line dereferences the optional. A failure
        // here ends the whole test, so later rows are not tried.
        ASSERT_TRUE (options.has_value()) << what << ": " << error;
        EXPECT_TRUE (c.holds (*options)) << what;
    }

    // --help wins over anything else before "--", unless it is another option's value.
    const std::pair<juce::StringArray, bool> helpCases[] {
        { { "--help" }, true }, { { "-h", "--bogus" }, true }, { { "o.wav", "-h" }, true },
        { { "--", "--help" }, false }, { { "--preset", "--help", "o.wav" }, false }, { { "o.wav" }, false },
    };
    // asksForHelp is a separate question from parsing. The parser refuses "--help --bogus" for its
    // unknown option, yet asksForHelp says yes to "-h --bogus", so a request for help does not
    // depend on the rest of the line being right.
    for (const auto& [args, asks] : helpCases)
        EXPECT_EQ (asksForHelp (args), asks) << args.joinIntoString (" ");
}

// Takes the option table as the reference and searches both texts for each entry, so an option
// added to the table without a matching entry in the manual page fails here. It needs man on the
// machine that runs the tests.
TEST (RenderOptions, TheUsageAndTheManualPageShowEveryOptionOfTheTableAndThePageRendersWithoutWarnings)
{
    const auto usage = collapsed (renderUsage());

    const juce::File page (QUORL_RENDER_MANUAL_PAGE);
    ASSERT_TRUE (page.existsAsFile()) << page.getFullPathName();
    // Passed through env, so the settings reach only the man process and not the test's own
    // environment. The width of 1000 columns keeps words from being hyphenated at line ends;
    // collapsed() can undo a line break but not a split word.
    const juce::StringArray environment { "env", "LC_ALL=C.UTF-8", "MANROFFSEQ=", "MANWIDTH=1000" };
    auto command = environment;
    // The -l option makes man format this very file instead of looking a name up among the
    // installed pages. ASCII output avoids typographic dashes and quotes, which would not match
    // the plain characters searched for below.
    command.addArray ({ "man", "-E", "ascii", "-l", page.getFullPathName() });
    const auto rendered = run (command);
    ASSERT_EQ (rendered.exitCode, 0) << rendered.output;
    const auto manual = collapsed (rendered.output);

    // lintian's check: man with its warnings on, through groff's UTF-8 device.
    command = environment;
    // Starts again from the bare environment, so the arguments of the first man call are not
    // carried over.
    command.addArray ({ "man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page.getFullPathName() });
    juce::ChildProcess warnings;
    // Captures standard error alone: the formatted page goes to standard output and would drown
    // the warnings. That is why run(), which merges the two streams, is not used here.
    ASSERT_TRUE (warnings.start (command, juce::ChildProcess::wantStdErr));
    const auto warningText = warnings.readAllProcessOutput();
    EXPECT_TRUE (warnings.waitForProcessToFinish (60000));
    EXPECT_EQ (warnings.getExitCode(), 0u);
    EXPECT_EQ (warningText, "");

    for (const auto& option : renderOptionTable())
    {
        // Rebuilds the heading under which an option is shown: its name, then a comma and the
        // alias if there is one, then the argument's placeholder if it takes a value.
        auto lead = juce::String (option.name);
        if (option.alias != nullptr)
            lead << ", " << option.alias;
        if (option.argument != nullptr)
            lead << " " << option.argument;
        const auto help = collapsed (option.helpText());
        // With an empty help text the two searches below would pass on the heading alone. The
        // brace check refuses a text that still has a "{" in it.
        ASSERT_TRUE (help.isNotEmpty() && ! help.contains ("{")) << lead;

        // Heading and help are searched as one string, so the text must directly follow its own
        // option; finding both somewhere in the usage is not enough.
        EXPECT_TRUE (usage.contains (lead + " " + help)) << lead << "\n" << renderUsage();
        // The page starts each help text as a sentence and ends it with a full stop.
        EXPECT_TRUE (manual.contains (lead + " " + help.substring (0, 1).toUpperCase() + help.substring (1))) << lead << "\n" << manual;
    }

    // The spaces round the id demand a whole word: "gain" inside "again" does not count. An id
    // that is the last word has no space after it, because collapsed() trims the end, hence the
    // endsWith alternative.
    for (const auto& text : { usage, manual })
        for (const auto& info : ParameterTable::table)
            EXPECT_TRUE (text.contains (juce::String (" ") + info.id + " ") || text.endsWith (juce::String (" ") + info.id)) << info.id;
    EXPECT_FALSE (manual.contains ("@")) << manual;   // every placeholder of the template filled in
}

namespace
{
    // The plug-in's preset folder below the temporary home (HOME while the home lives).
    juce::File presetRoot (const TestSupport::TemporaryHome&) { return PresetFiles::rootFolder(); }

    // A user preset at mix 0: the render is the dry signal times the gain, so it tells which file
    // was loaded.
    void writeUserPreset (const TestSupport::TemporaryHome& home, const juce::String& fileName, int gain)
    {
        const auto user = presetRoot (home).getChildFile ("User");
        // Called again for each preset; once the folder exists this succeeds without changing it.
        user.createDirectory();
        // Joined by hand: getChildFile would take a name starting with '~' for a home folder.
        juce::File (user.getFullPathName() + "/" + fileName).replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorlState presetName=\"x\">"
                                                      "<PARAM id=\"mix\" value=\"0\"/><PARAM id=\"gain\" value=\""
                                                      + juce::String (gain) + "\"/></QuorlState>");
    }
}

// Identifies a loaded preset by the sound it makes. Every user file gets its own gain, a reference
// is rendered for each gain through --set, and then each listed name is rendered and its file
// compared byte for byte with the references. A match tells which file the name led to.
TEST (RenderOptions, EveryPresetNameTheListShowsLoadsThatVeryFile)
{
    // Must come before the first preset is written and the first run of the tool, and must outlive
    // them all: the child processes inherit HOME from this one.
    TestSupport::TemporaryHome home;
    // File name -> its gain. "My.xml" beside "My.XML" only where the file system tells them apart.
    const std::pair<const char*, int> userFiles[] {
        { "Hash#Tag.xml", -1 }, { "Colon: Wet.xml", -2 }, { "My.XML", -3 }, { "Frozen Lake.xml", -4 },
        { "user:Odd.xml", -5 }, { "My.xml", -6 }, { "~tilde.xml", -7 }, { ".xml", -8 },
        { "Bell\x1b[31mRed.xml", -9 }, // a terminal's escape sequence: listed escaped, loaded as listed
    };
    std::set<int> gains;
    for (const auto& [name, gain] : userFiles)
    {
        writeUserPreset (home, name, gain);
        gains.insert (gain);
    }
    if (presetRoot (home).getChildFile ("User").findChildFiles (juce::File::findFiles, false, "*").size() < (int) std::size (userFiles))
        gains.erase (-6);

    const auto dir = home.folder.getChildFile ("renders");
    ASSERT_TRUE (dir.createDirectory());
    // Renders with the given arguments and returns the run together with the bytes of the output
    // file. The tool's path goes in front and the output name last, as the command line expects.
    // The low rate and the half-second tail limit keep the many renders short, and references and
    // presets must share them for their bytes to be comparable.
    auto render = [&] (juce::StringArray args, const juce::String& output) {
        args.insert (0, QUORL_RENDER_TOOL);
        args.addArray ({ "--rate", "8000", "--tail-max", "0.5", "--quiet", dir.getChildFile (output).getFullPathName() });
        const auto result = run (args);
        juce::MemoryBlock content;
        dir.getChildFile (output).loadFileAsData (content);
        return std::make_pair (result, content);
    };

    // The reference renders, keyed by gain. They use no preset at all, so they do not depend on
    // the loading that is being tested.
    std::map<int, juce::MemoryBlock> byHand;
    for (const auto gain : gains)
    {
        const auto [result, content] = render ({ "--set", "mix=0", "--set", "gain=" + juce::String (gain) }, "hand" + juce::String (gain) + ".wav");
        ASSERT_EQ (result.exitCode, 0) << result.output;
        // Guards the comparisons further down: if the references were missing or held little more
        // than a header, equal bytes would prove nothing.
        ASSERT_GT (content.getSize(), 1000u);
        byHand[gain] = content;
    }

    const auto listing = run ({ QUORL_RENDER_TOOL, "--list-presets" });
    ASSERT_EQ (listing.exitCode, 0) << listing.output;
    juce::StringArray lines;
    lines.addLines (listing.output);
    juce::StringArray factory, user;
    // Names go to the factory list until the "User presets" heading switches the pointer. Headings
    // are not indented, so only lines that begin with two spaces are taken as names.
    auto* section = &factory;
    for (const auto& line : lines)
    {
        if (line.startsWith ("User presets"))
            section = &user;
        else if (line.startsWith ("  "))
            section->add (line.substring (2));
    }
    // Fixed number of factory presets; adding or removing one means changing it here.
    EXPECT_EQ (factory.size(), 12) << listing.output;
    // One name for each file: a file left out of the list or listed twice changes the count.
    EXPECT_EQ (user.size(), (int) gains.size()) << listing.output;
    // This file shares its name with a factory preset, so it is listed with the prefix that tells
    // the two apart.
    EXPECT_TRUE (user.contains ("user:Frozen Lake")) << listing.output;
    // The file's own name already begins with "user:", so the list puts the prefix in front once
    // more. Shown as plain "user:Odd" it would read as a preset called "Odd".
    EXPECT_TRUE (user.contains ("user:user:Odd")) << listing.output;
    EXPECT_TRUE (user.contains ("Hash#Tag") && user.contains ("Colon: Wet") && user.contains ("~tilde")) << listing.output;
    // The doubled backslash in the source stands for one in the output: the list must show the
    // four characters \x1b in place of the escape byte, and the loop below then loads the preset
    // by that spelling.
    EXPECT_TRUE (user.contains ("Bell\\x1b[31mRed")) << listing.output;
    EXPECT_FALSE (listing.output.containsChar ((juce::juce_wchar) 0x1b)) << listing.output;

    // Every factory name loads; every user name loads its own file, and each file is reached once.
    for (const auto& name : factory)
    {
        const auto [result, content] = render ({ "--preset", name }, "factory.wav");
        EXPECT_EQ (result.exitCode, 0) << name << "\n" << result.output;
    }
    std::set<int> reached;
    for (const auto& name : user)
    {
        const auto [result, content] = render ({ "--preset", name }, "user.wav");
        EXPECT_EQ (result.exitCode, 0) << name << "\n" << result.output;
        // Looks for the reference with the same bytes. insert() reports false when that gain was
        // reached before, which means that two names lead to one file.
        for (const auto& [gain, expected] : byHand)
            if (expected == content)
            {
                EXPECT_TRUE (reached.insert (gain).second) << name << " loads a file another name loads too";
            }
    }
    // Equal sets close the remaining gap: a name whose render matched no reference adds nothing to
    // reached, so its gain would be missing here.
    EXPECT_EQ (reached, gains) << listing.output;

    // The plain name stays the factory preset's.
    const auto [factoryLake, factoryContent] = render ({ "--preset", "Frozen Lake" }, "lake.wav");
    EXPECT_EQ (factoryLake.exitCode, 0) << factoryLake.output;
    // The reference for -4 is the sound of the user's own "Frozen Lake", so a different result
    // shows that the unprefixed name did not load that file.
    EXPECT_NE (factoryContent, byHand[-4]);

    // A listed preset that cannot be read is refused with the reason, not as an unknown name.
    const auto loop = presetRoot (home).getChildFile ("User/Loop.xml");
    // A link that points to itself appears in the folder but can't be opened; the system reports
    // too many levels of links. It is made only now because it adds a name to the list, which
    // would upset the counts above.
    ASSERT_TRUE (loop.createSymbolicLink (loop, true));
    const auto relisted = run ({ QUORL_RENDER_TOOL, "--list-presets" });
    // The line breaks and the indent make this match a whole line, not a longer name that contains
    // "Loop".
    EXPECT_TRUE (relisted.output.contains ("\n  Loop\n")) << relisted.output;
    const auto [looped, loopedContent] = render ({ "--preset", "Loop" }, "loop.wav");
    // Exit code 1 marks a preset that exists but fails to load. A name that matches nothing is a
    // wrong command line and gives 2, as checked below.
    EXPECT_EQ (looped.exitCode, 1) << looped.output;
    EXPECT_TRUE (looped.output.contains ("Too many levels of symbolic links")) << looped.output;

    // The prefix picks any user preset, also one listed without it.
    const auto [prefixed, prefixedContent] = render ({ "--preset", "user:Hash#Tag" }, "prefixed.wav");
    EXPECT_EQ (prefixed.exitCode, 0) << prefixed.output;
    EXPECT_EQ (prefixedContent, byHand[-1]);

    // A name that names no preset is a wrong command line: one line, with the name meant where
    // one is close.
    const std::pair<const char*, const char*> unknownNames[] {
        { "user:No Such", "unknown preset 'user:No Such' (--list-presets shows every name)" },
        { "Frozen lake", "unknown preset 'Frozen lake' (did you mean 'Frozen Lake'? --list-presets shows every name)" },
        { "Hash#Tagg", "unknown preset 'Hash#Tagg' (did you mean 'Hash#Tag'? --list-presets shows every name)" },
    };
    // "Frozen lake" differs from the real name only in the case of one letter and is still
    // refused, so names are matched with regard to case and the near miss is only suggested.
    for (const auto& [name, message] : unknownNames)
    {
        const auto [unknown, unknownContent] = render ({ "--preset", name }, "none.wav");
        EXPECT_EQ (unknown.exitCode, 2) << unknown.output;
        EXPECT_EQ (unknown.output, juce::String ("quorl-render: ") + message + "; see quorl-render --help\n");
        // No other render in this test writes to none.wav, so finding it would mean that a refused
        // command had still produced output.
        EXPECT_FALSE (dir.getChildFile ("none.wav").exists());
    }
}

// The parse table checks the reasons alone; this runs the real tool to check what it puts round
// them: its name in front, the pointer to --help behind, one line break at the end, and exit code
// 2.
TEST (RenderOptions, AWrongCommandLineGetsOneLineWithTheReasonAndExitCode2)
{
    TestSupport::TemporaryHome home;
    // Each as the tool prints it, on its own and nothing else: no usage text scrolls it away.
    const std::pair<juce::StringArray, const char*> cases[] {
        { { "--tial-max", "3", "o.wav" }, "unknown option '--tial-max' (did you mean --tail-max?)" },
        { { "--set", "qu_wsh=1", "o.wav" }, "unknown parameter 'qu_wsh' (did you mean qu_wash?)" },
        { { "--jobs", "2", "--jobs", "3", "--out-dir", ".", "a.wav" }, "--jobs is given twice ('2', then '3'); give it once" },
        // The mode in which the tool decodes for itself, typed by hand.
        { { "--internal-decoder-child" },
          "--internal-decoder-child is the tool's own internal mode, in which it decodes a file for the render that "
          "started it; it is not an option" },
        { { "--internal-decoder-child", "0", "100", "1" },
          "--internal-decoder-child is the tool's own internal mode, in which it decodes a file for the render that "
          "started it; it is not an option" },
    };
    for (const auto& [args, message] : cases)
    {
        juce::StringArray command { QUORL_RENDER_TOOL };
        command.addArray (args);
        const auto result = run (command);
        EXPECT_EQ (result.exitCode, 2) << args.joinIntoString (" ") << "\n" << result.output;
        EXPECT_EQ (result.output, juce::String ("quorl-render: ") + message + "; see quorl-render --help\n");
    }
    EXPECT_FALSE (home.folder.getChildFile ("o.wav").exists());
}

// Runs the tool from a working folder with relative names that begin with "~" or "-", and after
// each run compares the folder's whole content with what should be there. A name that was expanded
// or altered shows up as a missing or an extra entry.
TEST (RenderOptions, TheToolWritesAndReadsNamesAsTypedInTheFolderItRunsIn)
{
    TestSupport::TemporaryHome home;
    const auto dir = home.folder.getChildFile ("work");
    ASSERT_TRUE (dir.createDirectory());
    // Run from dir, as a shell would with every name quoted.
    auto inDir = [&] (const juce::StringArray& args) {
        // The word "sh" after the script fills $0, so the folder becomes $1. After cd, shift drops
        // it and "$@" holds the tool and its arguments, each still one word whatever characters it
        // has. exec replaces the shell, so the exit code is the tool's own, and a failed cd stops
        // the chain before the tool runs.
        juce::StringArray command { "/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", dir.getFullPathName(),
                                    QUORL_RENDER_TOOL, "--quiet", "--tail-max", "0" };
        command.addArray (args);
        return run (command);
    };
    ASSERT_TRUE (juce::File (dir.getFullPathName() + "/~batch").createDirectory());
    // The rows share one folder and must run in this order. The first, given a single name,
    // creates ~in.wav; the second reads it and adds ~out.wav; the third adds -dash.wav; the last
    // reads two of these and writes into ~batch, so the folder itself gains nothing.
    const std::pair<juce::StringArray, juce::StringArray> cases[] {
        { { "--rate", "8000", "~in.wav" }, { "~batch", "~in.wav" } },
        { { "~in.wav", "~out.wav" }, { "~batch", "~in.wav", "~out.wav" } },
        { { "--", "~in.wav", "-dash.wav" }, { "~batch", "~in.wav", "~out.wav", "-dash.wav" } },
        { { "--out-dir", "~batch", "--", "-dash.wav", "~in.wav" }, { "~batch", "~in.wav", "~out.wav", "-dash.wav" } },
    };
    for (const auto& [args, present] : cases)
    {
        const auto result = inDir (args);
        EXPECT_EQ (result.exitCode, 0) << args.joinIntoString (" ") << "\n" << result.output;
        juce::StringArray there;
        // Folders are included so that ~batch is counted too, and a second folder created by
        // mistake would be noticed.
        for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            there.add (f.getFileName());
        // The order in which a directory is listed is not fixed, so both sides are sorted the same
        // way before they are compared.
        there.sort (false);
        auto expected = present;
        expected.sort (false);
        EXPECT_EQ (there.joinIntoString ("|"), expected.joinIntoString ("|")) << args.joinIntoString (" ");
    }
    juce::StringArray batch;
    for (const auto& f : juce::File (dir.getFullPathName() + "/~batch").findChildFiles (juce::File::findFiles, false, "*"))
        batch.add (f.getFileName());
    batch.sort (false);
    // Batch outputs keep the input's stem and add "-quorl": "-dash.wav" becomes "-dash-quorl.wav".
    // With case-sensitive sorting "-" comes before "~", which gives the order expected here.
    EXPECT_EQ (batch.joinIntoString ("|"), "-dash-quorl.wav|~in-quorl.wav");
    // Nothing went to a home folder's parent, where "~in.wav" expanded would point.
    EXPECT_FALSE (home.folder.getParentDirectory().getChildFile ("in.wav").exists());
}
