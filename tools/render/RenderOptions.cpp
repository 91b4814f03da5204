/*
 * Turns a command line into checked settings or one error message, and prints the usage text from
 * the same static table that drives the parsing. ArgumentReader walks the arguments, looks each up
 * in the table, checks and converts its value and hands it to the row's apply function; what is no
 * option is collected as a file. parseRenderOptions then picks the mode (lists, batch, screenshot
 * or single render), and that mode's check refuses options that do not fit and turns the collected
 * files into paths. The first failure ends the parse, so its message is the one reported.
 */
#include "tools/render/RenderOptions.h"

#include "params/ParameterTable.h"
#include "params/StateKeys.h"
#include "tools/render/AudioHeader.h"
#include "tools/render/NearestName.h"

#include <cmath>
#include <cstdlib>
#include <map>

namespace
{
    using Kind = RenderOption::Kind;

    // The number has to fill the whole trimmed text: "1e3" gives 1000, while "4x" is refused
    // because strtod stops at the x. "inf" and "nan" do parse, so isfinite turns them away; the
    // range checks in the callers rely on that, since a NaN compares false with both limits. The
    // result is written even when the answer is false.
    bool parseNumber (const juce::String& text, double& result)
    {
        auto t = text.trim();
        if (t.isEmpty())
            return false;
        // Points into the storage of t, which therefore has to stay unchanged until the check on
        // end below.
        const char* start = t.toRawUTF8();
        char* end = nullptr;
        result = std::strtod (start, &end);
        return end != start && *end == 0 && std::isfinite (result);
    }

    // "8000", "0.6", "1.3": as few digits as the value needs.
    juce::String formatNumber (double value)
    {
        // Whole values go through int64 so that 8000.0 prints as "8000"; the limit keeps the
        // conversion well inside the integer's range. Others get six decimals and lose the
        // trailing zeros: 0.6 becomes "0.600000", then "0.6".
        if (value == std::floor (value) && std::abs (value) < 1.0e15)
            return juce::String ((juce::int64) value);
        return juce::String (value, 6).trimCharactersAtEnd ("0");
    }

    // The parameter a mistyped id most likely means, by its id, by its id without "qu_" or by the
    // words of its name ("wash", "amount", "output"); empty when none is close.
    juce::String nearestParameter (const juce::String& typed)
    {
        // Two parallel lists: spellings[i] belongs to the parameter ids[i]. Both have to be
        // appended to together, or the lookup at the end names the wrong parameter.
        juce::StringArray spellings, ids;
        for (const auto& info : ParameterTable::table)
        {
            // For an id without "qu_", fromFirstOccurrenceOf returns an empty string; the loop
            // below leaves it out.
            juce::StringArray forms { info.id, juce::String (info.id).fromFirstOccurrenceOf ("qu_", false, false), info.name };
            forms.addTokens (info.name, " ", "");
            for (const auto& form : forms)
                if (form.isNotEmpty())
                {
                    spellings.add (form);
                    ids.add (info.id);
                }
        }
        const auto meant = nearestName (spellings, typed);
        // indexOf finds the first equal spelling, so a word shared by several names leads to the
        // parameter that comes first in the table.
        return meant.isEmpty() ? juce::String() : ids[spellings.indexOf (meant)];
    }

    // Does the work of --set. The text is split at its first '=': "gain=-6" gives the id "gain"
    // and the number -6. Settings are appended in the order given, and the same id given twice
    // makes two entries.
    bool setParameter (RenderOptions& options, const juce::String& value, juce::String& error)
    {
        const int eq = value.indexOfChar ('=');
        double number = 0;
        // indexOfChar gives -1 without an '=' and 0 when nothing stands before it; both are
        // refused here.
        if (eq <= 0 || ! parseNumber (value.substring (eq + 1), number))
        {
            error = "--set takes ID=VALUE with a number, not '" + value + "'";
            return false;
        }
        const auto id = value.substring (0, eq).trim();
        const int index = ParameterTable::indexOf (id.toRawUTF8());
        if (index < 0)
        {
            const auto meant = nearestParameter (id);
            error = "unknown parameter '" + id + "' ("
                    + (meant.isNotEmpty() ? "did you mean " + meant + "?" : juce::String ("--list-params shows them all")) + ")";
            return false;
        }
        const auto& info = ParameterTable::table[(size_t) index];
        // Both limits are allowed values. The comparison is made on the double, before it is
        // narrowed to float for storage.
        if (number < info.minimum || number > info.maximum)
        {
            error = "value " + value.substring (eq + 1).trim() + " for '" + id + "' is outside its range "
                    + juce::String (info.minimum) + " ... " + juce::String (info.maximum);
            return false;
        }
        options.settings.emplace_back (id, (float) number);
        return true;
    }

