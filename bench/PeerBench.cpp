// Quorl beside the reverb Linux musicians reach for first, Dragonfly Hall, measured side by side
// in one run: both loaded through the framework's plug-in hosting (Quorl's built VST3 module,
// Hall's LV2 bundle from /usr/lib/lv2), both fed the same pink noise at 48 kHz in 512-sample
// blocks, in alternating rounds on the one core the process is pinned to. For each of Quorl's
// settings it prints the ratio of Quorl's CPU time to Hall's over the same rounds (the median of
// the rounds' ratios: below 1 is cheaper), beside both real-time factors. A shared machine's
// speed drifts from minute to minute; a ratio taken round by round does not.
// With --before, a second Quorl VST3 bundle (an earlier build) takes part in the same rounds: its
// ratio to Hall is printed beside the built one's, and the built one's to it, so that a before
// and after needs no second run.
//
//   quorl_peer_bench [--rounds N] [--seconds S] [--only SETTING] [--before PATH/Quorl.vst3]
//     S: seconds of audio per plug-in and round; SETTING: one of the settings below ("default" ...)
//
// Run with GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2, Quorl (and the C library, for both plug-ins)
// runs as on a processor without AVX2: the four-lane build.

#include <juce_audio_processors/juce_audio_processors.h>

#include "params/ParameterTable.h"
#include "tools/hosting/QuorlHost.h"

#if defined(__x86_64__) && __has_include (<sys/platform/x86.h>)
 #include <sys/platform/x86.h>
#endif

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;

    // CPU time of this thread: what the plug-in cost, whatever else the machine was doing.
    double threadSeconds()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
    }

    // Pink noise at about -15 dBFS RMS (white noise through a three-pole pinking filter).
    std::vector<float> pinkNoise (int samples, int seed)
    {
        juce::Random r (seed);
        std::vector<float> out ((size_t) samples);
        double b0 = 0.0, b1 = 0.0, b2 = 0.0;
        for (auto& x : out)
        {
            const double white = 2.0 * r.nextDouble() - 1.0;
            b0 = 0.99765 * b0 + white * 0.0990460;
            b1 = 0.96300 * b1 + white * 0.2965164;
            b2 = 0.57000 * b2 + white * 1.0526913;
            x = (float) (0.1 * (b0 + b1 + b2 + white * 0.1848));
        }
        return out;
    }

    // A plug-in fed blocks of a looped input (or of silence).
    struct Player
    {
        juce::AudioPluginInstance& plugin;
        const std::vector<float>& left;
        const std::vector<float>& right;
        juce::AudioBuffer<float> buffer;
        juce::MidiBuffer midi;
        int pos = 0;

        Player (juce::AudioPluginInstance& p, const std::vector<float>& l, const std::vector<float>& r)
            : plugin (p), left (l), right (r),
              buffer (std::max (2, std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels())), blockSize)
        {
        }

        void play (int blocks, bool silent = false)
        {
            for (int b = 0; b < blocks; ++b)
            {
                if (pos + blockSize > (int) left.size())
                    pos = 0;
                buffer.clear();
                if (! silent)
                {
                    buffer.copyFrom (0, 0, left.data() + pos, blockSize);
                    buffer.copyFrom (1, 0, right.data() + pos, blockSize);
                }
                pos += blockSize;
                plugin.processBlock (buffer, midi);
            }
        }

        // CPU seconds for `blocks` blocks.
        double time (int blocks, bool silent = false)
        {
            const double start = threadSeconds();
            play (blocks, silent);
            return threadSeconds() - start;
        }
    };

    std::unique_ptr<juce::AudioPluginInstance> loadHall (juce::String& error)
    {
        // Found by its name among what /usr/lib/lv2 declares, as an LV2 host lists it.
        juce::LV2PluginFormat format;
        const auto identifiers = format.searchPathsForPlugins (juce::FileSearchPath ("/usr/lib/lv2"), false);
        for (const auto& identifier : identifiers)
        {
            juce::OwnedArray<juce::PluginDescription> found;
            format.findAllTypesForFile (found, identifier);
            for (auto* description : found)
                if (description->name == "Dragonfly Hall Reverb")
                    return format.createInstanceFromDescription (*description, rate, blockSize, error);
        }
        error = "Dragonfly Hall Reverb is not installed (Debian package dragonfly-reverb-lv2)";
        return {};
    }

    double median (std::vector<double> v)
    {
        std::sort (v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    }

    // Whether Quorl runs its eight-lane code here: as the plug-in decides it, from what glibc
    // says of the processor (which the glibc.cpu.hwcaps tunable can take AVX2 from).
    bool eightLanes()
    {
       #if defined(__x86_64__) && __has_include (<sys/platform/x86.h>)
        return CPU_FEATURE_ACTIVE (AVX2) && CPU_FEATURE_ACTIVE (FMA);
       #else
        return false;
       #endif
    }

    struct Setting
    {
        const char* name;
        std::vector<std::pair<const char*, float>> values;
        bool freezeAfterWarmUp = false;
        bool silentAfterTail = false;
    };
}

