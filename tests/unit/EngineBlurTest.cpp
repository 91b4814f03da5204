#include <gtest/gtest.h>

#include "EngineInspector.h"
#include "EngineTestHelpers.h"
#include "engine/BlurNetwork.h"

#include <algorithm>

using namespace EngineTest;

namespace
{
    // The blur network alone over one call of the given input at 48 kHz, its smoother at `blur`
    // from the start (the first call after reset takes the control at once) and no drift sweep.
    std::vector<float> blurResponse (BlurNetwork& b, float blur, std::vector<float> left, std::vector<float> right,
                                     int channel)
    {
        b.prepare (48000.0);
        b.reset();
        b.setControls ({ blur, 0.0f });
        b.process (left.data(), right.data(), (int) left.size());
        return channel == 0 ? left : right;
    }
}

TEST (EngineBlur, BlurZeroLeavesTheSignalAndRunsOnlyTwoLines)
{
    BlurNetwork b;
    const auto l = noise (4800, 0.8f, 1), r = noise (4800, 0.8f, 2);
    EXPECT_EQ (blurResponse (b, 0.0f, l, r, 0), l);
    EXPECT_EQ (blurResponse (b, 0.0f, l, r, 1), r);
    EXPECT_EQ (inspect (b).writePosition (0), 4800);
    EXPECT_EQ (inspect (b).writePosition (1), 4800);
    // The lines still hear the input; those outside the count take it alone, unheard.
    EXPECT_NE (inspect (b).line (0)[100], 0.0f);
    for (int k = 2; k < BlurNetwork::numLines; ++k)
    {
        EXPECT_EQ (inspect (b).writePosition (k), 4800) << "line " << k;
        EXPECT_TRUE (std::equal (inspect (b).line (k), inspect (b).line (k) + 4800, (k % 2 == 0 ? l : r).begin())) << "line " << k;
    }
}

TEST (EngineBlur, LinesBackInTheCountHoldNothingFromBefore)
{
    // All six lines ring with noise; blur drops to 0 during a second of silence, then comes back.
    BlurNetwork b;
    b.prepare (48000.0);
    b.reset();
    auto l = noise (48000, 0.8f, 1), r = noise (48000, 0.8f, 2);
    b.setControls ({ 1.0f, 0.0f });
    b.process (l.data(), r.data(), 48000);
    std::vector<float> tailL (48000, 0.0f), tailR (48000, 0.0f);
    for (int pos = 0; pos < 48000; pos += 480)
    {
        b.setControls ({ 0.0f, 0.0f });
        b.process (tailL.data() + pos, tailR.data() + pos, 480);
    }
    ASSERT_GT (rms (tailL.data(), 4800), 0.01) << "the lines rang on into the silence";

    // Back to six lines: still silence, nothing of the noise comes back from the lines that rested.
    std::vector<float> silentL (48000, 0.0f), silentR (48000, 0.0f);
    for (int pos = 0; pos < 48000; pos += 480)
    {
        b.setControls ({ 1.0f, 0.0f });
        b.process (silentL.data() + pos, silentR.data() + pos, 480);
    }
    EXPECT_LT (rms (silentL.data(), 48000) + rms (silentR.data(), 48000), 1e-12);
}

TEST (EngineBlur, EchoesArriveAtTheLineDelaysOnTheirOwnSide)
{
    // Drift 0: the delays are exactly 30 + 12 k ms; even lines echo the left input on the left,
    // odd lines the right input on the right. Blur 1 runs all six, averaged per side.
    const int n = 4800;
    std::vector<float> impulse (n, 0.0f), silence (n, 0.0f);
    impulse[0] = 1.0f;

    BlurNetwork b;
    const auto left = blurResponse (b, 1.0f, impulse, silence, 0);
    for (int k : { 0, 2, 4 })
    {
        const int at = (30 + 12 * k) * 48;
        EXPECT_NEAR (left[(size_t) at], 1.0f / 3.0f, 1e-3f) << "line " << k;
    }
    EXPECT_FLOAT_EQ (left[0], 0.5f) << "blur 1 keeps half of the dry signal";
    for (int i = 1; i < 30 * 48 - 1; ++i)
        ASSERT_EQ (left[(size_t) i], 0.0f);
    EXPECT_EQ (blurResponse (b, 1.0f, impulse, silence, 1), silence) << "no line crosses sides";

    const auto right = blurResponse (b, 1.0f, silence, impulse, 1);
    EXPECT_NEAR (right[42 * 48], 1.0f / 3.0f, 1e-3f);
    EXPECT_NEAR (right[66 * 48], 1.0f / 3.0f, 1e-3f);
    // Line 5 is at weight 0.999 of the (1 + 1 + 0.999) total.
    EXPECT_NEAR (right[90 * 48], 0.999f / 2.999f, 1e-3f);
}

