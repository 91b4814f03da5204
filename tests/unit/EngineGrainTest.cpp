#include <gtest/gtest.h>

#include "EngineTestHelpers.h"
#include "engine/VectorMath.h"

#include <map>

using namespace EngineTest;

namespace
{
    // A prepared engine whose grain-stage smoothers sit at the given controls.
    void prepareGrains (CloudEngine& e, float amount, float pitch, float drift)
    {
        e.prepare (48000.0, 4096);
        e.params = neutralParams();
        e.params.amount = amount;
        e.params.pitch = pitch;
        e.params.drift = drift;
        e.amountSmoothed = amount;
        e.driftSmoothed = drift;
    }

    int activeVoices (const CloudEngine& e)
    {
        int n = 0;
        for (const auto& v : e.voices)
            n += v.active ? 1 : 0;
        return n;
    }

    void grains (CloudEngine& e, const std::vector<float>& l, const std::vector<float>& r)
    {
        for (size_t pos = 0; pos < l.size(); pos += 4096)
            e.processGrains (l.data() + pos, r.data() + pos, (int) std::min<size_t> (4096, l.size() - pos));
    }

    float behindWritePosition (const CloudEngine& e, const GrainVoice& v, int writePos)
    {
        float d = (float) writePos - v.position;
        return d < 0.0f ? d + (float) e.captureLength : d;
    }
}

TEST (EngineGrains, AmountZeroPassesTheInputAndStartsNoGrain)
{
    CloudEngine e;
    prepareGrains (e, 0.0f, 1.0f, 1.0f);
    const auto l = noise (4096, 0.9f, 1), r = noise (4096, 0.9f, 2);
    e.processGrains (l.data(), r.data(), 4096);
    EXPECT_EQ (activeVoices (e), 0);
    for (int i = 0; i < 4096; ++i)
    {
        ASSERT_EQ (e.work.getSample (0, i), l[(size_t) i]);
        ASSERT_EQ (e.work.getSample (1, i), r[(size_t) i]);
    }
}

TEST (EngineGrains, GrainStartsFollowTheDensitySpacing)
{
    struct Case { float amount; int spacing; };
    for (const auto c : { Case { 0.01f, 719 }, Case { 0.5f, 287 }, Case { 1.0f, 179 } })
    {
        CloudEngine e;
        prepareGrains (e, c.amount, 0.0f, 0.0f);

        // The first sample starts a grain, then one every `spacing` samples. Grains last at least
        // 40 ms (1920 samples), longer than the 2 spacings looked at here.
        const std::vector<float> silence ((size_t) c.spacing, 0.0f);
        e.processGrains (silence.data(), silence.data(), 1);
        EXPECT_EQ (activeVoices (e), 1) << "amount " << c.amount;
        e.processGrains (silence.data(), silence.data(), c.spacing - 1);
        EXPECT_EQ (activeVoices (e), 1) << "amount " << c.amount;
        e.processGrains (silence.data(), silence.data(), 1);
        EXPECT_EQ (activeVoices (e), 2) << "amount " << c.amount;
        EXPECT_EQ (e.spawnCountdown, c.spacing) << "amount " << c.amount;
        e.processGrains (silence.data(), silence.data(), c.spacing);
        EXPECT_EQ (activeVoices (e), 3) << "amount " << c.amount;
    }
}

TEST (EngineGrains, FullPoolDropsTheStartButReloadsTheCountdown)
{
    CloudEngine e;
    prepareGrains (e, 1.0f, 0.0f, 0.0f);
    for (int i = 0; i < CloudEngine::numVoices; ++i)
    {
        e.voices[i].active = true;
        e.voices[i].length = 10000;
        e.voices[i].age = i;
        e.voices[i].position = 100.0f + (float) i;
    }
    const float zero[1] = { 0.0f };
    e.spawnCountdown = 1;
    e.processGrains (zero, zero, 1);
    EXPECT_EQ (e.spawnCountdown, 179);
    for (int i = 0; i < CloudEngine::numVoices; ++i)
    {
        EXPECT_EQ (e.voices[i].age, i + 1);
        EXPECT_EQ (e.voices[i].length, 10000);
        EXPECT_FLOAT_EQ (e.voices[i].position, 101.0f + (float) i);
    }
}

