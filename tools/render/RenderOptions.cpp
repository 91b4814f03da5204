#include "tools/render/RenderOptions.h"

#include "params/ParameterTable.h"

namespace
{
    bool parseNumber (const juce::String& text, double& result)
    {
        auto t = text.trim();
        if (t.isEmpty())
            return false;
        const char* start = t.toRawUTF8();
        char* end = nullptr;
        result = std::strtod (start, &end);
        return end != start && *end == 0 && std::isfinite (result);
    }
}

juce::String renderUsage()
{
    return "usage: quorl-render [options] [INPUT] OUTPUT\n"
           "       quorl-render [options] --out-dir DIR INPUT...\n"
           "       quorl-render --list-params | --list-presets\n"
           "       quorl-render --screenshot FILE.png [--scale S] [--set ID=VALUE ...]\n"
           "Runs INPUT (or, without one, a built-in demo phrase) through Quorl.vst3, appends the\n"
           "reverb tail and writes OUTPUT as WAV, AIFF or FLAC, chosen by its extension (.wav, .aiff or\n"
           ".aif, .flac). INPUT is a WAV (RIFF or RF64), AIFF/AIFF-C, FLAC or Ogg Vorbis file,\n"
           "recognised by its content; WAV and AIFF with 8-, 16-, 24- or 32-bit integer or 32-bit float\n"
           "samples. Files are read and written block by block, so any length renders in little memory.\n"
           "The tail runs until the output has stayed below -100 dBFS for half a second.\n"
           "  --out-dir DIR    render every INPUT into the existing folder DIR as NAME-quorl.wav (NAME:\n"
           "                   the input's file name without its extension), one plug-in for all,\n"
           "                   cleared between files; a line per file; exit 1 if any failed\n"
           "  --format F       the format of --out-dir outputs: wav (default), aiff or flac\n"
           "  --bits B         16, 24 (default) or 32f (32-bit float, WAV only); FLAC takes 16 or 24\n"
           "  --set ID=VALUE   set a parameter in its own units (repeatable), e.g. --set qu_wash=0.8,\n"
           "                   --set gain=-6, --set qu_freeze=1 (--list-params shows them all)\n"
           "  --preset NAME    start from a factory or user preset of the plug-in (by its file name,\n"
           "                   e.g. \"Frozen Lake\"); installs the factory presets when missing\n"
           "  --preset-file PATH  start from the preset in this file\n"
           "                   (a preset sets every parameter but bypass; --set options apply after it)\n"
           "  --list-params    print every parameter: id, name, range, default and unit\n"
           "  --list-presets   print the factory presets, then the user's (installing the factory\n"
           "                   presets when missing)\n"
           "  --block N        block size, 1 ... 65536 (default 512)\n"
           "  --rate HZ        sample rate of the demo phrase, 8000 ... 384000 (default 48000)\n"
           "  --tail-max S     the longest tail in seconds, 0 ... 3600 (default 60; 0: no tail);\n"
           "                   a tail still sounding at this length is cut there, with a warning\n"
           "  --plugin PATH    the Quorl.vst3 bundle to load (default: this build's, else\n"
           "                   ~/.vst3/Quorl.vst3, else /usr/lib/vst3/Quorl.vst3)\n"
           "  --quiet          no progress bar and no closing line (failures are still reported)\n"
           "  --screenshot FILE.png  open the plug-in's window (needs an X display, e.g. under\n"
           "                   xvfb-run) and save what it shows; no audio is rendered\n"
           "  --scale S        the window's scale for --screenshot, 0.6 ... 1.3 (default 1)\n"
           "Parameters: qu_quorl qu_pitch qu_blur qu_wash qu_decay qu_shimmer qu_depth qu_tone\n"
           "            qu_drift qu_freeze mix gain bypass\n";
}

juce::File resolvePath (const juce::String& path, const juce::File& folder)
{
    if (path.startsWithChar ('/'))
        return juce::File (path);
    const auto base = folder.getFullPathName();
    return juce::File (base.endsWithChar ('/') ? base + path : base + "/" + path);
}

