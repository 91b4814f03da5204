#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// Small helpers shared by the engine's stages.
namespace EngineMath
{
    constexpr double pi = 3.141592653589793;
    constexpr double twoPi = 2.0 * pi;

    // The same in single precision, each the float nearest its value (scaling by two is exact).
    constexpr float piFloat = (float) pi;
    constexpr float halfPiFloat = (float) (0.5 * pi);
    constexpr float twoPiFloat = (float) twoPi;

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
    constexpr float angular (float hz) noexcept { return twoPiFloat * hz; }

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

    // Four or eight values side by side in the compiler's generic vector types: four are SSE2 on
    // x86-64 and Advanced SIMD on aarch64 (each part of every such processor), eight are AVX2 in
    // code built for it. Each lane rounds as the scalar operation does; nothing is fused but
    // where mulAdd says so (the engine is built with contraction off, which aarch64 compilers
    // would otherwise do).
    typedef float Float4 __attribute__ ((vector_size (16)));
    typedef int Int4 __attribute__ ((vector_size (16)));
    typedef float Float8 __attribute__ ((vector_size (32)));
    typedef int Int8 __attribute__ ((vector_size (32)));

    template <int W> struct LaneTypes;
    template <> struct LaneTypes<4> { using Floats = Float4; using Ints = Int4; };
    template <> struct LaneTypes<8> { using Floats = Float8; using Ints = Int8; };

    // Whether the code that works W lanes at a time fuses a product and a sum into one multiply-add
    // (rounded once) where it writes mulAdd: the eight-lane code does, built for processors with
    // AVX2 and FMA; the four-lane code (SSE2 has no such instruction, and aarch64's four lanes
    // round as x86-64's) does not.
    template <int W> constexpr bool fusedIn = W == 8;

    // a * b + c into `out`, for floats and the engine's vectors: fused (one rounding) or as a
    // product and a sum (two). Lane by lane through the compiler's fused builtin, which code built
    // for FMA makes one vector instruction of; the reference evaluation of the engine takes the
    // same form by the same switch.
    template <bool fused, typename V>
    __attribute__ ((always_inline)) inline void mulAdd (const V& a, const V& b, const V& c, V& out) noexcept
    {
        if constexpr (! fused)
            out = a * b + c;
        else if constexpr (sizeof (V) == sizeof (float))
            out = __builtin_fmaf (a, b, c);
        else
            for (int k = 0; k < (int) (sizeof (V) / sizeof (float)); ++k)
                out[k] = __builtin_fmaf (a[k], b[k], c[k]);
    }

    template <bool fused>
    __attribute__ ((always_inline)) inline float mulAdd (float a, float b, float c) noexcept
    {
        float out;
        mulAdd<fused> (a, b, c, out);
        return out;
    }

    // Lane-generic helpers for code built for four or for eight lanes. Vectors go in and out by
    // reference: a vector of eight passed by value would be passed differently by code built
    // without AVX. They are always inlined, so that they take the processor the caller is built
    // for.
    template <typename V>
    __attribute__ ((always_inline)) inline void load (V& v, const float* from) noexcept { std::memcpy (&v, from, sizeof v); }

    template <typename V>
    __attribute__ ((always_inline)) inline void store (float* to, const V& v) noexcept { std::memcpy (to, &v, sizeof v); }

    // line[index[k]] in lane k.
    template <int W>
    __attribute__ ((always_inline)) inline void gather (const float* line, const typename LaneTypes<W>::Ints& index,
                                                         typename LaneTypes<W>::Floats& out) noexcept
    {
        if constexpr (W == 4)
            out = Float4 { line[index[0]], line[index[1]], line[index[2]], line[index[3]] };
        else
            out = Float8 { line[index[0]], line[index[1]], line[index[2]], line[index[3]],
                           line[index[4]], line[index[5]], line[index[6]], line[index[7]] };
    }

    // Positions start, start + 1, ... in a ring of `size` (0 <= start < size).
    template <int W>
    __attribute__ ((always_inline)) inline void ringPositions (int start, int size, typename LaneTypes<W>::Ints& out) noexcept
    {
        if constexpr (W == 4)
            out = start + Int4 { 0, 1, 2, 3 };
        else
            out = start + Int8 { 0, 1, 2, 3, 4, 5, 6, 7 };
        out = out < size ? out : out - size;
    }

    // Where W reads at once fall, as the scalar ringRead finds it: lane k reads `delay[k]` behind
    // `writePos[k]`, at r (in the ring), between sample i0 and the next; ip is r's whole part.
    template <int W>
    __attribute__ ((always_inline)) inline void ringPoint (int size, const typename LaneTypes<W>::Ints& writePos,
                                                            const typename LaneTypes<W>::Floats& delay,
                                                            typename LaneTypes<W>::Floats& r, typename LaneTypes<W>::Ints& ip,
                                                            typename LaneTypes<W>::Ints& i0) noexcept
    {
        using Floats = typename LaneTypes<W>::Floats;
        using Ints = typename LaneTypes<W>::Ints;
        r = __builtin_convertvector (writePos, Floats) - delay;
        r = r < 0.0f ? r + (float) size : r;
        ip = __builtin_convertvector (r, Ints);
        i0 = ip < size ? ip : ip - size;
    }