TEST (EngineGrains, TranspositionFollowsPitchAndDrift)
{
    CloudEngine e;
    prepareGrains (e, 0.5f, 1.0f, 0.0f);
    const float fifth = powf (2.0f, 7.0f / 12.0f);
    std::map<float, int> counts;
    for (int i = 0; i < 3000; ++i)
    {
        e.voices[0].active = false;
        e.spawnGrain (0.5f, 1.0f, 0.0f, 0.8f);
        const auto& v = e.voices[0];
        ASSERT_TRUE (v.active);
        ASSERT_TRUE (v.rate == 2.0f || v.rate == fifth || v.rate == 0.5f) << v.rate;
        ASSERT_GE (v.length, 1920);
        ASSERT_LE (v.length, 9600);
        ASSERT_GE (v.position, 0.0f);
        ASSERT_LT (v.position, (float) e.captureLength);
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
            e.voices[0].active = false;
            e.spawnGrain (0.5f, 0.0f, 1.0f, w);
            const float cents = 1200.0f * std::log2 (e.voices[0].rate);
            ASSERT_GE (cents * w, 15.0f - 1e-3f);
            ASSERT_LE (cents * w, 30.0f + 1e-3f);
        }
    }
}

TEST (EngineGrains, UpwardGrainsStartFarEnoughBackNeverToOvertakeTheWriter)
{
    CloudEngine e;
    prepareGrains (e, 1.0f, 1.0f, 0.0f);
    e.captureWritePos = 50000;
    int octaves = 0;
    for (int i = 0; i < 400; ++i)
    {
        e.voices[0].active = false;
        e.spawnGrain (1.0f, 1.0f, 0.0f, 0.0f);
        const auto& v = e.voices[0];
        if (v.rate != 2.0f)
            continue;
        ++octaves;
        const float behind = behindWritePosition (e, v, e.captureWritePos);
        ASSERT_GE (behind, 1.06f * (float) v.length + 8.0f + 0.25f * (float) v.length - 0.5f);
        // Over its life the writer gains `length` samples and the grain 2 * length.
        ASSERT_GT (behind + (float) v.length - 2.0f * (float) v.length, 0.0f);
    }
    EXPECT_GT (octaves, 100);
}

TEST (EngineGrains, UntransposedGrainMovesByExactlyItsRateWithoutDrift)
{
    CloudEngine e;
    prepareGrains (e, 0.5f, 0.0f, 0.0f);
    const std::vector<float> silence (1000, 0.0f);
    e.processGrains (silence.data(), silence.data(), 1);
    const GrainVoice start = e.voices[0];
    ASSERT_TRUE (start.active);
    ASSERT_EQ (start.rate, 1.0f);
    e.processGrains (silence.data(), silence.data(), 200);
    float expected = start.position + 200.0f;
    if (expected >= (float) e.captureLength)
        expected -= (float) e.captureLength;
    EXPECT_EQ (e.voices[0].position, expected);
    EXPECT_EQ (e.voices[0].age, 201);
}

TEST (EngineGrains, FreezeHoldsTheCaptureAndKeepsReplayingIt)
{
    CloudEngine e;
    prepareGrains (e, 1.0f, 0.0f, 0.2f);
    grains (e, noise (48000, 0.5f, 11), noise (48000, 0.5f, 12));

    e.params.freeze = true;
    e.latchFreeze();
    const int heldPos = e.captureWritePos;
    EXPECT_EQ (e.frozenWritePos, heldPos);
    const juce::AudioBuffer<float> raw (e.captureRaw), band (e.captureBandLimited);
    float state[4];
    std::copy (std::begin (e.lowpassState), std::end (e.lowpassState), state);

    // New, different input while frozen: nothing of it is recorded, yet the grains play on.
    const auto l = noise (96000, 0.9f, 13), r = noise (96000, 0.9f, 14);
    double energy = 0.0;
    for (size_t pos = 0; pos < l.size(); pos += 4096)
    {
        const int n = (int) std::min<size_t> (4096, l.size() - pos);
        e.latchFreeze();
        e.processGrains (l.data() + pos, r.data() + pos, n);
        for (const auto& v : e.voices)
        {
            if (v.active && v.age < 64)   // freshly started: placed behind the held position
            {
                ASSERT_GE (behindWritePosition (e, v, heldPos) + (float) v.age * v.rate * 1.01f,
                           0.25f * (float) v.length - 1.0f);
            }
        }
        energy += rms (e.work.getReadPointer (0), n);
    }
    EXPECT_EQ (e.captureWritePos, heldPos);
    EXPECT_TRUE (std::equal (std::begin (state), std::end (state), std::begin (e.lowpassState)));
    for (int ch = 0; ch < 2; ++ch)
    {
        ASSERT_EQ (0, std::memcmp (raw.getReadPointer (ch), e.captureRaw.getReadPointer (ch), sizeof (float) * 96008));
        ASSERT_EQ (0, std::memcmp (band.getReadPointer (ch), e.captureBandLimited.getReadPointer (ch), sizeof (float) * 96008));
    }
    EXPECT_GT (activeVoices (e), 8);
    EXPECT_GT (energy, 0.0);

    // Release: recording resumes.
    e.params.freeze = false;
    e.latchFreeze();
    e.processGrains (l.data(), r.data(), 10);
    EXPECT_EQ (e.captureWritePos, (heldPos + 10) % e.captureLength);
    EXPECT_EQ (e.captureRaw.getSample (0, heldPos), l[0]);
}

