// Quorl moved as a musician moves it, through the VST3 host path: every knob swept 0 -> 1 -> 0 by
// host automation at two speeds and two block sizes, freeze released and caught again, bypass
// switched on and off at every block size and at three rates, and every factory preset changed to
// every other while audio plays.
// The input is a cluster of sines below 2.5 kHz (noise-like, with nothing of its own up high), so
// whatever the output holds above 6 kHz is an artefact of the move: a click, a zipper, a step at a
// block edge. Pitch's row plays a cluster below 1.2 kHz, whose octave stays below the measured
// band; the output gain stays short of the clipper at this level; shimmer recirculates octaves, so
// its row plays a low cluster through a short decay, where its own octaves stay far down and only
// its steps would show. A move adds nothing within 80 dB of the signal, or within the row's own
// limit where the row says why.
// A switch is measured from the first sample of the block that carries it (a host applies a
// change at a block's start, so a window that begins at the change's nominal time misses the part
// of a crossfade that came before it), against the level of the output before it.

#include <gtest/gtest.h>

#include "params/ParameterTable.h"
#include "presets/PresetFiles.h"
#include "tests/host/HostTestSupport.h"
#include "tests/support/TemporaryHome.h"
#include "tools/hosting/QuorlHost.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace HostTest;

namespace
{
    constexpr double pi = 3.14159265358979323846;

    // Faded in over 100 ms: an abrupt start would ring in the reverb's tank at every frequency,
    // and freeze would hold that ringing.
    void fadeIn (std::vector<double>& x, double rate)
    {
        const int length = std::min ((int) x.size(), (int) (0.1 * rate));
        for (int i = 0; i < length; ++i)
            x[(size_t) i] *= 0.5 - 0.5 * std::cos (pi * i / length);
    }

    std::vector<float> scaledTo (const std::vector<double>& x, float rms)
    {
        double power = 0.0;
        for (const double v : x)
            power += v * v;
        const double scale = rms / std::sqrt (std::max (power / (double) x.size(), 1e-30));
        std::vector<float> out (x.size());
        std::transform (x.begin(), x.end(), out.begin(), [scale] (double v) { return (float) (v * scale); });
        return out;
    }

    // Sixty sines between 60 Hz and `topHz` with random phases, scaled to `rms`.
    std::vector<float> cluster (double topHz, int samples, float rms, int seed, double rate)
    {
        juce::Random r (seed);
        std::vector<double> sum ((size_t) samples, 0.0);
        for (int k = 0; k < 60; ++k)
        {
            const double w = 2.0 * pi * (60.0 + (topHz - 60.0) * r.nextDouble()) / rate;
            const double phase = 2.0 * pi * r.nextDouble();
            for (int i = 0; i < samples; ++i)
                sum[(size_t) i] += std::sin (w * i + phase);
        }
        fadeIn (sum, rate);
        return scaledTo (sum, rms);
    }

    // A 16th-order Butterworth filter at `hz` (eight biquads, double precision), in place: as a
    // high-pass at 6 kHz, 122 dB down at 2.5 kHz.
    void butterworth (std::vector<double>& y, double hz, double rate, bool highPass)
    {
        constexpr int order = 16;
        const double w0 = 2.0 * pi * hz / rate, c = std::cos (w0), s = std::sin (w0);
        for (int k = 1; k <= order / 2; ++k)
        {
            const double q = 1.0 / (2.0 * std::sin ((2 * k - 1) * pi / (2.0 * order)));
            const double alpha = s / (2.0 * q), a0 = 1.0 + alpha;
            const double b0 = (highPass ? 1.0 + c : 1.0 - c) * 0.5 / a0, b1 = (highPass ? -(1.0 + c) : 1.0 - c) / a0, b2 = b0;
            const double a1 = -2.0 * c / a0, a2 = (1.0 - alpha) / a0;
            double z1 = 0.0, z2 = 0.0;
            for (auto& v : y)
            {
                const double in = v, out = b0 * in + z1;
                z1 = b1 * in - a1 * out + z2;
                z2 = b2 * in - a2 * out;
                v = out;
            }
        }
    }

    std::vector<double> above6k (const std::vector<float>& x, double rate)
    {
        std::vector<double> y (x.begin(), x.end());
        butterworth (y, 6000.0, rate, true);
        return y;
    }

    struct Rendered
    {
        std::vector<float> left, right;
    };