    // ringRead for W reads at once: lane k reads `delay[k]` behind `writePos[k]`.
    template <int W>
    __attribute__ ((always_inline)) inline void ringRead (const float* line, int size, const typename LaneTypes<W>::Ints& writePos,
                                                           const typename LaneTypes<W>::Floats& delay,
                                                           typename LaneTypes<W>::Floats& out) noexcept
    {
        using Floats = typename LaneTypes<W>::Floats;
        using Ints = typename LaneTypes<W>::Ints;
        Floats r;
        Ints ip, i0;
        ringPoint<W> (size, writePos, delay, r, ip, i0);
        const Ints i1 = i0 + 1 < size ? i0 + 1 : 0;
        Floats s0, s1;
        gather<W> (line, i0, s0);
        gather<W> (line, i1, s1);
        out = s0 + (s1 - s0) * (r - __builtin_convertvector (ip, Floats));
    }

    // The lanes of v or'ed together (zero where every lane is).
    template <typename Ints>
    __attribute__ ((always_inline)) inline int orOfLanes (const Ints& v) noexcept
    {
        Ints d = v;
        if constexpr (sizeof (Ints) == 32)
        {
            d = d | __builtin_shufflevector (d, d, 4, 5, 6, 7, 0, 1, 2, 3);
            d = d | __builtin_shufflevector (d, d, 2, 3, 0, 1, 6, 7, 4, 5);
            d = d | __builtin_shufflevector (d, d, 1, 0, 3, 2, 5, 4, 7, 6);
        }
        else
        {
            d = d | __builtin_shufflevector (d, d, 2, 3, 0, 1);
            d = d | __builtin_shufflevector (d, d, 1, 0, 3, 2);
        }
        return d[0];
    }

    // ringRead<W> for reads whose lanes' points mostly lie `spacing` (1 or 2) samples apart (a tap
    // at a settled delay, or one moving at twice the write speed): there they are taken from two
    // loads of neighbouring samples, elsewhere (rounding or the line's end parts them) point by
    // point. The same floats either way.
    template <int W, int spacing>
    __attribute__ ((always_inline)) inline void ringReadSpaced (const float* line, int size, const typename LaneTypes<W>::Ints& writePos,
                                                                 const typename LaneTypes<W>::Floats& delay,
                                                                 typename LaneTypes<W>::Floats& out) noexcept
    {
        using Floats = typename LaneTypes<W>::Floats;
        using Ints = typename LaneTypes<W>::Ints;
        Floats r;
        Ints ip, i0;
        ringPoint<W> (size, writePos, delay, r, ip, i0);
        Ints spaced;
        ringPositions<W> (0, size, spaced);
        spaced = i0[0] + spacing * spaced;
        if (orOfLanes (i0 ^ spaced) != 0 || i0[0] + spacing * (W - 1) + 1 >= size)   // up to the last lane's second point
        {
            ringRead<W> (line, size, writePos, delay, out);
            return;
        }
        Floats low, high, s0, s1;
        load (low, line + i0[0]);
        load (high, line + i0[0] + (spacing == 1 ? 1 : W));
        if constexpr (spacing == 1)
            s0 = low, s1 = high;
        else if constexpr (W == 4)
            s0 = __builtin_shufflevector (low, high, 0, 2, 4, 6), s1 = __builtin_shufflevector (low, high, 1, 3, 5, 7);
        else
            s0 = __builtin_shufflevector (low, high, 0, 2, 4, 6, 8, 10, 12, 14),
            s1 = __builtin_shufflevector (low, high, 1, 3, 5, 7, 9, 11, 13, 15);
        out = s0 + (s1 - s0) * (r - __builtin_convertvector (ip, Floats));
    }

    // Asks the memory system ahead for `count` samples of a ring from `start` on (-size <= start
    // < 2 size; the stretch continues across the ring's end), one request per 64-byte cache
    // line. A stage whose lines come back from memory many blocks after they were written (many
    // instances outgrow the last-level cache) calls this before its work, so that the loads find
    // them near.
    template <bool forWriting>
    inline void prefetchRing (const float* ring, int size, int start, int count) noexcept
    {
        start = start < 0 ? start + size : (start >= size ? start - size : start);
        count = count < size ? count : size;
        auto span = [] (const float* from, int n)
        {
            constexpr std::uintptr_t line = 64;
            const std::uintptr_t end = (std::uintptr_t) (from + n);
            for (std::uintptr_t a = (std::uintptr_t) from & ~(line - 1); a < end; a += line)
                __builtin_prefetch ((const void*) a, forWriting ? 1 : 0, 3);
        };
        const int before = count < size - start ? count : size - start;
        span (ring + start, before);
        span (ring, count - before);
    }
}