juce::File batchOutputFor (const RenderOptions& options, const juce::File& input)
{
    const OutputFormat format { options.batchFormat, options.samples };
    return resolvePath (input.getFileNameWithoutExtension() + "-quorl" + format.extension(), options.outDir);
}

std::optional<RenderOptions> parseRenderOptions (const juce::StringArray& args, juce::String& error)
{
    RenderOptions options;
    juce::StringArray positional;
    bool bitsGiven = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        auto needValue = [&] (juce::String& value) {
            if (i + 1 >= args.size())
            {
                error = arg + " needs a value";
                return false;
            }
            value = args[++i];
            return true;
        };

        juce::String value;
        if (arg == "--set")
        {
            if (! needValue (value))
                return {};
            const int eq = value.indexOfChar ('=');
            double number = 0;
            if (eq <= 0 || ! parseNumber (value.substring (eq + 1), number))
            {
                error = "--set takes ID=VALUE with a number, not '" + value + "'";
                return {};
            }
            const auto id = value.substring (0, eq).trim();
            const int index = ParameterIds::indexOf (id.toRawUTF8());
            if (index < 0)
            {
                error = "unknown parameter '" + id + "'";
                return {};
            }
            const auto& info = ParameterIds::table[(size_t) index];
            if (number < info.minimum || number > info.maximum)
            {
                error = "value " + value.substring (eq + 1).trim() + " for '" + id + "' is outside its range "
                        + juce::String (info.minimum) + " ... " + juce::String (info.maximum);
                return {};
            }
            options.settings.emplace_back (id, (float) number);
        }
        else if (arg == "--preset" || arg == "--preset-file")
        {
            if (! needValue (value))
                return {};
            if (options.presetName.isNotEmpty() || options.presetFile != juce::File())
            {
                error = "give one --preset or --preset-file, not several";
                return {};
            }
            if (value.trim().isEmpty())
            {
                error = arg + " needs a non-empty value";
                return {};
            }
            if (arg == "--preset")
                options.presetName = value;
            else
                options.presetFile = resolvePath (value);
        }
        else if (arg == "--block")
        {
            double number = 0;
            if (! needValue (value))
                return {};
            if (! parseNumber (value, number) || number != std::floor (number) || number < 1 || number > 65536)
            {
                error = "--block takes a whole number from 1 to 65536, not '" + value + "'";
                return {};
            }
            options.blockSize = (int) number;
        }
        else if (arg == "--rate")
        {
            double number = 0;
            if (! needValue (value))
                return {};
            if (! parseNumber (value, number) || number < 8000 || number > 384000)
            {
                error = "--rate takes a sample rate from 8000 to 384000 Hz, not '" + value + "'";
                return {};
            }
            options.demoRate = number;
            options.rateGiven = true;
        }
        else if (arg == "--tail-max")
        {
            double number = 0;
            if (! needValue (value))
                return {};
            if (! parseNumber (value, number) || number < 0 || number > 3600)
            {
                error = "--tail-max takes a number of seconds from 0 to 3600, not '" + value + "'";
                return {};
            }
            options.tailMax = number;
            options.tailMaxGiven = true;
        }
        else if (arg == "--plugin")
        {
            if (! needValue (value))
                return {};
            options.plugin = resolvePath (value);
        }
        else if (arg == "--quiet")
        {
            options.quiet = true;
        }
        else if (arg == "--list-presets")
        {
            options.listPresets = true;
        }
        else if (arg == "--list-params")
        {
            options.listParams = true;
        }
        else if (arg == "--out-dir")
        {
            if (! needValue (value))
                return {};
            if (value.trim().isEmpty() || options.outDir != juce::File())
            {
                error = options.outDir != juce::File() ? "give one --out-dir, not several" : "--out-dir needs a folder";
                return {};
            }
            options.outDir = resolvePath (value);
        }
        else if (arg == "--format")
        {
            if (! needValue (value))
                return {};
            juce::String problem;
            const auto container = OutputFormat::containerForExtension (value, problem);
            if (! container)
            {
                error = "--format takes wav, aiff (or aif) or flac, not '" + value + "'";
                return {};
            }
            options.batchFormat = *container;
            options.formatGiven = true;
        }
        else if (arg == "--bits")
        {
            if (! needValue (value))
                return {};
            const auto samples = OutputFormat::parseBits (value);
            if (! samples)
            {
                error = "--bits takes 16, 24 or 32f (32-bit float), not '" + value + "'";
                return {};
            }
            options.samples = *samples;
            bitsGiven = true;
        }
        else if (arg == "--screenshot")
        {
            if (! needValue (value))
                return {};
            options.screenshot = resolvePath (value);
            if (! options.screenshot.hasFileExtension ("png"))
            {
                error = "--screenshot writes a PNG file; give a name ending in .png, not '" + value + "'";
                return {};
            }
        }
        else if (arg == "--scale")
        {
            double number = 0;
            if (! needValue (value))
                return {};
            if (! parseNumber (value, number) || number < 0.6 || number > 1.3)
            {
                error = "--scale takes a window scale from 0.6 to 1.3, not '" + value + "'";
                return {};
            }
            options.scale = (float) number;
            options.scaleGiven = true;
        }
        else if (arg.startsWith ("-") && arg.length() > 1)
        {
            error = "unknown option '" + arg + "'";
            return {};
        }
        else
        {
            positional.add (arg);
        }
    }

    if (options.listPresets || options.listParams)
    {
        if (positional.size() > 0 || options.outDir != juce::File() || options.screenshot != juce::File())
        {
            error = "--list-params and --list-presets print lists only: give no files, --out-dir or --screenshot with them";
            return {};
        }
        return options;
    }

    if (options.screenshot != juce::File() && (options.outDir != juce::File() || options.formatGiven || bitsGiven))
    {
        error = "--out-dir, --format and --bits do not apply to --screenshot";
        return {};
    }

    if (options.outDir != juce::File())
    {
        if (positional.isEmpty())
        {
            error = "--out-dir needs at least one input file";
            return {};
        }
        if (positional.size() > maxBatchInputs)
        {
            error = "too many input files (" + juce::String (positional.size()) + "); at most "
                    + juce::String (maxBatchInputs) + " in one call";
            return {};
        }
        if (options.rateGiven)
        {
            error = "--rate applies to the demo only; a file is rendered at its own rate";
            return {};
        }
        juce::String problem;
        if (! OutputFormat::canWrite (options.batchFormat, options.samples, problem))
        {
            error = problem;
            return {};
        }
        for (const auto& p : positional)
            options.inputs.add (resolvePath (p));
        return options;
    }

    if (options.formatGiven)
    {
        error = "--format applies to --out-dir; a single output's format comes from its extension";
        return {};
    }

    if (options.screenshot != juce::File())
    {
        if (positional.size() > 0)
        {
            error = "--screenshot renders no audio: give no audio files with it";
            return {};
        }
        if (options.rateGiven || options.tailMaxGiven || options.presetName.isNotEmpty() || options.presetFile != juce::File())
        {
            error = "--rate, --tail-max, --preset and --preset-file do not apply to --screenshot";
            return {};
        }
        options.output = options.screenshot;
        return options;
    }

    if (options.scaleGiven)
    {
        error = "--scale applies to --screenshot only";
        return {};
    }

    if (positional.size() == 0 || positional.size() > 2)
    {
        error = positional.size() == 0 ? "no output file given" : "too many file arguments";
        return {};
    }

    options.output = resolvePath (positional[positional.size() - 1]);
    if (positional.size() == 2)
        options.input = resolvePath (positional[0]);

    if (options.input != juce::File() && options.rateGiven)
    {
        error = "--rate applies to the demo only; a file is rendered at its own rate";
        return {};
    }
    return options;
}
