#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// Small helpers shared by the engine's stages.
namespace EngineMath
{
    constexpr double twoPi = 6.283185307179586;

    // The largest magnitude the engine takes in: +60 dBFS, far beyond anything a real signal
    // reaches (+24 dBFS is 16).
    constexpr float inputLimit = 1000.0f;

    // A host can hand us NaN, infinite or absurdly large samples (1e30, FLT_MAX). In a delay line
    // or a filter state they would stay for seconds (the capture) or for ever (the blur
    // feedback), and a huge finite one would keep the output at full scale just as long. So
    // wherever input enters the engine, non-finite samples count as silence and finite ones are
    // held within inputLimit; every ordinary sample passes unchanged.
    inline float boundedInput (float x) noexcept
    {
        std::uint32_t bits, limitBits;
        std::memcpy (&bits, &x, sizeof bits);
        std::memcpy (&limitBits, &inputLimit, sizeof limitBits);
        if (__builtin_expect ((bits & 0x7fffffffu) <= limitBits, 1))   // magnitude bits order as magnitudes do
            return x;
        if ((bits & 0x7f800000u) == 0x7f800000u)
            return 0.0f;
        return (bits & 0x80000000u) != 0 ? -inputLimit : inputLimit;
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

    // lower <= x <= upper by comparisons alone, so a NaN passes through unchanged.
    constexpr float limit (float lower, float upper, float x) noexcept
    {
        return x < lower ? lower : (upper < x ? upper : x);
    }

    // The angular frequency 2 pi f of a cutoff, in single precision.
    constexpr float angular (float hz) noexcept { return 6.2831855f * hz; }

    // One-pole coefficient 1 - exp(-w/sr) for an angular cutoff w, in single precision with the
    // rate as float.
    inline float onePole (float w, double sampleRate) noexcept
    {
        return 1.0f - expf (-w / (float) sampleRate);
    }

    // The coefficient of a follower that covers 1 - 1/e of a step in `seconds`.
    inline float followCoef (double seconds, double sampleRate) noexcept
    {
        return 1.0f - expf (-1.0f / (float) (seconds * sampleRate));
    }

    inline int ceilToInt (double x) noexcept { return (int) std::ceil (x); }

    // What a ring of `size` samples holds `delay` samples (fractional, 0 <= delay < size) behind
    // `writePos`, read with linear interpolation: every swept or fractional delay of the engine
    // reads this way (the blur lines, the predelay, the shimmer's taps).
    inline float ringRead (const float* line, int size, int writePos, float delay) noexcept
    {
        float r = (float) writePos - delay;
        if (r < 0.0f)
            r += (float) size;
        const int ip = (int) r;
        const int i0 = ip < size ? ip : ip - size;
        const int i1 = i0 + 1 < size ? i0 + 1 : 0;
        const float s0 = line[i0];
        return s0 + (line[i1] - s0) * (r - (float) ip);
    }

    // Four or eight values side by side in the compiler's generic vector types: SSE2 (part of
    // every x86-64 processor) works four, AVX2 eight, in code built for it. Each lane rounds as
    // the scalar operation does; nothing is fused.
    typedef float Float4 __attribute__ ((vector_size (16)));
    typedef int Int4 __attribute__ ((vector_size (16)));
    typedef float Float8 __attribute__ ((vector_size (32)));
    typedef int Int8 __attribute__ ((vector_size (32)));

    template <int W> struct LaneTypes;
    template <> struct LaneTypes<4> { using Floats = Float4; using Ints = Int4; };
    template <> struct LaneTypes<8> { using Floats = Float8; using Ints = Int8; };

    // ringRead for four reads at once: lane k reads `delay[k]` behind `writePos[k]`.
    inline Float4 ringRead4 (const float* line, int size, Int4 writePos, Float4 delay) noexcept
    {
        Float4 r = __builtin_convertvector (writePos, Float4) - delay;
        r = r < 0.0f ? r + (float) size : r;
        const Int4 ip = __builtin_convertvector (r, Int4);
        const Int4 i0 = ip < size ? ip : ip - size;
        const Int4 i1 = i0 + 1 < size ? i0 + 1 : 0;
        const Float4 s0 { line[i0[0]], line[i0[1]], line[i0[2]], line[i0[3]] };
        const Float4 s1 { line[i1[0]], line[i1[1]], line[i1[2]], line[i1[3]] };
        return s0 + (s1 - s0) * (r - __builtin_convertvector (ip, Float4));
    }

    // Positions start, start + 1, ... in a ring of `size` (0 <= start < size).
    inline Int4 ringPositions4 (int start, int size) noexcept
    {
        const Int4 p = start + Int4 { 0, 1, 2, 3 };
        return p < size ? p : p - size;
    }

    inline Float4 load4 (const float* from) noexcept
    {
        Float4 v;
        std::memcpy (&v, from, sizeof v);
        return v;
    }

    inline void store4 (float* to, Float4 v) noexcept { std::memcpy (to, &v, sizeof v); }
}