    double meanPower (const Rendered& r, int from, int to)
    {
        double e = 0.0;
        for (int i = from; i < to; ++i)
            e += (double) r.left[(size_t) i] * r.left[(size_t) i] + (double) r.right[(size_t) i] * r.right[(size_t) i];
        return e / (2.0 * std::max (1, to - from));
    }

    double decibels (double powerRatio) { return 10.0 * std::log10 (std::max (powerRatio, 1e-30)); }

    // The output above 6 kHz, both channels, in windows of 5 ms (overlapping by half).
    struct HighBand
    {
        std::vector<double> left, right;
        int window;

        HighBand (const Rendered& r, double rate)
            : left (above6k (r.left, rate)), right (above6k (r.right, rate)), window ((int) (0.005 * rate)) {}

        // The loudest window within [from, to): its power above 6 kHz against what
        // `reference (start, end)` gives for it.
        template <typename Reference>
        double loudest (int from, int to, Reference&& reference) const
        {
            double worst = 0.0;
            for (int start = from; start + window <= to; start += window / 2)
            {
                double high = 0.0;
                for (int i = start; i < start + window; ++i)
                    high += left[(size_t) i] * left[(size_t) i] + right[(size_t) i] * right[(size_t) i];
                worst = std::max (worst, high / (2.0 * window) / std::max (reference (start, start + window), 1e-30));
            }
            return worst;
        }

        double loudestPower (int from, int to) const { return loudest (from, to, [] (int, int) { return 1.0; }); }
    };

    struct Measured
    {
        double artefactDb, levelDb;
    };

    enum class Kind
    {
        sweep,          // the knob goes 0 -> 1 -> 0 (normalised) over `seconds`, starting at 2 s
        freezeRelease,  // freeze engaged at 1 s, released at 2 s
        freezeAgain,    // freeze engaged at 1 s, released at 2 s, engaged again `seconds` later
        bypassOn,       // bypass on at 1 s (measured from there), off at 1.4 s
        bypassOff,      // the same, measured from bypass off
        bypassSilent    // bypass on at 1.5 s, off at 2 s, with the input silent from 1.6 s on
    };

    struct Move
    {
        std::string name;
        Kind kind;
        const char* id = nullptr;
        double seconds = 0.0;
        int block = 512;
        std::vector<std::pair<const char*, float>> settings {};
        double topHz = 2500.0;
        double limitDb = -80.0;   // the most the output may hold above 6 kHz
        double rate = 48000.0;
    };

    void PrintTo (const Move& m, std::ostream* os) { *os << m.name; }

    struct Outcome
    {
        Measured measured;
        std::string span;
    };

    // Plays a stereo input through the plug-in in host blocks, calling `before` with each block's
    // start (in samples) before the block is processed; the output replaces the input.
    template <typename BeforeBlock>
    void play (juce::AudioProcessor& p, Rendered& signal, int blockSize, BeforeBlock&& before)
    {
        const int total = (int) signal.left.size();
        juce::AudioBuffer<float> block (2, blockSize);
        for (int pos = 0; pos < total; pos += blockSize)
        {
            const int n = std::min (blockSize, total - pos);
            before (pos);
            block.setSize (2, n, false, false, true);
            block.copyFrom (0, 0, signal.left.data() + pos, n);
            block.copyFrom (1, 0, signal.right.data() + pos, n);
            process (p, block);
            std::copy (block.getReadPointer (0), block.getReadPointer (0) + n, signal.left.begin() + pos);
            std::copy (block.getReadPointer (1), block.getReadPointer (1) + n, signal.right.begin() + pos);
        }
    }