    // Builders for the rows below, so that each row says only what differs.
    using Apply = decltype (RenderOption::apply);
    using Get = decltype (RenderOption::get);

    // For a row without a value, takeOption passes apply an empty text, 0 and an empty file, so
    // the lambdas of flags ignore those arguments.
    RenderOption flag (const char* name, const char* alias, const char* help, Apply apply)
    {
        RenderOption o { name, alias, Kind::flag, nullptr, help };
        o.apply = apply;
        return o;
    }

    // accepts is the wording valueRefusal uses when apply returns false without a message. The
    // path rows pass nullptr for it, which holds as long as their apply either succeeds or sets
    // its own message.
    RenderOption value (Kind kind, const char* name, const char* argument, const char* help, const char* accepts,
                        const char* group, Apply apply)
    {
        RenderOption o { name, nullptr, kind, argument, help, accepts };
        o.group = group;
        o.apply = apply;
        return o;
    }

    // minimum and maximum are both allowed. get reads the option's field from a RenderOptions and
    // supplies {default} in the help; --jobs passes nullptr, as its help has no such placeholder.
    RenderOption number (const char* name, const char* argument, const char* help, const char* accepts,
                         double minimum, double maximum, bool whole, const char* unit, Apply apply, Get get)
    {
        // The values are matched to RenderOption's fields by position, so reordering the fields
        // there means changing this list and those in the other builders.
        RenderOption o { name, nullptr, Kind::number, argument, help, accepts, minimum, maximum, whole, unit };
        o.apply = apply;
        o.get = get;
        return o;
    }

    // Wraps a finished row; the mark makes takeValue skip its given-twice check.
    RenderOption repeatable (RenderOption o)
    {
        o.repeatable = true;
        return o;
    }

    // Rows with this group exclude one another. The group is checked before the value is read, so
    // --preset given twice also gets the group's message, not the one about a repeated value.
    const char* const presetGroup = "preset";
}

// The default is read from a fresh RenderOptions, so the help follows the struct's initial values
// without a second copy. For --block, {range} becomes "1 ... 65536".
juce::String RenderOption::helpText() const
{
    auto text = juce::String (help);
    if (kind == Kind::number)
    {
        text = text.replace ("{range}", formatNumber (minimum) + " ... " + formatNumber (maximum));
        if (get != nullptr)
            text = text.replace ("{default}", formatNumber (get (RenderOptions {})));
    }
    return text;
}

// For a number the limits and the unit are added: "--jobs takes a whole number from 1 to 64, not
// '0'". The unit is appended as it stands, which is why " Hz" brings its own space.
juce::String RenderOption::valueRefusal (const juce::String& value) const
{
    auto what = juce::String (accepts);
    if (kind == Kind::number)
        what << " from " << formatNumber (minimum) << " to " << formatNumber (maximum) << unit;
    return juce::String (name) + " takes " + what + ", not '" + value + "'";
}

