#include "tools/render/RenderOptions.h"

#include "processor/ParameterIds.h"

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
    return "usage: quorl-render [options] [INPUT.wav|INPUT.aiff] OUTPUT.wav\n"
           "       quorl-render --screenshot FILE.png [--scale S] [--set ID=VALUE ...]\n"
           "Runs INPUT (or, without one, a built-in demo phrase) through Quorl.vst3, appends the\n"
           "reverb tail and writes a 24-bit WAV. INPUT is a WAV (RIFF or RF64) or AIFF/AIFF-C file,\n"
           "recognised by its content, with 8-, 16-, 24- or 32-bit integer or 32-bit float samples.\n"
           "The tail runs until the output has stayed below -100 dBFS for half a second.\n"
           "  --set ID=VALUE   set a parameter in its own units (repeatable), e.g. --set qu_wash=0.8,\n"
           "                   --set gain=-6, --set qu_freeze=1\n"
           "  --preset NAME    start from a factory or user preset of the plug-in (by its file name,\n"
           "                   e.g. \"Frozen Lake\"); installs the factory presets when missing\n"
           "  --preset-file PATH  start from the preset in this file\n"
           "                   (a preset sets every parameter but bypass; --set options apply after it)\n"
           "  --block N        block size, 1 ... 65536 (default 512)\n"
           "  --rate HZ        sample rate of the demo phrase, 8000 ... 384000 (default 48000)\n"
           "  --tail-max S     the longest tail in seconds, 0 ... 3600 (default 60; 0: no tail);\n"
           "                   a tail still sounding at this length is cut there, with a warning\n"
           "  --plugin PATH    the Quorl.vst3 bundle to load (default: this build's, else ~/.vst3)\n"
           "  --quiet          no progress bar and no closing line\n"
           "  --screenshot FILE.png  open the plug-in's window (needs an X display, e.g. under\n"
           "                   xvfb-run) and save what it shows; no audio is rendered\n"
           "  --scale S        the window's scale for --screenshot, 0.6 ... 1.3 (default 1)\n"
           "Parameters: qu_quorl qu_pitch qu_blur qu_wash qu_decay qu_shimmer qu_depth qu_tone\n"
           "            qu_drift qu_freeze mix gain bypass\n";
}

std::optional<RenderOptions> parseRenderOptions (const juce::StringArray& args, juce::String& error)
{
    RenderOptions options;
    juce::StringArray positional;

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
                options.presetFile = juce::File::getCurrentWorkingDirectory().getChildFile (value);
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
            options.plugin = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        }
        else if (arg == "--quiet")
        {
            options.quiet = true;
        }
        else if (arg == "--screenshot")
        {
            if (! needValue (value))
                return {};
            options.screenshot = juce::File::getCurrentWorkingDirectory().getChildFile (value);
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

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    options.output = cwd.getChildFile (positional[positional.size() - 1]);
    if (positional.size() == 2)
        options.input = cwd.getChildFile (positional[0]);

    if (options.input != juce::File() && options.rateGiven)
    {
        error = "--rate applies to the demo only; a file is rendered at its own rate";
        return {};
    }
    return options;
}