    Outcome render (const Move& m)
    {
        const double rate = m.rate;
        juce::String error;
        auto plugin = QuorlHost::load (QuorlHost::builtBundle(), rate, m.block, error);
        if (plugin == nullptr)
        {
            ADD_FAILURE() << error;
            return {};
        }

        auto& p = *plugin;
        for (const auto& [id, value] : m.settings)
            setOrFail (p, id, value);
        auto* moved = m.id != nullptr ? QuorlHost::findParameter (p, m.id) : nullptr;
        if (m.kind == Kind::sweep)
        {
            EXPECT_NE (moved, nullptr);
            if (moved == nullptr)
                return {};
            moved->setValueNotifyingHost (0.0f);
        }
        p.prepareToPlay (rate, m.block);

        const auto at = [rate] (double seconds) { return (int) (seconds * rate); };
        // The first sample of the first block that starts at or after `seconds`: where a change
        // made then takes effect.
        const auto blockAt = [&] (double seconds) { return (at (seconds) + m.block - 1) / m.block * m.block; };
        int from = at (2.0), to = from, refFrom = at (0.5), refTo = at (1.0);
        double end = 0.0;
        bool againstBefore = false;
        switch (m.kind)
        {
            case Kind::sweep:         end = 2.0 + m.seconds + 0.3; to = at (end); refFrom = from; refTo = to; break;
            case Kind::freezeRelease: end = 2.5; to = at (end); break;
            case Kind::freezeAgain:   from = at (2.0 + m.seconds); end = 2.0 + m.seconds + 2.5; to = at (end); break;
            case Kind::bypassOn:      end = 1.6; from = blockAt (1.0); to = blockAt (1.4); againstBefore = true; break;
            case Kind::bypassOff:     end = 1.6; from = blockAt (1.4); to = at (end); againstBefore = true; break;
            case Kind::bypassSilent:  end = 3.0; to = at (end); break;
        }
        if (againstBefore)
        {
            refFrom = from - at (0.3);
            refTo = from;
        }

        const int total = at (end);
        Rendered out { cluster (m.topHz, total, 0.03f, 1, rate), cluster (m.topHz, total, 0.03f, 2, rate) };
        if (m.kind == Kind::bypassSilent)
            for (auto* channel : { &out.left, &out.right })
                std::fill (channel->begin() + at (1.6), channel->end(), 0.0f);

        play (p, out, m.block, [&] (int pos)
        {
            const double t = pos / rate;
            switch (m.kind)
            {
                case Kind::sweep:
                {
                    const double phase = (t - 2.0) / m.seconds;
                    const double v = phase <= 0.0 || phase >= 1.0 ? 0.0 : 1.0 - std::abs (2.0 * phase - 1.0);
                    moved->setValueNotifyingHost ((float) v);
                    break;
                }
                case Kind::freezeRelease:
                case Kind::freezeAgain:
                {
                    const bool on = (t >= 1.0 && t < 2.0) || (m.kind == Kind::freezeAgain && t >= 2.0 + m.seconds);
                    setOrFail (p, ParameterTable::freeze, on ? 1.0f : 0.0f);
                    break;
                }
                case Kind::bypassOn:
                case Kind::bypassOff:
                    setOrFail (p, ParameterTable::bypass, t >= 1.0 && t < 1.4 ? 1.0f : 0.0f);
                    break;
                case Kind::bypassSilent:
                    setOrFail (p, ParameterTable::bypass, t >= 1.5 && t < 2.0 ? 1.0f : 0.0f);
                    break;
            }
        });
        EXPECT_TRUE (std::all_of (out.left.begin(), out.left.end(), [] (float x) { return std::isfinite (x); }));

        const HighBand high (out, rate);
        const double levelDb = decibels (meanPower (out, from, to) / meanPower (out, refFrom, refTo));
        const double artefactDb = againstBefore ? decibels (high.loudestPower (from, to) / meanPower (out, refFrom, refTo))
                                                : decibels (high.loudest (from, to, [&] (int s, int e) { return meanPower (out, s, e); }));
        return { { artefactDb, levelDb },
                 juce::String (from / rate, 4).toStdString() + " ... " + juce::String (to / rate, 4).toStdString() + " s" };
    }