TEST (EngineGrains, FrozenChordLoopsWithoutClicks)
{
    // A steady chord (220 Hz + 330 Hz, -12 dBFS) through the whole engine with the grains to the
    // fore, frozen after three seconds. The chord has next to nothing above 4 kHz; a grain that
    // reads across the point where the newest held audio meets the oldest clicks, and dozens do
    // each second. Each half second after freeze engages must stay near the level before.
    constexpr int sr = 48000, block = 512;
    constexpr int freezeAt = 3 * sr, total = 6 * sr;
    const auto a = sine (220.0, sr, total, 0.125f), b = sine (330.0, sr, total, 0.125f);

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

    for (const int seed : { 1, 2, 3 })
    {
        CloudEngine e;
        e.prepare (sr, block);
        e.rng.setSeed (seed);
        e.params = neutralParams();
        e.params.amount = 0.8f;
        e.params.blur = 0.1f;
        e.params.wash = 0.1f;
        e.params.drift = 0.2f;

        std::vector<float> l (total), r (total);
        for (int i = 0; i < total; ++i)
            l[(size_t) i] = r[(size_t) i] = a[(size_t) i] + b[(size_t) i];
        for (int pos = 0; pos < total; pos += block)
        {
            e.params.freeze = pos >= freezeAt;
            e.process (l.data() + pos, r.data() + pos, std::min (block, total - pos));
        }

        const double before = highBandDb (l, freezeAt - sr / 2, sr / 2);
        for (int from = freezeAt; from < total; from += sr / 2)
        {
            EXPECT_LT (highBandDb (l, from, sr / 2), before + 15.0)
                << "seed " << seed << ", " << (double) (from - freezeAt) / sr << " s after freeze; before " << before << " dB";
            EXPECT_LT (highBandDb (r, from, sr / 2), before + 15.0) << "seed " << seed;
        }
    }
}

TEST (EngineGrains, TransposedUpGrainsReadTheBandLimitedCapture)
{
    // Mark the two captures apart (raw 1, band-limited 0.25) and play one mid-life grain.
    struct Case { float rate; float source; };
    for (const auto c : { Case { 0.5f, 1.0f }, Case { 1.0f, 1.0f }, Case { 1.05f, 1.0f },
                          Case { 1.06f, 0.25f }, Case { 2.0f, 0.25f } })
    {
        CloudEngine e;
        prepareGrains (e, 1.0f, 0.0f, 0.0f);
        for (int ch = 0; ch < 2; ++ch)
        {
            juce::FloatVectorOperations::fill (e.captureRaw.getWritePointer (ch), 1.0f, e.captureLength);
            juce::FloatVectorOperations::fill (e.captureBandLimited.getWritePointer (ch), 0.25f, e.captureLength);
        }
        e.spawnCountdown = 1000;
        auto& v = e.voices[0];
        v = GrainVoice {};
        v.active = true;
        v.position = 1000.0f;
        v.rate = c.rate;
        v.length = 100;
        v.age = 50;   // window 1
        v.gainLeft = 1.0f;
        v.gainRight = 0.0f;
        const float zero[1] = { 0.0f };
        e.processGrains (zero, zero, 1);
        EXPECT_NEAR (e.work.getSample (0, 0), 0.25f * c.source, 1e-6f) << "rate " << c.rate;   // g = 1/4 at N = 32
        EXPECT_EQ (e.work.getSample (1, 0), 0.0f);
        EXPECT_FLOAT_EQ (v.position, 1000.0f + c.rate);
    }
}

TEST (EngineGrains, FourAndEightVoiceRenderingAgree)
{
    // Same seed, same input: the two renderers may differ only by float rounding of the
    // vector cosine (a few ulp), never in which grains play or where.
    auto render = [] (bool wide)
    {
        const bool saved = VectorMath::wide;
        VectorMath::wide = wide;
        CloudEngine e;
        e.prepare (48000.0, 512);
        e.rng.setSeed (1234);
        e.params = neutralParams();
        e.params.amount = 1.0f;
        e.params.pitch = 0.5f;
        e.params.drift = 1.0f;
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
