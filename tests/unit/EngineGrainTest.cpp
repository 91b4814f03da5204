#include <gtest/gtest.h>

#include "EngineInspector.h"
#include "EngineTestHelpers.h"
#include "engine/GrainCloud.h"
#include "engine/VectorMath.h"

#include <climits>
#include <map>

using namespace EngineTest;

namespace
{
    constexpr int sr = 48000;

    // A grain cloud at 48 kHz, fresh from reset, with a fixed seed.
    void prepareGrains (GrainCloud& g, std::int64_t seed = 1)
    {
        g.prepare (sr);
        g.reset();
        g.setSeed (seed);
    }

    // Runs the cloud over the input in calls of up to 4096 samples; returns the left output.
    std::vector<float> grains (GrainCloud& g, const std::vector<float>& l, const std::vector<float>& r,
                               float amount, float pitch = 0.0f, float drift = 0.0f)
    {
        std::vector<float> outL = l, outR = r;
        g.setControls ({ amount, pitch, drift, inspect (g).isFrozen() });
        for (size_t pos = 0; pos < l.size(); pos += 4096)
        {
            const int n = (int) std::min<size_t> (4096, l.size() - pos);
            g.process (outL.data() + pos, outR.data() + pos, n);
        }
        return outL;
    }

    std::vector<float> silence (int n) { return std::vector<float> ((size_t) n, 0.0f); }

    // Starts one grain as the cloud would, clearing the pool (and the capture) first when it is
    // full. Returns the voice that started.
    GrainVoice spawnOne (GrainCloud& g, float amount, float pitch, float drift, float w)
    {
        if (inspect (g).activeVoices() == GrainCloud::numVoices)
            g.reset();
        const int index = EngineInspector::spawnGrain (g, amount, pitch, drift, w);
        EXPECT_GE (index, 0);
        return inspect (g).voice (std::max (0, index));
    }

    // The raw or the band-limited capture, in order.
    std::vector<float> captureOf (const GrainCloud& g, bool bandLimited)
    {
        std::vector<float> x ((size_t) inspect (g).getCaptureLength());
        for (int i = 0; i < inspect (g).getCaptureLength(); ++i)
            x[(size_t) i] = inspect (g).captured (bandLimited, i);
        return x;
    }

    float behindWritePosition (const GrainCloud& g, const GrainVoice& v, int writePos)
    {
        float d = (float) writePos - v.position;
        return d < 0.0f ? d + (float) inspect (g).getCaptureLength() : d;
    }
}

TEST (EngineGrains, AmountZeroPassesTheInputAndStartsNoGrain)
{
    GrainCloud g;
    prepareGrains (g);
    const auto l = noise (4096, 0.9f, 1), r = noise (4096, 0.9f, 2);
    auto outL = l, outR = r;
    g.setControls ({ 0.0f, 1.0f, 1.0f, false });
    g.process (outL.data(), outR.data(), 4096);
    EXPECT_EQ (inspect (g).activeVoices(), 0);
    EXPECT_EQ (outL, l);
    EXPECT_EQ (outR, r);
}

TEST (EngineGrains, GrainStartsFollowTheDensitySpacing)
{
    struct Case { float amount; int spacing; };
    for (const auto c : { Case { 0.01f, 719 }, Case { 0.5f, 287 }, Case { 1.0f, 179 } })
    {
        GrainCloud g;
        prepareGrains (g);

        // The first sample starts a grain, then one every `spacing` samples. Grains last at least
        // 40 ms (1920 samples), longer than the 2 spacings looked at here.
        grains (g, silence (1), silence (1), c.amount);
        EXPECT_EQ (inspect (g).activeVoices(), 1) << "amount " << c.amount;
        grains (g, silence (c.spacing - 1), silence (c.spacing - 1), c.amount);
        EXPECT_EQ (inspect (g).activeVoices(), 1) << "amount " << c.amount;
        grains (g, silence (1), silence (1), c.amount);
        EXPECT_EQ (inspect (g).activeVoices(), 2) << "amount " << c.amount;
        EXPECT_EQ (inspect (g).samplesToNextGrain(), c.spacing) << "amount " << c.amount;
        grains (g, silence (c.spacing), silence (c.spacing), c.amount);
        EXPECT_EQ (inspect (g).activeVoices(), 3) << "amount " << c.amount;
    }
}