// The table is built on the first call and stays unchanged until the program ends, so pointers to
// its rows can be kept; findOption returns them and valuesGiven uses them as keys. The order of
// the rows is the order in the usage text, and it decides between equally close suggestions in
// unknownOption.
const std::vector<RenderOption>& renderOptionTable()
{
    using O = RenderOptions;
    // Contract of each apply: true once the value is stored; false with a message in its last
    // argument, or false with that left empty to have takeOption write the refusal from the row's
    // accepts text.
    static const std::vector<RenderOption> table {
        value (Kind::path, "--out-dir", "DIR",
               "render every INPUT into the existing folder DIR as NAME-quorl.wav (NAME: the input's file name "
               "without its extension), one plug-in for each job, cleared between files; a line per file; exit 1 "
               "if any failed",
               nullptr, nullptr,
               [] (O& o, const juce::String&, double, const juce::File& f, juce::String&) { o.outDir = f; return true; }),
        number ("--jobs", "N", "render an --out-dir batch with N plug-in instances at once, {range} (default: one per core); each file is rendered as alone, the lines still come in input order", "a whole number", 1, 64, true, "",
                [] (O& o, const juce::String&, double n, const juce::File&, juce::String&) { o.jobs = (int) n; return true; },
                nullptr),
        value (Kind::text, "--format", "F", "the format of --out-dir outputs: wav (default), aiff or flac",
               "wav, aiff (or aif) or flac", nullptr,
               [] (O& o, const juce::String& v, double, const juce::File&, juce::String&) {
                   // The message is dropped on purpose: with the error left empty, the user sees
                   // "--format takes wav, aiff (or aif) or flac, not 'mp3'".
                   juce::String problem;
                   const auto container = OutputFormat::containerForExtension (v, problem);
                   if (container)
                   {
                       o.batchFormat = *container;
                       // Records that the option was given, even with the default wav, so that
                       // checkNotBatch can refuse it outside a batch.
                       o.formatGiven = true;
                   }
                   return container.has_value();
               }),
        value (Kind::text, "--bits", "B", "16, 24 (default) or 32f (32-bit float, WAV only); FLAC takes 16 or 24",
               "16, 24 or 32f (32-bit float)", nullptr,
               [] (O& o, const juce::String& v, double, const juce::File&, juce::String&) {
                   const auto samples = OutputFormat::parseBits (v);
                   if (samples)
                   {
                       o.samples = *samples;
                       // Lets parseRenderOptions refuse --bits beside --screenshot even when the
                       // value given equals the default.
                       o.bitsGiven = true;
                   }
                   return samples.has_value();
               }),
        repeatable (value (Kind::text, "--set", "ID=VALUE",
               "set a parameter in its own units (repeatable), e.g. --set qu_wash=0.8, --set gain=-6, "
               "--set qu_freeze=1 (--list-params shows them all)",
               "ID=VALUE", nullptr,
               [] (O& o, const juce::String& v, double, const juce::File&, juce::String& e) { return setParameter (o, v, e); })),
        value (Kind::text, "--preset", "NAME",
               "start from a factory or user preset of the plug-in by the name --list-presets shows, e.g. "
               "\"Frozen Lake\", or \"user:Frozen Lake\" for the user's preset of a factory preset's name; "
               "installs the factory presets when missing",
               "a preset's name", presetGroup,
               [] (O& o, const juce::String& v, double, const juce::File&, juce::String& e) {
                   // Trimming serves this test alone; the name is stored as typed, outer spaces
                   // included.
                   if (v.trim().isEmpty())
                   {
                       e = "--preset needs a non-empty value";
                       return false;
                   }
                   o.presetName = v;
                   return true;
               }),
        value (Kind::path, "--preset-file", "PATH",
               "start from the preset in this file (a preset sets every parameter but bypass; --set options "
               "apply after it)",
               nullptr, presetGroup,
               [] (O& o, const juce::String&, double, const juce::File& f, juce::String&) { o.presetFile = f; return true; }),
        flag ("--list-params", nullptr, "print every parameter: id, name, range, default and unit",
              [] (O& o, const juce::String&, double, const juce::File&, juce::String&) { o.listParams = true; return true; }),
        flag ("--list-presets", nullptr,
              "print the factory presets, then the user's, each by the name --preset takes (installing the "
              "factory presets when missing)",
              [] (O& o, const juce::String&, double, const juce::File&, juce::String&) { o.listPresets = true; return true; }),
        number ("--block", "N", "block size, {range} (default {default})", "a whole number", 1, 65536, true, "",
                [] (O& o, const juce::String&, double n, const juce::File&, juce::String&) { o.blockSize = (int) n; return true; },
                [] (const O& o) { return (double) o.blockSize; }),
        number ("--rate", "HZ", "sample rate of the demo phrase, {range} (default {default})", "a sample rate",
                AudioHeader::minimumRate, AudioHeader::maximumRate, false, " Hz",
                [] (O& o, const juce::String&, double n, const juce::File&, juce::String&) {
                    o.demoRate = n;
                    // A rate equal to the default would look the same as none; the flag lets the
                    // mode checks refuse --rate wherever an input file sets the rate.
                    o.rateGiven = true;
                    return true;
                },
                [] (const O& o) { return o.demoRate; }),
        number ("--tail-max", "S",
                "the longest tail in seconds, {range} (default {default}; 0: no tail); a tail still sounding at "
                "this length is cut there, with a warning",
                "a number of seconds", 0, 3600, false, "",
                [] (O& o, const juce::String&, double n, const juce::File&, juce::String&) {
                    o.tailMax = n;
                    // checkScreenshot needs to know the option was given, whatever its value.
                    o.tailMaxGiven = true;
                    return true;
                },
                [] (const O& o) { return o.tailMax; }),
        value (Kind::path, "--plugin", "PATH",
               "the Quorl.vst3 bundle to load (default: this build's, else ~/.vst3/Quorl.vst3, else "
               "/usr/lib/vst3/Quorl.vst3)",
               nullptr, nullptr,
               [] (O& o, const juce::String&, double, const juce::File& f, juce::String&) { o.plugin = f; return true; }),
        flag ("--stereo", nullptr,
              "render a mono input in stereo: the mono signal into both of the plug-in's inputs, as a host feeds a "
              "mono track into a stereo insert, so the reverb spreads over two channels (without it a mono input "
              "renders mono and a stereo one stereo)",
              [] (O& o, const juce::String&, double, const juce::File&, juce::String&) { o.stereo = true; return true; }),
        flag ("--quiet", nullptr, "no progress bar and no closing line (failures are still reported)",
              [] (O& o, const juce::String&, double, const juce::File&, juce::String&) { o.quiet = true; return true; }),
        value (Kind::path, "--screenshot", "FILE.png",
               "open the plug-in's window (needs an X display, e.g. under xvfb-run) and save what it shows; no "
               "audio is rendered",
               nullptr, nullptr,
               [] (O& o, const juce::String& v, double, const juce::File& f, juce::String& e) {
                   // The extension is compared without regard to case, so "shot.PNG" passes. The
                   // test uses the resolved file, the message the text as typed.
                   if (! f.hasFileExtension ("png"))
                   {
                       e = "--screenshot writes a PNG file; give a name ending in .png, not '" + v + "'";
                       return false;
                   }
                   o.screenshot = f;
                   return true;
               }),
        number ("--scale", "S", "the window's scale for --screenshot, {range} (default {default})", "a window scale",
                StateKeys::minUiScale, StateKeys::maxUiScale, false, "",
                [] (O& o, const juce::String&, double n, const juce::File&, juce::String&) {
                    o.scale = (float) n;
                    // checkSingleRender refuses --scale by this flag, not by comparing the scale
                    // with its default.
                    o.scaleGiven = true;
                    return true;
                },
                [] (const O& o) { return (double) o.scale; }),
        flag ("--help", "-h", "print the usage and every option, and exit",
              [] (O& o, const juce::String&, double, const juce::File&, juce::String&) { o.help = true; return true; }),
        { "--", nullptr, Kind::end, nullptr,
          "end of the options: every argument after it is a file, even one that begins with -" },
    };
    return table;
}