    std::vector<Move> moves()
    {
        std::vector<Move> rows;
        const char* knobs[] = { ParameterTable::amount, ParameterTable::pitch, ParameterTable::blur, ParameterTable::wash,
                                ParameterTable::decay, ParameterTable::shimmer, ParameterTable::depth, ParameterTable::tone,
                                ParameterTable::drift, ParameterTable::mix, ParameterTable::gain };
        for (const char* id : knobs)
            for (const double seconds : { 0.05, 1.0 })
                for (const int block : { 64, 512 })
                {
                    Move m { std::string (id) + "_" + std::to_string ((int) (seconds * 1000)) + "ms_block" + std::to_string (block),
                             Kind::sweep, id, seconds, block };
                    if (id == ParameterTable::pitch)
                    {
                        // Grains read an octave or a fifth up leave their own traces up high
                        // (the read's interpolation images, -72 dB and below).
                        m.topHz = 1200.0;
                        m.limitDb = -65.0;
                    }
                    if (id == ParameterTable::shimmer)
                    {
                        m.settings = { { ParameterTable::decay, 0.1f } };
                        m.topHz = 400.0;
                    }
                    rows.push_back (m);
                }

        // Freeze released or caught again: -95 dB as a rule, -85 dB at worst in sixty runs.
        for (const int block : { 64, 512 })
            rows.push_back ({ "freeze_released_block" + std::to_string (block), Kind::freezeRelease, nullptr, 0.0, block, {}, 2500.0, -75.0 });
        for (const double gap : { 0.1, 0.2, 0.5, 1.0, 1.5, 2.5 })
            rows.push_back ({ "freeze_again_after_" + std::to_string ((int) (gap * 1000)) + "ms", Kind::freezeAgain, nullptr,
                              gap, 512, { { ParameterTable::amount, 1.0f } }, 2500.0, -75.0 });

        // Bypass both ways, at one sample a block up to 4096, at the common rates: the crossfade's
        // ends must not bend the signal sharply.
        for (const double rate : { 44100.0, 48000.0, 96000.0 })
            for (const int block : { 1, 64, 512, 4096 })
                for (const Kind kind : { Kind::bypassOn, Kind::bypassOff })
                    rows.push_back ({ std::string (kind == Kind::bypassOn ? "bypass_on" : "bypass_off") + "_block"
                                          + std::to_string (block) + "_" + std::to_string ((int) rate / 100) + "00Hz",
                                      kind, nullptr, 0.0, block, {}, 2500.0, -80.0, rate });
        rows.push_back ({ "bypass_left_after_silence", Kind::bypassSilent, nullptr, 0.0, 512 });
        return rows;
    }

    class Moves : public ::testing::TestWithParam<Move> {};
}

TEST_P (Moves, AddNothingAbove6kHz)
{
    const Move& m = GetParam();
    const auto outcome = render (m);
    RecordProperty ("artefactDb", juce::String (outcome.measured.artefactDb, 1).toStdString());
    RecordProperty ("levelDb", juce::String (outcome.measured.levelDb, 1).toStdString());
    std::cout << m.name << ": above 6 kHz " << outcome.measured.artefactDb << " dB, level " << outcome.measured.levelDb
              << " dB over " << outcome.span << std::endl;

    if (m.kind == Kind::bypassSilent)
        // Silence in, silence out: nothing from before the bypass may come back.
        EXPECT_LT (outcome.measured.levelDb, -100.0);
    else
        EXPECT_LT (outcome.measured.artefactDb, m.limitDb);
}

INSTANTIATE_TEST_SUITE_P (Host, Moves, ::testing::ValuesIn (moves()),
                          [] (const ::testing::TestParamInfo<Move>& row) { return row.param.name; });

// ---------------------------------------------------------------------------------------------
// Every factory preset to every other while audio plays: one render per signal and block size
// that steps through all 144 ordered pairs (a de Bruijn order: each pair once, each change heard
// from the preset before), as a musician steps through presets while the track plays.

namespace
{
    constexpr double presetRate = 48000.0;
    constexpr double segmentSeconds = 0.3;   // how long each preset plays before the next change

    // A cyclic sequence of preset indexes in which each ordered pair (a, b) follows once.
    std::vector<int> deBruijnPairs (int k)
    {
        std::vector<int> sequence, a (3, 0);
        const std::function<void (int, int)> visit = [&] (int t, int p)
        {
            if (t > 2)
            {
                if (2 % p == 0)
                    sequence.insert (sequence.end(), a.begin() + 1, a.begin() + p + 1);
                return;
            }
            a[(size_t) t] = a[(size_t) (t - p)];
            visit (t + 1, p);
            for (int j = a[(size_t) (t - p)] + 1; j < k; ++j)
            {
                a[(size_t) t] = j;
                visit (t + 1, t);
            }
        };
        visit (1, 1);
        sequence.push_back (sequence.front());   // closes the cycle: the last pair
        return sequence;
    }

    // A low chord (A minor from 55 Hz, three harmonics a note, slightly detuned: nothing above
    // 330 Hz) or noise below 300 Hz: low enough that what the presets' grains and shimmer make of it above 6 kHz (an
    // octave up, and again and again through the shimmer's loop) stays far down for most of them;
    // what remains is the presets' own and is not counted as the change's.
    std::vector<float> presetSignal (bool chord, int samples, int seed)
    {
        std::vector<double> x ((size_t) samples, 0.0);
        if (chord)
        {
            juce::Random r (seed);
            for (const double note : { 55.0, 65.41, 82.41, 110.0 })
                for (int h = 1; h <= 3; ++h)
                {
                    const double w = 2.0 * pi * note * h * (1.0 + 0.001 * (r.nextDouble() - 0.5)) / presetRate;
                    const double phase = 2.0 * pi * r.nextDouble();
                    for (int i = 0; i < samples; ++i)
                        x[(size_t) i] += std::sin (w * i + phase) / h;
                }
        }
        else
        {
            juce::Random r (seed);
            for (auto& v : x)
                v = r.nextDouble() - 0.5;
            butterworth (x, 300.0, presetRate, false);
        }
        fadeIn (x, presetRate);
        return scaledTo (x, 0.03f);
    }

