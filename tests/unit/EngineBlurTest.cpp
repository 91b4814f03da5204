#include <gtest/gtest.h>

#include "EngineTestHelpers.h"

using namespace EngineTest;

namespace
{
    // Runs the blur stage alone over an input held in `work`, with its smoothers at their targets.
    std::vector<float> blurResponse (CloudEngine& e, float blur, const std::vector<float>& inL,
                                     const std::vector<float>& inR, int channel)
    {
        e = CloudEngine();
        e.prepare (48000.0, (int) inL.size());
        e.params = neutralParams();
        e.params.blur = blur;
        e.blurSmoothed = blur;
        e.driftSmoothed = 0.0f;
        std::copy (inL.begin(), inL.end(), e.work.getWritePointer (0));
        std::copy (inR.begin(), inR.end(), e.work.getWritePointer (1));
        e.processBlur ((int) inL.size());
        const float* out = e.work.getReadPointer (channel);
        return { out, out + inL.size() };
    }
}

TEST (EngineBlur, BlurZeroLeavesTheSignalAndRunsOnlyTwoLines)
{
    CloudEngine e;
    const auto l = noise (4800, 0.8f, 1), r = noise (4800, 0.8f, 2);
    EXPECT_EQ (blurResponse (e, 0.0f, l, r, 0), l);
    EXPECT_EQ (blurResponse (e, 0.0f, l, r, 1), r);
    EXPECT_EQ (e.blurWritePos[0], 4800);
    EXPECT_EQ (e.blurWritePos[1], 4800);
    for (int k = 2; k < 6; ++k)
        EXPECT_EQ (e.blurWritePos[k], 0) << "line " << k << " is outside the count";
    // The lines still hear the input.
    EXPECT_NE (e.blurLines.getSample (0, 100), 0.0f);
}

TEST (EngineBlur, EchoesArriveAtTheLineDelaysOnTheirOwnSide)
{
    // Drift 0: the delays are exactly 30 + 12 k ms; even lines echo the left input on the left,
    // odd lines the right input on the right. Blur 1 runs all six, averaged per side.
    const int n = 4800;
    std::vector<float> impulse (n, 0.0f), silence (n, 0.0f);
    impulse[0] = 1.0f;

    CloudEngine e;
    const auto left = blurResponse (e, 1.0f, impulse, silence, 0);
    for (int k : { 0, 2, 4 })
    {
        const int at = (30 + 12 * k) * 48;
        EXPECT_NEAR (left[(size_t) at], 1.0f / 3.0f, 1e-3f) << "line " << k;
    }
    EXPECT_FLOAT_EQ (left[0], 0.5f) << "blur 1 keeps half of the dry signal";
    for (int i = 1; i < 30 * 48 - 1; ++i)
        ASSERT_EQ (left[(size_t) i], 0.0f);
    EXPECT_EQ (blurResponse (e, 1.0f, impulse, silence, 1), silence) << "no line crosses sides";

    const auto right = blurResponse (e, 1.0f, silence, impulse, 1);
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
    CloudEngine e;
    double previous = 0.0;
    for (float blur : { 0.2f, 0.6f, 1.0f })
    {
        const auto out = blurResponse (e, blur, impulse, silence, 0);
        const double late = rms (out.data() + 24000, 24000);
        EXPECT_GT (late, previous) << "blur " << blur;
        EXPECT_LT (late, 0.05) << "blur " << blur;
        previous = late;
    }
}