// Gives an absolute file for a path as typed; a relative one is taken from the current folder at
// the time of the call.
juce::File resolveArgumentPath (const juce::String& path)
{
    // File (path) and getChildFile would both take a leading '~' as a home folder ("~x" is the
    // home folder of a user called x); only a path that is absolute without one is kept as it is.
    if (! path.startsWithChar ('~') && juce::File::isAbsolutePath (path))
        return juce::File (path);
    // With "./" in front, the text no longer begins with '~', so getChildFile sees a plain
    // relative path: "~x" typed in /tmp becomes /tmp/~x. Parts such as ".." are still resolved.
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (".") + juce::File::getSeparatorChar() + path);
}

namespace
{
    // Returns the row itself in the static table, so the same option gives the same pointer under
    // its name and its alias. Null means the argument is no option.
    const RenderOption* findOption (const juce::String& arg)
    {
        for (const auto& option : renderOptionTable())
            if (option.isCalled (arg))
                return &option;
        return nullptr;
    }

    // Why an argument that looks like an option is none, with the option it most likely means:
    // a slip of the keyboard ("--tial-max", "-set"), a value joined on with '=' ("--jobs=4"), or
    // else a file name that begins with '-'.
    juce::String unknownOption (const juce::String& arg)
    {
        const auto refusal = "unknown option '" + arg + "' ";
        // "--jobs=4" splits into "--jobs" and "4", and the message suggests "--jobs 4". An option
        // that takes no value falls through to the spelling search: "--quiet=1" is two edits from
        // "quiet", so --quiet is suggested.
        const auto joined = arg.upToFirstOccurrenceOf ("=", false, false);
        if (const auto* option = findOption (joined); option != nullptr && option->takesValue() && arg.containsChar ('='))
            return refusal + "(did you mean " + joined + " " + arg.fromFirstOccurrenceOf ("=", false, false)
                   + "? an option's value is the next argument)";

        // Dashes are stripped on both sides, so that "-set" matches "set" exactly and a missing
        // dash does not use up an allowed slip. The end marker is left out because nothing would
        // remain of its name.
        juce::StringArray bare;
        for (const auto& option : renderOptionTable())
            for (const auto* spelling : { option.name, option.alias })
                if (spelling != nullptr && option.kind != Kind::end)
                    bare.add (juce::String (spelling).trimCharactersAtStart ("-"));
        const auto meant = nearestName (bare, arg.trimCharactersAtStart ("-"));
        // A single letter can come from an alias alone, as the full names are longer, and so it
        // gets one dash: "--h" leads to "-h".
        if (meant.isNotEmpty())
            return refusal + "(did you mean " + (meant.length() == 1 ? "-" : "--") + meant + "?)";
        return refusal + "(a file name that begins with - goes after --)";
    }

