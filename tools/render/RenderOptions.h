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
    int jobs = 0;                                      // --jobs N: plug-in instances an --out-dir call runs at once (0: one per core)
    OutputFormat::Container batchFormat = OutputFormat::Container::wav; // --format, for --out-dir
    bool formatGiven = false;
    OutputFormat::Samples samples = OutputFormat::Samples::int24;       // --bits
    bool bitsGiven = false;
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
    bool stereo = false;                               // --stereo: a mono input through the stereo layout
    juce::File screenshot;                             // --screenshot FILE.png: picture of the window
    float scale = 1.0f;                                // --scale S: the window's scale for --screenshot
    bool scaleGiven = false;
    bool help = false;                                 // --help
};

// One option of the command line. The table of them is all the parser knows of each option, and
// the usage text and the manual page are written from it.
struct RenderOption
{
    enum class Kind
    {
        flag,       // takes no value
        text,       // a value that apply checks
        path,       // a file or folder name, never empty, resolved by resolveArgumentPath
        number,     // a number within minimum ... maximum (whole: an integer), checked before apply
        end         // "--": every argument after it is a file name
    };

    const char* name;
    const char* alias;       // another spelling ("-h"), or nullptr
    Kind kind;
    const char* argument;    // what the usage calls the value ("N", "DIR"); nullptr for a flag
    // One paragraph. "{range}" stands for "minimum ... maximum" and "{default}" for the value a
    // default RenderOptions holds (numbers only).
    const char* help;
    // What the option takes, as its refusal of a bad value says it ("NAME takes ACCEPTS, not
    // 'VALUE'"); for a number the range and unit follow ("a whole number" -> "a whole number
    // from 1 to 64").
    const char* accepts = nullptr;
    double minimum = 0, maximum = 0;
    bool whole = false;
    const char* unit = "";
    // Options of one group may be given once between them ("give one --preset or
    // --preset-file, not several"); nullptr: none.
    const char* group = nullptr;
    // Whether the option may be given again (--set): any other option with a value is refused
    // the second time, rather than one of its values silently winning.
    bool repeatable = false;

    // Sets the option on options, the value already checked against kind and range (number holds
    // it for a number, file for a path). False refuses the value: with error set, with that
    // message; left empty, with the "takes" message above.
    bool (*apply) (RenderOptions& options, const juce::String& text, double number, const juce::File& file,
                   juce::String& error) = nullptr;
    // A number's current value in options (for "{default}").
    double (*get) (const RenderOptions& options) = nullptr;

    bool takesValue() const noexcept { return kind != Kind::flag && kind != Kind::end; }
    bool isCalled (const juce::String& arg) const { return arg == name || (alias != nullptr && arg == alias); }
    juce::String helpText() const;          // help with its placeholders filled in
    juce::String valueRefusal (const juce::String& value) const;  // "--block takes ..., not 'x'"
};

// Every option, in the order the usage text and the manual page show them.
const std::vector<RenderOption>& renderOptionTable();

// Parses the arguments (without the program name). On failure returns nothing and fills error.
std::optional<RenderOptions> parseRenderOptions (const juce::StringArray& args, juce::String& error);

// Whether --help (or -h) comes before any "--", not as another option's value: then the tool
// shows its usage whatever else the arguments hold.
bool asksForHelp (const juce::StringArray& args);

juce::String renderUsage();

// Where a refused command line points the user, at the end of its one line.
inline constexpr const char* helpHint = "see quorl-render --help";

// A file name as the user typed it: an absolute path as it is, anything else below the current
// folder. Nothing is expanded: "~x.wav" and "~/x.wav" name ./~x.wav and ./~/x.wav, as they do
// when the shell has left them alone (quoted), and ".." keeps its meaning.
juce::File resolveArgumentPath (const juce::String& path);

// Where an --out-dir call writes an input: DIR/NAME-quorl.EXT, NAME being the input's file name
// without its extension (the suffix keeps an output from taking its input's name).
juce::File batchOutputFor (const RenderOptions& options, const juce::File& input);

// The most inputs one --out-dir call takes.
inline constexpr int maxBatchInputs = 4096;
