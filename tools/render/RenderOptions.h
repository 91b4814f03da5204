#pragma once

#include "tools/render/OutputFormat.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

// The render tool's command line.
struct RenderOptions
{
    juce::File input;                                  // empty: render the built-in demo
    juce::File output;
    juce::File outDir;                                 // --out-dir DIR: render every one of inputs into it
    juce::Array<juce::File> inputs;                    // the inputs of an --out-dir call
    OutputFormat::Container batchFormat = OutputFormat::Container::wav; // --format, for --out-dir
    bool formatGiven = false;
    OutputFormat::Samples samples = OutputFormat::Samples::int24;       // --bits
    bool listPresets = false;                          // --list-presets
    bool listParams = false;                           // --list-params
    juce::File plugin;                                 // empty: the default bundle
    std::vector<std::pair<juce::String, float>> settings; // --set id=value, in order
    juce::String presetName;                           // --preset NAME: a factory or user preset
    juce::File presetFile;                             // --preset-file PATH
    int blockSize = 512;
    double demoRate = 48000.0;
    bool rateGiven = false;
    double tailMax = 60.0;                             // --tail-max SECONDS: longest tail appended
    bool tailMaxGiven = false;
    bool quiet = false;
    juce::File screenshot;                             // --screenshot FILE.png: picture of the window
    float scale = 1.0f;                                // --scale S: the window's scale for --screenshot
    bool scaleGiven = false;
};

// Parses the arguments (without the program name). On failure returns nothing and fills error.
std::optional<RenderOptions> parseRenderOptions (const juce::StringArray& args, juce::String& error);

juce::String renderUsage();

// A path given on the command line, or a name made from one, as the system reads it: relative to
// the folder unless it starts with "/", and "~" an ordinary character (a shell expands "~/" and
// "~user" before the tool sees them; the framework's getChildFile would take "~take.wav" for the
// home folder of a user "take.wav").
juce::File resolvePath (const juce::String& path, const juce::File& folder = juce::File::getCurrentWorkingDirectory());

// Where an --out-dir call writes an input: DIR/NAME-quorl.EXT, NAME being the input's file name
// without its extension (the suffix keeps an output from taking its input's name).
juce::File batchOutputFor (const RenderOptions& options, const juce::File& input);

// The most inputs one --out-dir call takes.
inline constexpr int maxBatchInputs = 4096;