    // Words filled into lines of at most width characters, the first after lead, the others
    // indented by indent spaces.
    juce::String wrap (const juce::String& lead, const juce::String& text, int indent, int width)
    {
        // The lead and the indent are expected to end where the text starts, so no space is put
        // before the first word of a line.
        juce::String result, line = lead;
        bool lineHasWords = false;
        for (const auto& word : juce::StringArray::fromTokens (text, " ", ""))
        {
            // The 1 is the space that would join the word on. A line without words takes the next
            // one whatever its length, so a word wider than the line stays whole instead of
            // causing empty lines.
            if (lineHasWords && line.length() + 1 + word.length() > width)
            {
                result << line << "\n";
                line = juce::String::repeatedString (" ", indent);
                lineHasWords = false;
            }
            line << (lineHasWords ? " " : "") << word;
            lineHasWords = true;
        }
        // trimEnd drops the padding of a lead that got no words.
        return result + line.trimEnd() + "\n";
    }
}

// Looks for --help without checking anything else, so it is found even where another argument
// would make the parse fail. It has to step through the arguments exactly as ArgumentReader does,
// or the two would disagree on what is an option and what is a value.
bool asksForHelp (const juce::StringArray& args)
{
    for (int i = 0; i < args.size(); ++i)
    {
        const auto* option = findOption (args[i]);
        if (option == nullptr)
            continue;
        // Behind the end marker, "--help" is a file name.
        if (option->kind == Kind::end)
            return false;
        if (option->isCalled ("--help"))
            return true;
        // Skips the option's value: in "--preset --help" the second word is a preset's name, not a
        // request for help.
        if (option->takesValue())
            ++i;
    }
    return false;
}