TEST (EngineGrains, FullPoolDropsTheStartButReloadsTheCountdown)
{
    GrainCloud g;
    prepareGrains (g);
    grains (g, silence (1), silence (1), 1.0f);   // the first grain; the next is due in 179 samples
    while (inspect (g).activeVoices() < GrainCloud::numVoices)
        ASSERT_GE (EngineInspector::spawnGrain (g, 1.0f, 0.0f, 0.0f, 0.0f), 0);
    grains (g, silence (178), silence (178), 1.0f);
    ASSERT_EQ (inspect (g).samplesToNextGrain(), 1);
    GrainVoice before[GrainCloud::numVoices];
    for (int i = 0; i < GrainCloud::numVoices; ++i)
        before[i] = inspect (g).voice (i);

    grains (g, silence (1), silence (1), 1.0f);
    EXPECT_EQ (inspect (g).samplesToNextGrain(), 179);
    for (int i = 0; i < GrainCloud::numVoices; ++i)
    {
        EXPECT_TRUE (inspect (g).voice (i).active) << "voice " << i;
        EXPECT_EQ (inspect (g).voice (i).age, before[i].age + 1) << "voice " << i;
        EXPECT_EQ (inspect (g).voice (i).length, before[i].length) << "voice " << i;
        EXPECT_EQ (inspect (g).voice (i).rate, before[i].rate) << "voice " << i;
    }
}

TEST (EngineGrains, TranspositionFollowsPitchAndDrift)
{
    GrainCloud g;
    prepareGrains (g);
    const float fifth = powf (2.0f, 7.0f / 12.0f);
    std::map<float, int> counts;
    for (int i = 0; i < 3000; ++i)
    {
        const auto& v = spawnOne (g, 0.5f, 1.0f, 0.0f, 0.8f);
        ASSERT_TRUE (v.active);
        ASSERT_TRUE (v.rate == 2.0f || v.rate == fifth || v.rate == 0.5f) << v.rate;
        ASSERT_GE (v.length, 1920);
        ASSERT_LE (v.length, 9600);
        ASSERT_GE (v.position, 0.0f);
        ASSERT_LT (v.position, (float) inspect (g).getCaptureLength());
        ASSERT_NEAR (v.gainLeft * v.gainLeft + v.gainRight * v.gainRight, 1.0f, 1e-5f);
        ++counts[v.rate];
    }
    EXPECT_NEAR (counts[2.0f] / 3000.0, 0.45, 0.04);
    EXPECT_NEAR (counts[fifth] / 3000.0, 0.35, 0.04);
    EXPECT_NEAR (counts[0.5f] / 3000.0, 0.20, 0.04);

    // Pitch 0: never transposed; full drift detunes by at most 30 cents, on the LFO's side.
    for (const float w : { 1.0f, -1.0f })
    {
        for (int i = 0; i < 500; ++i)
        {
            const float cents = 1200.0f * std::log2 (spawnOne (g, 0.5f, 0.0f, 1.0f, w).rate);
            ASSERT_GE (cents * w, 15.0f - 1e-3f);
            ASSERT_LE (cents * w, 30.0f + 1e-3f);
        }
    }
}

TEST (EngineGrains, UpwardGrainsStartFarEnoughBackNeverToOvertakeTheWriter)
{
    GrainCloud g;
    prepareGrains (g);
    int octaves = 0;
    for (int round = 0; round < 13; ++round)
    {
        g.reset();
        grains (g, silence (50000), silence (50000), 0.0f);   // records, starts nothing
        const int writePos = inspect (g).getWritePosition();
        ASSERT_EQ (writePos, 50000);
        while (inspect (g).activeVoices() < GrainCloud::numVoices)
        {
            const auto& v = inspect (g).voice (EngineInspector::spawnGrain (g, 1.0f, 1.0f, 0.0f, 0.0f));
            if (v.rate != 2.0f)
                continue;
            ++octaves;
            const float behind = behindWritePosition (g, v, writePos);
            ASSERT_GE (behind, 1.06f * (float) v.length + 8.0f + 0.25f * (float) v.length - 0.5f);
            // Over its life the writer gains `length` samples and the grain 2 * length.
            ASSERT_GT (behind + (float) v.length - 2.0f * (float) v.length, 0.0f);
        }
    }
    EXPECT_GT (octaves, 100);
}