    struct PresetChange
    {
        int from, to;
        double artefactDb;
    };
}

TEST (MovesPresets, EveryFactoryPresetToEveryOtherWhileAudioPlaysAddsNothingAbove6kHz)
{
    // Applied as the host's preset browser applies them (the VST3 preset files, restored into the
    // running plug-in) for the chord, and as the window's preset menu does (the twelve values set
    // on the parameters) for the noise.
    TestSupport::TemporaryHome home;
    const auto& factory = PresetFiles::factoryPresets();
    const int count = (int) factory.size();
    std::vector<juce::MemoryBlock> files;
    for (const auto& preset : factory)
    {
        files.emplace_back();
        ASSERT_TRUE (juce::File (QUORL_VST3_PRESETS).getChildFile (juce::String (preset.name) + ".vstpreset").loadFileAsData (files.back()))
            << preset.name;
    }

    const auto order = deBruijnPairs (count);
    ASSERT_EQ ((int) order.size(), count * count + 1);
    const int segment = (int) (segmentSeconds * presetRate);
    const int samples = segment * (int) order.size();

    for (const bool chord : { true, false })
        for (const int block : { 64, 512 })
        {
            SCOPED_TRACE ((chord ? "chord, block " : "noise, block ") + std::to_string (block));
            juce::String error;
            auto plugin = QuorlHost::load (QuorlHost::builtBundle(), presetRate, block, error);
            ASSERT_NE (plugin, nullptr) << error;
            auto& p = *plugin;

            const auto apply = [&] (int preset)
            {
                if (chord)
                    ASSERT_TRUE (QuorlHost::applyVst3PresetFile (p, files[(size_t) preset]));
                else
                    for (std::size_t i = 0; i < ParameterTable::presetParameterIds.size(); ++i)
                        setOrFail (p, ParameterTable::presetParameterIds[i], factory[(size_t) preset].values[i]);
            };
            apply (order.front());
            p.prepareToPlay (presetRate, block);

            Rendered out { presetSignal (chord, samples, 1), presetSignal (chord, samples, 2) };
            std::vector<int> changes;   // where each change takes effect: the start of its block
            play (p, out, block, [&] (int pos)
            {
                const int next = (int) changes.size() + 1;
                if (next < (int) order.size() && pos >= next * segment)
                {
                    apply (order[(size_t) next]);
                    changes.push_back (pos);
                }
            });
            TestSupport::runPendingMessages();
            ASSERT_EQ (changes.size(), order.size() - 1);
            EXPECT_TRUE (std::all_of (out.left.begin(), out.left.end(), [] (float x) { return std::isfinite (x); }));

            const HighBand high (out, presetRate);
            PresetChange loudest { 0, 0, -300.0 };
            for (std::size_t k = 0; k < changes.size(); ++k)
            {
                const int from = changes[k], to = k + 1 < changes.size() ? changes[k + 1] : samples;
                const int lead = from - (int) (0.1 * presetRate), settled = from + (int) (0.15 * presetRate);
                // What the two presets make above 6 kHz of this signal on their own (the shimmer's
                // octaves climb into the band, up to -50 dB in the longest tails): the loudest
                // window before the change, and after it once every follower has settled.
                const double own = std::max (high.loudestPower (lead, from), high.loudestPower (settled, to));
                const double added = high.loudestPower (from, settled) - own;
                const PresetChange change { order[k], order[k + 1], decibels (added / meanPower (out, lead, from)) };
                EXPECT_LT (change.artefactDb, -60.0) << factory[(size_t) change.from].name << " -> " << factory[(size_t) change.to].name;
                if (change.artefactDb > loudest.artefactDb)
                    loudest = change;
            }
            std::cout << (chord ? "chord" : "noise") << ", block " << block << ": most added above 6 kHz " << loudest.artefactDb
                      << " dB, " << factory[(size_t) loudest.from].name << " -> " << factory[(size_t) loudest.to].name << std::endl;
        }
}