juce::String renderUsage()
{
    juce::String text =
        "usage: quorl-render [options] [--] [INPUT] OUTPUT\n"
        "       quorl-render [options] --out-dir DIR [--jobs N] [--] INPUT...\n"
        "       quorl-render --list-params | --list-presets\n"
        "       quorl-render --screenshot FILE.png [--scale S] [--set ID=VALUE ...]\n"
        "Runs INPUT (or, without one, a built-in demo phrase) through Quorl.vst3, appends the\n"
        "reverb tail and writes OUTPUT as WAV, AIFF or FLAC, chosen by its extension (.wav, .aiff or\n"
        ".aif, .flac). INPUT is a WAV (RIFF or RF64), AIFF/AIFF-C, FLAC or Ogg Vorbis file,\n"
        "recognised by its content; WAV and AIFF with 8-, 16-, 24- or 32-bit integer or 32-bit float\n"
        "samples. Files are read and written block by block, so any length renders in little memory.\n"
        "The tail runs until the output has stayed below -100 dBFS for half a second. File names are\n"
        "taken as typed: a name beginning with ~ is a file of that name in the current folder.\n";

    // column is where the help text starts, width the longest line.
    constexpr int column = 19, width = 96;
    for (const auto& option : renderOptionTable())
    {
        auto lead = "  " + juce::String (option.name);
        if (option.alias != nullptr)
            lead << ", " << option.alias;
        if (option.argument != nullptr)
            lead << " " << option.argument;
        // Two spaces have to fit between the option and its help. "  --block N" has 11 characters
        // and is padded to 19; "  --screenshot FILE.png" has 23, so its help follows after two
        // spaces and just the continued lines start at the column.
        lead = lead.length() + 2 <= column ? lead.paddedRight (' ', column) : lead + "  ";
        text << wrap (lead, option.helpText(), column, width);
    }

    juce::StringArray ids;
    for (const auto& info : ParameterTable::table)
        ids.add (info.id);
    // 12 is the length of "Parameters: ", so the continued lines align with the first id.
    text << wrap ("Parameters: ", ids.joinIntoString (" "), 12, width);
    return text;
}

// With the output folder /out and WAV, /in/Song.flac gives /out/Song-quorl.wav. The input's folder
// and extension do not enter the result, so Song.wav and Song.flac share one output path; this
// function does not compare inputs with each other.
juce::File batchOutputFor (const RenderOptions& options, const juce::File& input)
{
    const OutputFormat format { options.batchFormat, options.samples };
    // Joined by hand: getChildFile would take a name beginning with '~' for a home folder.
    return juce::File (juce::File::addTrailingSeparator (options.outDir.getFullPathName())
                       + input.getFileNameWithoutExtension() + "-quorl" + format.extension());
}

namespace
{
    // The arguments that are options, and their values, taken into options; the rest (the
    // files) into positional, in order.
    struct ArgumentReader
    {
        // The four references are borrowed from parseRenderOptions, which creates the reader for a
        // single readAll call. error has to be empty at the start, because takeOption takes any
        // text in it for a message from apply.
        const juce::StringArray& args;
        RenderOptions& options;
        juce::StringArray& positional;
        juce::String& error;
        // Groups of which an option has been seen.
        juce::StringArray groupsGiven;
        // The value of each non-repeatable option seen so far, kept for the message when it comes
        // again. The key is the table row, so the count does not depend on the spelling used.
        std::map<const RenderOption*, juce::String> valuesGiven;

        // Stops at the first argument it refuses, with error set; what was stored in options
        // before that stays there.
        bool readAll()
        {
            bool endOfOptions = false;
            for (int i = 0; i < args.size(); ++i)
            {
                const auto& arg = args[i];
                // After the end marker nothing is looked up any more, so a second "--" counts as a
                // file.
                const auto* option = endOfOptions ? nullptr : findOption (arg);
                if (option == nullptr)
                {
                    // A lone "-" has length 1 and is kept as a file name.
                    if (! endOfOptions && arg.startsWith ("-") && arg.length() > 1)
                    {
                        error = unknownOption (arg);
                        return false;
                    }
                    positional.add (arg);
                }
                else if (option->kind == Kind::end)
                    endOfOptions = true;
                else if (! takeOption (*option, i))
                    return false;
            }
            return true;
        }