TEST (EngineGrains, UntransposedGrainMovesByExactlyItsRateWithoutDrift)
{
    GrainCloud g;
    prepareGrains (g);
    grains (g, silence (1), silence (1), 0.5f);
    const GrainVoice start = inspect (g).voice (0);
    ASSERT_TRUE (start.active);
    ASSERT_EQ (start.rate, 1.0f);
    grains (g, silence (200), silence (200), 0.5f);
    float expected = start.position + 200.0f;
    if (expected >= (float) inspect (g).getCaptureLength())
        expected -= (float) inspect (g).getCaptureLength();
    EXPECT_EQ (inspect (g).voice (0).position, expected);
    EXPECT_EQ (inspect (g).voice (0).age, 201);
}

TEST (EngineGrains, FreezeHoldsTheCaptureAndKeepsReplayingIt)
{
    // Two clouds hear the same second of audio; one of them then holds it through two seconds
    // of other input before letting go.
    GrainCloud g, plain;
    prepareGrains (g);
    prepareGrains (plain);
    const auto first = noise (48000, 0.5f, 11), firstR = noise (48000, 0.5f, 12);
    grains (g, first, firstR, 1.0f, 0.0f, 0.2f);
    grains (plain, first, firstR, 1.0f, 0.0f, 0.2f);

    g.setControls ({ 1.0f, 0.0f, 0.2f, true });
    EXPECT_TRUE (inspect (g).isFrozen());
    const int heldPos = inspect (g).getWritePosition();
    std::vector<float> held[2];
    for (int c = 0; c < 2; ++c)
        held[c] = captureOf (g, c == 1);

    // New, different input while frozen: nothing of it is recorded, yet the grains play on.
    const auto l = noise (96000, 0.9f, 13), r = noise (96000, 0.9f, 14);
    double energy = 0.0;
    std::vector<float> outL (4096), outR (4096);
    for (size_t pos = 0; pos < l.size(); pos += 4096)
    {
        const int n = (int) std::min<size_t> (4096, l.size() - pos);
        std::copy (l.begin() + (std::ptrdiff_t) pos, l.begin() + (std::ptrdiff_t) (pos + (size_t) n), outL.begin());
        std::copy (r.begin() + (std::ptrdiff_t) pos, r.begin() + (std::ptrdiff_t) (pos + (size_t) n), outR.begin());
        g.setControls ({ 1.0f, 0.0f, 0.2f, true });
        g.process (outL.data(), outR.data(), n);
        for (int i = 0; i < GrainCloud::numVoices; ++i)
        {
            const auto& v = inspect (g).voice (i);
            if (v.active && v.age < 64)   // freshly started: placed behind the held position
            {
                ASSERT_GE (behindWritePosition (g, v, heldPos) + (float) v.age * v.rate * 1.01f,
                           0.25f * (float) v.length - 1.0f);
            }
        }
        energy += rms (outL.data(), n);
    }
    EXPECT_EQ (inspect (g).getWritePosition(), heldPos);
    for (int c = 0; c < 2; ++c)
        ASSERT_TRUE (held[c] == captureOf (g, c == 1)) << "capture " << c;
    EXPECT_GT (inspect (g).activeVoices(), 8);
    EXPECT_GT (energy, 0.0);

    // Release: recording resumes where it stopped, the band-limiter from where it was held, just
    // as in the cloud that never froze, except that the first 8 ms crossfade from the held audio
    // they overwrite into the input, so that the two meet without a step.
    g.setControls ({ 1.0f, 0.0f, 0.2f, false });
    EXPECT_FALSE (inspect (g).isFrozen());
    const int fade = g.spliceLength();
    ASSERT_EQ (fade, 384);
    const auto next = noise (fade + 10, 0.5f, 15), nextR = noise (fade + 10, 0.5f, 16);
    grains (g, next, nextR, 1.0f, 0.0f, 0.2f);
    grains (plain, next, nextR, 1.0f, 0.0f, 0.2f);
    EXPECT_EQ (inspect (g).getWritePosition(), (heldPos + fade + 10) % inspect (g).getCaptureLength());
    for (int c = 0; c < 2; ++c)
    {
        const auto written = captureOf (g, c == 1);
        const auto recorded = captureOf (plain, c == 1);
        const auto at = (size_t) heldPos;
        const float heldFirst = held[c][at];
        EXPECT_NEAR (written[at], heldFirst, 1e-4f * std::abs (recorded[at] - heldFirst) + 1e-9f) << "capture " << c;
        for (int i = fade; i < fade + 10; ++i)
            ASSERT_EQ (written[at + (size_t) i], recorded[at + (size_t) i]) << "capture " << c << ", sample " << i;
    }
}

