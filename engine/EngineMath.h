#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// Small helpers shared by the engine's stages.
namespace EngineMath
{
    constexpr double twoPi = 6.283185307179586;

    // A host can hand us NaN or infinite samples. They must never reach a delay line or a
    // filter state, where they would stay for seconds (the capture) or for ever (the blur
    // feedback), so they count as silence wherever input enters the engine.
    inline float finiteOrZero (float x) noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, &x, sizeof bits);
        return (bits & 0x7f800000u) == 0x7f800000u ? 0.0f : x;
    }

    // Soft knee: unity up to `knee`, then a tanh curve of width `width` above it.
    inline float softKnee (float x, float knee, float width) noexcept
    {
        const float mag = std::fabs (x);
        if (! (mag > knee))
            return x;
        const float shaped = knee + width * tanhf ((mag - knee) / width);
        return x > 0.0f ? shaped : -shaped;
    }

    // Advances an LFO phase (wrapping at 1) over `count` samples and writes each sample's sine
    // argument, 2 pi phase in double, as float.
    inline void lfoArguments (double& phase, double inc, float* out, int count) noexcept
    {
        for (int i = 0; i < count; ++i)
        {
            phase += inc;
            if (phase >= 1.0)
                phase -= 1.0;
            out[i] = (float) (twoPi * phase);
        }
    }

    // One-pole coefficient 1 - exp(-K/sr), in single precision with the rate as float.
    inline float onePole (float k, double sampleRate) noexcept
    {
        return 1.0f - expf (-k / (float) sampleRate);
    }
}
