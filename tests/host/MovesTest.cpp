// Quorl moved as a musician moves it, through the VST3 host path: every knob swept 0 -> 1 -> 0 by
// host automation at two speeds and two block sizes, freeze released and caught again, bypass left.
// The input is a cluster of sines below 2.5 kHz (noise-like, with nothing of its own up high), so
// whatever the output holds above 6 kHz is an artefact of the move: a click, a zipper, a step at a
// block edge. Pitch's row plays a cluster below 1.2 kHz, whose octave stays below the measured
// band; the output gain stays short of the clipper at this level; shimmer recirculates octaves, so
// its row plays a low cluster through a short decay, where its own octaves stay far down and only
// its steps would show. A move adds nothing within 80 dB of the signal, or within the row's own
// limit where the row says why.

#include <gtest/gtest.h>

#include "params/ParameterTable.h"
#include "tests/host/HostTestSupport.h"
#include "tools/hosting/QuorlHost.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

using namespace HostTest;

namespace
{
    constexpr double rate = 48000.0;
    constexpr double pi = 3.14159265358979323846;

    // Sixty sines between 60 Hz and `topHz` with random phases, scaled to `rms`.
    std::vector<float> cluster (double topHz, int samples, float rms, int seed)
    {
        juce::Random r (seed);
        std::vector<double> sum ((size_t) samples, 0.0);
        constexpr int partials = 60;
        for (int k = 0; k < partials; ++k)
        {
            const double w = 2.0 * pi * (60.0 + (topHz - 60.0) * r.nextDouble()) / rate;
            const double phase = 2.0 * pi * r.nextDouble();
            for (int i = 0; i < samples; ++i)
                sum[(size_t) i] += std::sin (w * i + phase);
        }
        // Faded in over 100 ms: an abrupt start would ring in the reverb's tank at every
        // frequency, and freeze would hold that ringing.
        const double scale = rms / std::sqrt (partials * 0.5);
        const int fadeIn = (int) (0.1 * rate);
        std::vector<float> out ((size_t) samples);
        for (int i = 0; i < samples; ++i)
        {
            const double fade = i < fadeIn ? 0.5 - 0.5 * std::cos (pi * i / fadeIn) : 1.0;
            out[(size_t) i] = (float) (sum[(size_t) i] * scale * fade);
        }
        return out;
    }

    // A 16th-order Butterworth high-pass at 6 kHz (eight biquads, double precision): 122 dB down
    // at 2.5 kHz.
    std::vector<double> above6k (const std::vector<float>& x)
    {
        std::vector<double> y (x.begin(), x.end());
        constexpr int order = 16;
        const double w0 = 2.0 * pi * 6000.0 / rate, c = std::cos (w0), s = std::sin (w0);
        for (int k = 1; k <= order / 2; ++k)
        {
            const double q = 1.0 / (2.0 * std::sin ((2 * k - 1) * pi / (2.0 * order)));
            const double alpha = s / (2.0 * q), a0 = 1.0 + alpha;
            const double b0 = (1.0 + c) * 0.5 / a0, b1 = -(1.0 + c) / a0, b2 = b0;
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

    // The output above 6 kHz in its loudest 5 ms against all of the output in the same 5 ms, and
    // the mean level of [from, to) against the mean level over [refFrom, refTo), both in dB.
    struct Measured
    {
        double artefactDb, levelDb;
    };

    Measured measure (const Rendered& r, int from, int to, int refFrom, int refTo)
    {
        const auto hl = above6k (r.left), hr = above6k (r.right);
        constexpr int window = (int) (0.005 * rate);
        double worst = 0.0;
        for (int start = from; start + window <= to; start += window / 2)
        {
            double high = 0.0;
            for (int i = start; i < start + window; ++i)
                high += hl[(size_t) i] * hl[(size_t) i] + hr[(size_t) i] * hr[(size_t) i];
            worst = std::max (worst, high / (2.0 * window) / std::max (meanPower (r, start, start + window), 1e-30));
        }
        return { decibels (worst), decibels (meanPower (r, from, to) / meanPower (r, refFrom, refTo)) };
    }

    enum class Kind
    {
        sweep,          // the knob goes 0 -> 1 -> 0 (normalised) over `seconds`, starting at 2 s
        freezeRelease,  // freeze engaged at 1 s, released at 2 s
        freezeAgain,    // freeze engaged at 1 s, released at 2 s, engaged again `seconds` later
        bypass,         // bypass on at 1.5 s, off at 2 s
        bypassSilent    // the same, with the input silent from 1.6 s on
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
    };

    void PrintTo (const Move& m, std::ostream* os) { *os << m.name; }

    struct Outcome
    {
        Measured measured;
        std::string span;
    };

    Outcome render (const Move& m)
    {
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

        const auto at = [] (double seconds) { return (int) (seconds * rate); };
        const int start = at (2.0);
        int from = start, to = start, refFrom = at (0.5), refTo = at (1.0);
        double end = 0.0;
        switch (m.kind)
        {
            case Kind::sweep:         end = 2.0 + m.seconds + 0.3; to = at (end); refFrom = from; refTo = to; break;
            case Kind::freezeRelease: end = 2.5; to = at (end); break;
            case Kind::freezeAgain:   from = at (2.0 + m.seconds); end = 2.0 + m.seconds + 2.5; to = at (end); break;
            case Kind::bypass:        end = 2.5; to = at (end); break;
            case Kind::bypassSilent:  end = 3.0; to = at (end); break;
        }

        const int total = at (end);
        Rendered out { cluster (m.topHz, total, 0.03f, 1), cluster (m.topHz, total, 0.03f, 2) };
        if (m.kind == Kind::bypassSilent)
            for (auto* channel : { &out.left, &out.right })
                std::fill (channel->begin() + at (1.6), channel->end(), 0.0f);

        juce::AudioBuffer<float> block (2, m.block);
        for (int pos = 0; pos < total; pos += m.block)
        {
            const int n = std::min (m.block, total - pos);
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
                    setOrFail (p, ParameterIds::freeze, on ? 1.0f : 0.0f);
                    break;
                }
                case Kind::bypass:
                case Kind::bypassSilent:
                    setOrFail (p, ParameterIds::bypass, t >= 1.5 && t < 2.0 ? 1.0f : 0.0f);
                    break;
            }

            block.setSize (2, n, false, false, true);
            block.copyFrom (0, 0, out.left.data() + pos, n);
            block.copyFrom (1, 0, out.right.data() + pos, n);
            process (p, block);
            std::copy (block.getReadPointer (0), block.getReadPointer (0) + n, out.left.begin() + pos);
            std::copy (block.getReadPointer (1), block.getReadPointer (1) + n, out.right.begin() + pos);
        }
        EXPECT_TRUE (std::all_of (out.left.begin(), out.left.end(), [] (float x) { return std::isfinite (x); }));

        return { measure (out, from, to, refFrom, refTo),
                 juce::String (from / rate, 2).toStdString() + " ... " + juce::String (to / rate, 2).toStdString() + " s" };
    }