TEST (EngineGrains, FrozenChordLoopsWithoutClicks)
{
    // A steady chord (220 Hz + 330 Hz, -12 dBFS) through the whole engine with the grains to the
    // fore, frozen after three seconds; then, in all but the first case, released a second later
    // and frozen again after a gap. The chord has next to nothing above 4 kHz; a grain that reads
    // across a point where two stretches of held audio meet (the newest and the oldest, and after
    // a release also where recording resumed) clicks, and dozens do each second. Each half second
    // of three after freeze engages (again) must stay within 6 dB of the level before the first
    // freeze (a first freeze stays within 4.4 dB; a seam where recording resumed gave +47 dB at
    // a gap of 0.2 s, +20 dB at 0.5 s, +7.5 dB at 1 s).
    constexpr int block = 512;
    constexpr int freezeAt = 3 * sr;

    // Energy above 4 kHz (four one-pole high-passes) per half second, in dB.
    const auto highBandDb = [] (const std::vector<float>& x, int from, int count)
    {
        const double k = std::exp (-2.0 * pi * 4000.0 / sr);
        double state[4] {}, energy = 0.0;
        for (int i = from - sr / 10; i < from + count; ++i)   // 100 ms to settle first
        {
            double v = x[(size_t) i];
            for (auto& lowpass : state)
            {
                lowpass = (1.0 - k) * v + k * lowpass;
                v -= lowpass;
            }
            if (i >= from)
                energy += v * v;
        }
        return 10.0 * std::log10 (energy / count + 1e-30);
    };

    // Seconds between the release and freezing again; below 0: held from the first freeze on.
    for (const double gap : { -1.0, 0.1, 0.2, 0.5, 1.0, 1.5, 2.5 })
    {
        const int releaseAt = gap < 0.0 ? INT_MAX : freezeAt + sr;
        const int againAt = gap < 0.0 ? freezeAt : releaseAt + (int) (gap * sr);
        const int total = againAt + 3 * sr;
        const auto a = sine (220.0, sr, total, 0.125f), b = sine (330.0, sr, total, 0.125f);

        for (const int seed : { 1, 2, 3 })
        {
            CloudEngine e;
            e.prepare (sr, block);
            e.setSeed (seed);
            EngineParams p = neutralParams();
            p.amount = 0.8f;
            p.blur = 0.1f;
            p.wash = 0.1f;
            p.drift = 0.2f;

            std::vector<float> l ((size_t) total), r ((size_t) total);
            for (size_t i = 0; i < l.size(); ++i)
                l[i] = r[i] = a[i] + b[i];
            for (int pos = 0; pos < total; pos += block)
            {
                p.freeze = (pos >= freezeAt && pos < releaseAt) || pos >= againAt;
                e.setControls (p);
                e.process (l.data() + pos, r.data() + pos, std::min (block, total - pos));
            }

            const double before = highBandDb (l, freezeAt - sr / 2, sr / 2);
            for (int from = againAt; from < total; from += sr / 2)
            {
                EXPECT_LT (highBandDb (l, from, sr / 2), before + 6.0)
                    << "gap " << gap << " s, seed " << seed << ", " << (double) (from - againAt) / sr
                    << " s after freeze; before " << before << " dB";
                EXPECT_LT (highBandDb (r, from, sr / 2), before + 6.0) << "gap " << gap << " s, seed " << seed;
            }
        }
    }
}

TEST (EngineGrains, BandLimitedCaptureKeepsTheLowsAndDropsTheTop)
{
    // The band-limiter passes a low tone at unity and removes a tone at half the rate.
    struct Case { double freq; double gain; double tolerance; };
    for (const auto c : { Case { 100.0, 1.0, 0.01 }, Case { 2000.0, 1.0, 0.02 }, Case { sr / 2.0, 0.0, 1e-4 } })
    {
        GrainCloud g;
        prepareGrains (g);
        const auto in = c.freq == sr / 2.0 ? [] { std::vector<float> x (9600); for (size_t i = 0; i < x.size(); ++i) x[i] = (i % 2 == 0) ? 0.5f : -0.5f; return x; }()
                                           : sine (c.freq, sr, 9600, 0.5f);
        grains (g, in, in, 0.0f);
        const double raw = rms (captureOf (g, false).data() + 4800, 4800);
        const double band = rms (captureOf (g, true).data() + 4800, 4800);
        EXPECT_NEAR (band / raw, c.gain, c.tolerance) << c.freq << " Hz";
    }
}