        // The option at args[i], with its value after it (i then moves onto the value).
        bool takeOption (const RenderOption& option, int& i)
        {
            // Bound before takeValue moves i, so that the messages below still name the option and
            // not its value.
            const auto& arg = args[i];
            if (! firstOfItsGroup (option))
                return false;

            juce::String value;
            double number = 0;
            juce::File file;
            if (option.takesValue() && ! takeValue (option, i, value))
                return false;
            // parseNumber comes first because the tests after it need the number. With whole set,
            // "2.5" is refused, while "2.0" and "1e1" pass as 2 and 10.
            if (option.kind == Kind::number
                && (! parseNumber (value, number) || number < option.minimum || number > option.maximum
                    || (option.whole && number != std::floor (number))))
            {
                error = option.valueRefusal (value);
                return false;
            }
            if (option.kind == Kind::path)
            {
                // A value of spaces alone is refused, but the path is resolved untrimmed, since a
                // file name may begin or end with a space.
                if (value.trim().isEmpty())
                {
                    error = arg + " needs a non-empty value";
                    return false;
                }
                file = resolveArgumentPath (value);
            }
            if (! option.apply (options, value, number, file, error))
            {
                // An empty error means apply refused the value without a reason of its own, so the
                // row's general wording is used.
                if (error.isEmpty())
                    error = option.valueRefusal (value);
                return false;
            }
            return true;
        }

        // Of the options that exclude one another, only one.
        bool firstOfItsGroup (const RenderOption& option)
        {
            // Records the group as a side effect, so it is to be called once for each option met.
            if (option.group == nullptr)
                return true;
            if (groupsGiven.contains (option.group))
            {
                // The names are gathered from the table, so a row added to the group shows up in
                // the message: "give one --preset or --preset-file, not several".
                juce::StringArray names;
                for (const auto& other : renderOptionTable())
                    if (other.group != nullptr && juce::String (other.group) == option.group)
                        names.add (other.name);
                error = "give one " + names.joinIntoString (" or ") + ", not several";
                return false;
            }
            groupsGiven.add (option.group);
            return true;
        }

        // The argument after args[i], given once unless the option may be repeated.
        bool takeValue (const RenderOption& option, int& i, juce::String& value)
        {
            // The next argument is taken as the value whatever it looks like, even one that begins
            // with '-'; negative numbers and odd file names depend on that. At the end of the list
            // i has not moved yet, so args[i] is still the option.
            if (i + 1 >= args.size())
            {
                error = args[i] + " needs a value";
                return false;
            }
            value = args[++i];
            if (option.repeatable)
                return true;
            // A second value is refused even when it equals the first. Options that take no value
            // do not come through here.
            const auto earlier = valuesGiven.find (&option);
            if (earlier != valuesGiven.end())
            {
                error = juce::String (option.name) + " is given twice ('" + earlier->second + "', then '" + value
                        + "'); give it once";
                return false;
            }
            valuesGiven.emplace (&option, value);
            return true;
        }
    };

    // Each mode's checks, with the files taken into options.
    bool checkLists (const RenderOptions& options, const juce::StringArray& positional, juce::String& error)
    {
        // An empty juce::File stands for an option that was not given, here and in the checks
        // below.
        if (positional.size() > 0 || options.outDir != juce::File() || options.screenshot != juce::File())
        {
            error = "--list-params and --list-presets print lists only: give no files, --out-dir or --screenshot with them";
            return false;
        }
        return true;
    }

    // Resolves the inputs in command-line order into options.inputs, after all refusals, so a
    // refused call adds none.
    bool checkBatch (RenderOptions& options, const juce::StringArray& positional, juce::String& error)
    {
        if (positional.isEmpty())
        {
            error = "--out-dir needs at least one input file";
            return false;
        }
        if (positional.size() > maxBatchInputs)
        {
            error = "too many input files (" + juce::String (positional.size()) + "); at most "
                    + juce::String (maxBatchInputs) + " in one call";
            return false;
        }
        if (options.rateGiven)
        {
            error = "--rate applies to the demo only; a file is rendered at its own rate";
            return false;
        }
        juce::String problem;
        // The pair can be judged only now: --format and --bits may come in either order, and each
        // is valid alone. "--format flac --bits 32f" ends here.
        if (! OutputFormat::canWrite (options.batchFormat, options.samples, problem))
        {
            error = problem;
            return false;
        }
        for (const auto& p : positional)
            options.inputs.add (resolveArgumentPath (p));
        return true;
    }