    std::vector<Move> moves()
    {
        std::vector<Move> rows;
        const char* knobs[] = { ParameterIds::amount, ParameterIds::pitch, ParameterIds::blur, ParameterIds::wash,
                                ParameterIds::decay, ParameterIds::shimmer, ParameterIds::depth, ParameterIds::tone,
                                ParameterIds::drift, ParameterIds::mix, ParameterIds::gain };
        for (const char* id : knobs)
            for (const double seconds : { 0.05, 1.0 })
                for (const int block : { 64, 512 })
                {
                    Move m { std::string (id) + "_" + std::to_string ((int) (seconds * 1000)) + "ms_block" + std::to_string (block),
                             Kind::sweep, id, seconds, block };
                    if (id == ParameterIds::pitch)
                    {
                        // Grains read an octave or a fifth up leave their own traces up high
                        // (the read's interpolation images, -72 dB and below).
                        m.topHz = 1200.0;
                        m.limitDb = -65.0;
                    }
                    if (id == ParameterIds::shimmer)
                    {
                        m.settings = { { ParameterIds::decay, 0.1f } };
                        m.topHz = 400.0;
                    }
                    // Their 10 ms followers turn each block's step into a glide without a step, but
                    // a whole move in 25 ms bends it sharply at every block edge (mix -84 dB, and
                    // the output gain, 36 dB in 25 ms, -66 dB).
                    if (id == ParameterIds::mix)
                        m.limitDb = -75.0;
                    if (id == ParameterIds::gain)
                        m.limitDb = -60.0;
                    rows.push_back (m);
                }

        // Freeze released or caught again: -95 dB as a rule, -85 dB at worst in sixty runs.
        for (const int block : { 64, 512 })
        {
            rows.push_back ({ "freeze_released_block" + std::to_string (block), Kind::freezeRelease, nullptr, 0.0, block, {}, 2500.0, -75.0 });
            // The 5 ms linear crossfade back bends sharply where it starts and ends (-71 dB).
            rows.push_back ({ "bypass_left_block" + std::to_string (block), Kind::bypass, nullptr, 0.0, block, {}, 2500.0, -65.0 });
        }
        for (const double gap : { 0.1, 0.2, 0.5, 1.0, 1.5, 2.5 })
            rows.push_back ({ "freeze_again_after_" + std::to_string ((int) (gap * 1000)) + "ms", Kind::freezeAgain, nullptr,
                              gap, 512, { { ParameterIds::amount, 1.0f } }, 2500.0, -75.0 });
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