TEST (EngineGrains, TransposedUpGrainsReadTheBandLimitedCapture)
{
    // A tone at 0.45 of the rate is in the raw capture and all but gone from the band-limited
    // one: a grain reading the raw capture plays it, one reading the band-limited capture next to
    // nothing. The amount stays at 0.0005, below the threshold for new grains, so that only the
    // one grain started here plays (its share of the output is then 0.0005 of its signal).
    const auto high = sine (0.45 * sr, sr, 96000, 0.5f);
    const float amount = 0.0005f;

    struct Case { float pitch; float rate; bool bandLimited; };
    for (const auto c : { Case { 0.0f, 1.0f, false }, Case { 1.0f, 0.5f, false },
                          Case { 1.0f, powf (2.0f, 7.0f / 12.0f), true }, Case { 1.0f, 2.0f, true } })
    {
        // Start grains until one has the rate looked at, each in a freshly filled capture.
        GrainCloud g;
        prepareGrains (g);
        int index = 0;
        do
        {
            g.reset();
            grains (g, high, high, amount);
            index = EngineInspector::spawnGrain (g, 1.0f, c.pitch, 0.0f, 0.0f);
        }
        while (inspect (g).voice (index).rate != c.rate);
        ASSERT_EQ (inspect (g).activeVoices(), 1);
        const int length = inspect (g).voice (index).length;

        // The grain's share of both outputs over its life.
        const std::vector<float> more (high.begin(), high.begin() + length);
        std::vector<float> outL = more, outR = more;
        g.setControls ({ amount, c.pitch, 0.0f, false });
        g.process (outL.data(), outR.data(), length);
        double energy = 0.0;
        for (int i = 0; i < length; ++i)
            for (const float out : { outL[(size_t) i], outR[(size_t) i] })
            {
                const double share = ((double) out - (double) more[(size_t) i] * (1.0 - amount)) / amount;
                energy += share * share;
            }
        // Read from the raw capture, the tone comes out at no less than 0.017 RMS (at worst, read
        // half-way between samples, the interpolation leaves cos (0.45 pi) of it); from the
        // band-limited one, below 0.001.
        const double grainRms = std::sqrt (energy / length);
        if (c.bandLimited)
            EXPECT_LT (grainRms, 0.003) << "rate " << c.rate;
        else
            EXPECT_GT (grainRms, 0.01) << "rate " << c.rate;
    }
}

TEST (EngineGrains, FourAndEightVoiceRenderingAgree)
{
    // Same seed, same input: the two builds may differ only by float rounding of the vector
    // sines and cosines (a few ulp), never in which grains play or where.
    auto render = [] (bool wide)
    {
        const bool saved = VectorMath::wide;
        VectorMath::wide = wide;
        CloudEngine e;
        e.prepare (48000.0, 512);
        e.setSeed (1234);
        EngineParams p = neutralParams();
        p.amount = 1.0f;
        p.pitch = 0.5f;
        p.drift = 1.0f;
        e.setControls (p);
        auto l = noise (48000, 0.5f, 21), r = noise (48000, 0.5f, 22);
        run (e, l, r);
        VectorMath::wide = saved;
        l.insert (l.end(), r.begin(), r.end());
        return l;
    };
    const auto narrow = render (false), wide = render (true);
    double worst = 0.0;
    for (size_t i = 0; i < narrow.size(); ++i)
        worst = std::max (worst, (double) std::abs (narrow[i] - wide[i]));
    EXPECT_LT (worst, 1e-5);
    RecordProperty ("worstTimes1e9", std::to_string (worst * 1e9));
}

TEST (EngineGrains, WindowIsTheHannWindowToFloatRounding)
{
    // From the shortest grain to the longest at 192 kHz, every age: within a few float steps of
    // 0.5 - 0.5 cos (2 pi age / length), silent at the start, full in the middle, symmetric.
    for (const int length : { 64, 65, 1001, 9600, 38400 })
    {
        double worst = 0.0;
        for (int age = 0; age < length; ++age)
        {
            const double exact = 0.5 - 0.5 * std::cos (6.283185307179586 * age / length);
            worst = std::max (worst, std::abs ((double) GrainCloud::window ((float) age, 1.0f / (float) length) - exact));
        }
        EXPECT_LT (worst, 4e-7) << "length " << length;
        EXPECT_LT (GrainCloud::window (0.0f, 1.0f / (float) length), 1e-7f);
        if (length % 2 == 0)
        {
            EXPECT_NEAR (GrainCloud::window ((float) (length / 2), 1.0f / (float) length), 1.0f, 2e-7f);
        }
    }
}
