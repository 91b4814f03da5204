// The engine's own vector sine and cosine, the form that aarch64 and Windows builds run (x86-64
// with glibc takes the C library's vector functions instead), built and checked here against the
// C library's sinf and cosf over the arguments the engine gives them and beyond.

#include <gtest/gtest.h>

#include "engine/VectorMath.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
    // How many units in the last place of `expected` lie between the two values.
    double ulpsApart (float value, float expected)
    {
        const float magnitude = std::fabs (expected);
        const double ulp = (double) std::nextafter (magnitude, std::numeric_limits<float>::infinity()) - (double) magnitude;
        return std::fabs ((double) value - (double) expected) / ulp;
    }

    struct Worst
    {
        double ulps = 0.0;
        float at = 0.0f;
    };

    // The worst distance over `xs` of the vector function, four at a time, from the library's.
    Worst worstOver (const std::vector<float>& xs, EngineMath::Float4 (*vector) (EngineMath::Float4), float (*library) (float))
    {
        Worst worst;
        for (size_t i = 0; i + 4 <= xs.size(); i += 4)
        {
            const EngineMath::Float4 x { xs[i], xs[i + 1], xs[i + 2], xs[i + 3] };
            const EngineMath::Float4 y = vector (x);
            for (int lane = 0; lane < 4; ++lane)
            {
                const double d = ulpsApart (y[lane], library (x[lane]));
                if (d > worst.ulps)
                    worst = { d, x[lane] };
            }
        }
        return worst;
    }

    // Evenly over from ... to, and every float within a thousand steps of each multiple of pi/2
    // there (where the sine or the cosine passes through zero and the reduction matters most).
    std::vector<float> argumentsIn (double from, double to)
    {
        constexpr int steps = 1 << 18;
        std::vector<float> xs;
        for (int i = 0; i <= steps; ++i)
            xs.push_back ((float) (from + (to - from) * i / steps));
        const double halfPi = 1.5707963267948966;
        for (double k = std::ceil (from / halfPi); k * halfPi <= to; ++k)
        {
            float x = (float) (k * halfPi);
            for (int n = 0; n < 1000; ++n)
                x = std::nextafter (x, -std::numeric_limits<float>::infinity());
            for (int n = 0; n < 2000; ++n, x = std::nextafter (x, std::numeric_limits<float>::infinity()))
                if (x >= from && x <= to)
                    xs.push_back (x);
        }
        while (xs.size() % 4 != 0)
            xs.push_back ((float) from);
        return xs;
    }

    float librarySine (float x) { return sinf (x); }
    float libraryCosine (float x) { return cosf (x); }
}

TEST (EngineVectorMath, PortableSinesStayWithinAFewUlpOfTheLibrary)
{
    constexpr double pi = 3.141592653589793;
    struct Range
    {
        const char* what;
        double from, to;
        double allowedUlps;
    };
    // Within an ulp over what the engine gives; the reduction's last part loses a little more
    // towards the end of its range.
    const Range ranges[] = {
        { "grain pans", 0.0, pi / 2.0, 1.0 },
        { "crossfades", 0.0, pi, 1.0 },
        { "LFO phases", 0.0, 2.0 * pi, 1.0 },
        { "blur sweeps", 0.0, 12.5, 1.0 },
        { "negative arguments", -12.5, 0.0, 1.0 },
        { "near zero", -1.0e-3, 1.0e-3, 1.0 },
        { "up to the reduction's range", 12.5, VectorMath::portableRange, 2.0 },
        { "down to the reduction's range", -VectorMath::portableRange, -12.5, 2.0 },
    };
    double overall = 0.0;
    for (const auto& range : ranges)
    {
        const auto xs = argumentsIn (range.from, range.to);
        const Worst sine = worstOver (xs, VectorMath::portableSin4, librarySine);
        const Worst cosine = worstOver (xs, VectorMath::portableCos4, libraryCosine);
        EXPECT_LE (sine.ulps, range.allowedUlps) << range.what << ": sine at " << sine.at;
        EXPECT_LE (cosine.ulps, range.allowedUlps) << range.what << ": cosine at " << cosine.at;
        overall = std::max ({ overall, sine.ulps, cosine.ulps });
    }
    RecordProperty ("worstUlps", std::to_string (overall));
}

TEST (EngineVectorMath, PortableSinesBeyondTheirRangeAreTheLibrarys)
{
    // Lanes beyond the reduction's range, or not finite, are the C library's own; the other lanes
    // of the same vector keep the vector form.
    const float inf = std::numeric_limits<float>::infinity();
    const float beyond[] = { 8192.5f, -1.0e5f, 3.0e7f, 1.0e30f, -std::numeric_limits<float>::max(), inf, -inf };
    for (const float x : beyond)
    {
        const EngineMath::Float4 in { 1.0f, x, 2.0f, -x };
        const auto s = VectorMath::portableSin4 (in), c = VectorMath::portableCos4 (in);
        for (int lane : { 1, 3 })
        {
            const float expectedSine = sinf (in[lane]), expectedCosine = cosf (in[lane]);
            if (std::isnan (expectedSine))
                EXPECT_TRUE (std::isnan (s[lane]) && std::isnan (c[lane])) << in[lane];
            else
                EXPECT_TRUE (s[lane] == expectedSine && c[lane] == expectedCosine) << in[lane];
        }
        EXPECT_EQ (s[0], VectorMath::portableSin4 (EngineMath::Float4 {} + 1.0f)[0]);
        EXPECT_EQ (c[2], VectorMath::portableCos4 (EngineMath::Float4 {} + 2.0f)[0]);
    }
    const EngineMath::Float4 nan = EngineMath::Float4 {} + std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE (std::isnan (VectorMath::portableSin4 (nan)[0]) && std::isnan (VectorMath::portableCos4 (nan)[0]));
}

TEST (EngineVectorMath, PortableSinesAreExactAtTheEndsOfFadesAndSweeps)
{
    // A crossfade or a pan ends exactly at 0 and 1, as the C library gives them: at 0, pi/2, pi
    // and 2 pi both functions come out as the library's, not an ulp off.
    constexpr float halfPi = 1.57079637f, pi = 3.14159274f;
    const EngineMath::Float4 x { 0.0f, halfPi, pi, 2.0f * pi };
    const auto s = VectorMath::portableSin4 (x), c = VectorMath::portableCos4 (x);
    for (int lane = 0; lane < 4; ++lane)
    {
        EXPECT_EQ (s[lane], sinf (x[lane])) << x[lane];
        EXPECT_EQ (c[lane], cosf (x[lane])) << x[lane];
    }
    EXPECT_EQ (c[0], 1.0f);
    EXPECT_EQ (s[1], 1.0f);
    EXPECT_EQ (c[2], -1.0f);
}