TEST (EngineBlur, FeedbackGrowsWithBlurAndTheTailStaysBounded)
{
    // Repeats of line 0 recirculate with feedback 0.3 + 0.6 blur (at most 0.85).
    const int n = 48000;
    std::vector<float> impulse (n, 0.0f), silence (n, 0.0f);
    impulse[0] = 1.0f;
    BlurNetwork b;
    double previous = 0.0;
    for (float blur : { 0.2f, 0.6f, 1.0f })
    {
        const auto out = blurResponse (b, blur, impulse, silence, 0);
        const double late = rms (out.data() + 24000, 24000);
        EXPECT_GT (late, previous) << "blur " << blur;
        EXPECT_LT (late, 0.05) << "blur " << blur;
        previous = late;
    }
}

TEST (EngineBlur, DriftSweepsTheEchoes)
{
    // With drift the line delays wander by up to 4 ms, so the first echo no longer lands on the
    // sample it does without.
    const int n = 4800, at = 30 * 48;
    std::vector<float> impulse (n, 0.0f), silence (n, 0.0f);
    impulse[0] = 1.0f;
    BlurNetwork b;
    b.prepare (48000.0);
    b.reset();
    auto l = impulse, r = silence;
    b.setControls ({ 1.0f, 1.0f });
    b.process (l.data(), r.data(), n);
    const auto still = blurResponse (b, 1.0f, impulse, silence, 0);
    EXPECT_NEAR (still[(size_t) at], 1.0f / 3.0f, 1e-3f);
    EXPECT_LT (std::abs (l[(size_t) at]), 0.2f);
    EXPECT_GT (rms (l.data() + at - 4 * 48, 8 * 48), 0.001) << "the echo still comes, around 30 ms";
}

TEST (EngineBlur, HowTheHostSplitsTheSignalLeavesNoTrace)
{
    // The lines work through blocks of samples whose reads come before the writes of the block
    // ahead; sample by sample there is nothing to reorder. At 300 Hz the delays (8 to 28 samples)
    // are shorter than two blocks and the lines wrap several times a call; 8 kHz has the
    // shortest delays of the supported rates. Blur moves in the second half.
    for (double rate : { 300.0, 8000.0, 48000.0 })
    {
        const int n = std::max (2400, (int) rate);
        const auto inL = noise (n, 0.8f, 3), inR = noise (n, 0.8f, 4);
        std::vector<float> outL[2] { inL, inL }, outR[2] { inR, inR };
        BlurNetwork nets[2];
        for (int v = 0; v < 2; ++v)
        {
            nets[v].prepare (rate);
            nets[v].reset();
            const int pieces[] = { 256, 37, 1, 500 };
            int piece = 0;
            for (int pos = 0; pos < n;)
            {
                nets[v].setControls ({ pos < n / 2 ? 1.0f : 0.3f, 1.0f });
                const int end = pos < n / 2 ? n / 2 : n;
                const int length = v == 0 ? 1 : std::min (pieces[piece++ % 4], end - pos);
                nets[v].process (outL[v].data() + pos, outR[v].data() + pos, length);
                pos += length;
            }
        }
        EXPECT_EQ (outL[0], outL[1]) << rate << " Hz";
        EXPECT_EQ (outR[0], outR[1]) << rate << " Hz";
        EXPECT_NE (outL[0], inL) << rate << " Hz";
        for (int k = 0; k < BlurNetwork::numLines; ++k)
        {
            const float* lines[2] { inspect (nets[0]).line (k), inspect (nets[1]).line (k) };
            const int length = inspect (nets[0]).getBlurLength();
            EXPECT_TRUE (std::equal (lines[0], lines[0] + length, lines[1])) << rate << " Hz, line " << k;
        }
    }
}