int main (int argc, char* argv[])
{
    int rounds = 7;
    double seconds = 2.0;
    juce::String only, before;
    for (int i = 1; i < argc; i += 2)
    {
        const juce::String option (argv[i]);
        if (i + 1 >= argc || ! juce::StringArray { "--rounds", "--seconds", "--only", "--before" }.contains (option))
        {
            std::fprintf (stderr, "usage: quorl_peer_bench [--rounds N] [--seconds S] [--only SETTING] [--before PATH/Quorl.vst3]\n");
            return 2;
        }
        const juce::String value (argv[i + 1]);
        if (option == "--rounds")
            rounds = juce::jlimit (1, 101, value.getIntValue());
        else if (option == "--seconds")
            seconds = juce::jlimit (0.1, 60.0, value.getDoubleValue());
        else if (option == "--only")
            only = value;
        else
            before = value;
    }
    const int blocksPerRound = std::max (1, (int) (seconds * rate / blockSize));

    juce::ScopedJuceInitialiser_GUI juce;

    const std::vector<const char*> heaviest { ParameterTable::amount, ParameterTable::pitch, ParameterTable::blur,
                                              ParameterTable::shimmer, ParameterTable::wash, ParameterTable::decay,
                                              ParameterTable::drift };
    auto all = [&] (float v)
    {
        std::vector<std::pair<const char*, float>> values;
        for (const char* id : heaviest)
            values.emplace_back (id, v);
        return values;
    };
    const Setting settings[] = {
        { "default", {} },
        { "heaviest", all (1.0f) },
        { "freeze", all (1.0f), true },
        { "silence after the tail", {}, false, true },
    };

    if (only.isNotEmpty() && std::none_of (std::begin (settings), std::end (settings), [&] (const Setting& setting) { return only == setting.name; }))
    {
        std::fprintf (stderr, "quorl_peer_bench: no setting called \"%s\"\n", only.toRawUTF8());
        return 2;
    }

    juce::String error;
    const juce::File beforeBundle = before.isEmpty() ? juce::File() : juce::File::getCurrentWorkingDirectory().getChildFile (before);
    if (before.isNotEmpty() && ! QuorlHost::checkBundle (beforeBundle, error))
    {
        std::fprintf (stderr, "quorl_peer_bench: --before: %s\n", error.toRawUTF8());
        return 2;
    }

    auto hall = loadHall (error);
    if (hall == nullptr)
    {
        std::fprintf (stderr, "quorl_peer_bench: %s\n", error.toRawUTF8());
        return 1;
    }
    hall->enableAllBuses();
    hall->prepareToPlay (rate, blockSize);

    const auto inL = pinkNoise ((int) (4.0 * rate), 1), inR = pinkNoise ((int) (4.0 * rate), 2);
    Player hallPlayer (*hall, inL, inR);
    hallPlayer.play ((int) (3.0 * rate) / blockSize);   // its tail running

    std::printf ("Quorl (VST3, %s) against Dragonfly Hall (LV2), 48 kHz, %d-sample blocks, pink noise, %d rounds of %.1f s each\n",
                 eightLanes() ? "eight lanes" : "four lanes", blockSize, rounds, blocksPerRound * blockSize / rate);
    const bool withBefore = beforeBundle != juce::File();
    if (withBefore)
        std::printf ("before: %s\n", beforeBundle.getFullPathName().toRawUTF8());
    std::printf ("%-24s %12s %14s %14s", "Quorl setting", "Quorl/Hall", "Quorl x_rt", "Hall x_rt");
    if (withBefore)
        std::printf (" %12s %13s", "before/Hall", "Quorl/before");
    std::printf ("\n");

    // A Quorl module loaded, set to the setting and run until it plays as it will be measured.
    struct Measured
    {
        std::unique_ptr<juce::AudioPluginInstance> plugin;
        std::unique_ptr<Player> player;
    };
    auto start = [&] (const juce::File& bundle, const Setting& setting, Measured& m)
    {
        m.plugin = QuorlHost::load (bundle, rate, blockSize, error);
        if (m.plugin == nullptr)
            return false;
        for (const auto& [id, value] : setting.values)
            if (! QuorlHost::setParameter (*m.plugin, id, value, error))
                return false;
        m.plugin->prepareToPlay (rate, blockSize);

        m.player = std::make_unique<Player> (*m.plugin, inL, inR);
        m.player->play ((int) (3.0 * rate) / blockSize);   // the grain pool full, the tails running
        if (setting.freezeAfterWarmUp && ! QuorlHost::setParameter (*m.plugin, ParameterTable::freeze, 1.0f, error))
            return false;
        if (setting.silentAfterTail)
            m.player->play ((int) ((m.plugin->getTailLengthSeconds() + 1.0) * rate) / blockSize, true);
        return true;
    };

    for (const auto& setting : settings)
    {
        if (only.isNotEmpty() && only != setting.name)
            continue;
        Measured quorl, earlier;
        if (! start (QuorlHost::builtBundle(), setting, quorl) || (withBefore && ! start (beforeBundle, setting, earlier)))
        {
            std::fprintf (stderr, "quorl_peer_bench: %s\n", error.toRawUTF8());
            return 1;
        }

        std::vector<double> ratios, quorlTimes, hallTimes, beforeRatios, afterToBefore;
        for (int round = 0; round < rounds; ++round)
        {
            const double q = quorl.player->time (blocksPerRound, setting.silentAfterTail);
            const double h = hallPlayer.time (blocksPerRound);
            ratios.push_back (q / h);
            quorlTimes.push_back (q);
            hallTimes.push_back (h);
            if (withBefore)
            {
                const double b = earlier.player->time (blocksPerRound, setting.silentAfterTail);
                beforeRatios.push_back (b / h);
                afterToBefore.push_back (q / b);
            }
        }
        const double audio = blocksPerRound * blockSize / rate;
        std::printf ("%-24s %12.3f %13.1fx %13.1fx", setting.name, median (ratios), audio / median (quorlTimes),
                     audio / median (hallTimes));
        if (withBefore)
            std::printf (" %12.3f %13.3f", median (beforeRatios), median (afterToBefore));
        std::printf ("\n");
        std::fflush (stdout);
    }
    return 0;
}