    bool checkScreenshot (RenderOptions& options, const juce::StringArray& positional, juce::String& error)
    {
        if (positional.size() > 0)
        {
            error = "--screenshot renders no audio: give no audio files with it";
            return false;
        }
        // --set is not among these, as the parameters can change what the window shows.
        if (options.rateGiven || options.tailMaxGiven || options.presetName.isNotEmpty() || options.presetFile != juce::File())
        {
            error = "--rate, --tail-max, --preset and --preset-file do not apply to --screenshot";
            return false;
        }
        // The picture is this mode's output, so output holds the file to write here as it does in
        // a single render.
        options.output = options.screenshot;
        return true;
    }

    bool checkSingleRender (RenderOptions& options, const juce::StringArray& positional, juce::String& error)
    {
        if (options.scaleGiven)
        {
            error = "--scale applies to --screenshot only";
            return false;
        }
        // One file is the output alone, two are input and output.
        if (positional.size() == 0 || positional.size() > 2)
        {
            error = positional.size() == 0 ? "no output file given" : "too many file arguments";
            return false;
        }
        // The last file is the output in both cases. With a single one, input stays an empty File,
        // which stands for the built-in demo.
        options.output = resolveArgumentPath (positional[positional.size() - 1]);
        if (positional.size() == 2)
            options.input = resolveArgumentPath (positional[0]);
        // Without an input the demo is rendered, and there --rate has its use.
        if (options.input != juce::File() && options.rateGiven)
        {
            error = "--rate applies to the demo only; a file is rendered at its own rate";
            return false;
        }
        return true;
    }

    // What applies to a batch only, refused outside one.
    bool checkNotBatch (const RenderOptions& options, juce::String& error)
    {
        // 0 means not given, as the table accepts 1 to 64.
        if (options.jobs != 0)
        {
            error = "--jobs applies to --out-dir; a single render runs one plug-in";
            return false;
        }
        if (options.formatGiven)
        {
            error = "--format applies to --out-dir; a single output's format comes from its extension";
            return false;
        }
        return true;
    }
}

// Returns nothing exactly when the arguments are refused, with the reason in error, which the
// caller passes in empty. Single options are checked first, then their combination.
std::optional<RenderOptions> parseRenderOptions (const juce::StringArray& args, juce::String& error)
{
    RenderOptions options;
    juce::StringArray positional;
    if (! ArgumentReader { args, options, positional, error, {}, {} }.readAll())
        return {};

    // resolveArgumentPath would turn an empty name into the current folder itself, so it is
    // refused before any mode sees it.
    for (const auto& p : positional)
    {
        if (p.isEmpty())
        {
            error = "an empty file name was given";
            return {};
        }
    }

    // Help skips the mode checks, so it needs no output file. The arguments have been read by now,
    // though, and a wrong option beside it has already been refused.
    if (options.help)
        return options;
    if (options.listPresets || options.listParams)
        return checkLists (options, positional, error) ? std::optional<RenderOptions> (options) : std::nullopt;

    // Has to come before the choice of mode: the batch is tested first there, and --out-dir would
    // win over --screenshot without a word.
    if (options.screenshot != juce::File() && (options.outDir != juce::File() || options.formatGiven || options.bitsGiven))
    {
        error = "--out-dir, --format and --bits do not apply to --screenshot";
        return {};
    }
    bool valid = false;
    // One mode is chosen by which path was given, and a plain render is what remains. In the other
    // two branches checkNotBatch runs first, so a stray --jobs or --format is reported ahead of
    // problems with the files.
    if (options.outDir != juce::File())
        valid = checkBatch (options, positional, error);
    else if (options.screenshot != juce::File())
        valid = checkNotBatch (options, error) && checkScreenshot (options, positional, error);
    else
        valid = checkNotBatch (options, error) && checkSingleRender (options, positional, error);
    return valid ? std::optional<RenderOptions> (options) : std::nullopt;
}
