#pragma once

// Vector helpers for the engine's per-voice and per-line loops, on the compiler's generic vector
// types (EngineMath::Float4 ...): four lanes are SSE2 on x86-64 and Advanced SIMD on aarch64,
// both part of every such processor, so they need no run-time dispatch. Where glibc's x86-64
// vector maths library is there, sine and cosine go through its entry points (within a few ulp of
// sinf/cosf; the library picks its own fastest variant for the processor at load time);
// elsewhere (aarch64, whose glibc here has none; Windows) through a vector form of their own, a
// range reduction and a short polynomial (portableSin4, portableCos4 below).
// On x86-64 with glibc the loops are also built for eight lanes, which run on processors with
// AVX2 and FMA (every processor with AVX2 but a few early ones has both), chosen at run time: the
// module itself stays baseline x86-64. The eight-lane code fuses a product and a sum into one
// multiply-add where EngineMath::mulAdd says so (see there).

#include "engine/EngineMath.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__GLIBC__) && defined(__x86_64__) && ! defined(QUORL_NO_LIBMVEC)
 #define QUORL_ENGINE_LIBMVEC 1
extern "C" EngineMath::Float4 _ZGVbN4v_cosf (EngineMath::Float4);
extern "C" EngineMath::Float4 _ZGVbN4v_sinf (EngineMath::Float4);
 // What a function built for the eight-lane processors is marked with.
 #define QUORL_WIDE_LANES __attribute__ ((target ("avx2,fma")))
#else
 #define QUORL_ENGINE_LIBMVEC 0
 #define QUORL_WIDE_LANES
#endif

namespace VectorMath
{
    // Whether the eight-lane paths run: true where the processor has AVX2 and FMA (read once at
    // load time). Tests switch it off to compare the two.
    extern bool wide;

    // The lanes the QUORL_WIDE_LANES builds work in: eight where there are such builds, else the
    // four of every build (those are then never chosen, since `wide` stays false).
    constexpr int wideLanes = QUORL_ENGINE_LIBMVEC ? 8 : 4;

    // In place over n values: x[i] = sinf (x[i]) or cosf (x[i]), to within a few ulp.
    void sinArray (float* x, int n) noexcept;
    void cosArray (float* x, int n) noexcept;

    // The vector form for where the C library has none: the argument reduced by the nearest
    // multiple j of pi/2 (pi/2 in four parts, the first three short enough that their products
    // with j are exact, so that the remainder keeps its accuracy near the zeros), then a short
    // polynomial for the sine or the cosine of the remainder in -pi/4 ... pi/4, chosen and signed
    // by j's quadrant. Within 1 ulp of sinf/cosf for |x| up to 12.5, which holds every argument
    // the engine gives, and 2 ulp up to `portableRange`; lanes beyond it (and non-finite ones) go
    // through the C library, correct if slower.
    constexpr float portableRange = 4096.0f;

    namespace Detail
    {
        // sin (x + offset * pi/2) for |x| <= portableRange.
        template <int offset>
        inline EngineMath::Float4 reducedSine (EngineMath::Float4 x) noexcept
        {
            using EngineMath::Float4;
            using EngineMath::Int4;
            constexpr float twoOverPi = 0.636619772f;
            constexpr float halfPi1 = 0x1.92p+0f, halfPi2 = 0x1.fb4p-12f, halfPi3 = 0x1.444p-24f, halfPi4 = 0x1.68c234p-39f;

            const Float4 scaled = x * twoOverPi;
            const Int4 j = __builtin_convertvector (scaled + (scaled < 0.0f ? -0.5f : 0.5f), Int4);   // nearest
            const Float4 jf = __builtin_convertvector (j, Float4);
            const Float4 r = (((x - jf * halfPi1) - jf * halfPi2) - jf * halfPi3) - jf * halfPi4;
            const Float4 z = r * r;

            const Float4 s = r + r * z * (-1.6666654611e-1f + z * (8.3321608736e-3f + z * -1.9515295891e-4f));
            const Float4 c = (z * z * (4.166664568298827e-2f + z * (-1.388731625493765e-3f + z * 2.443315711809948e-5f)) - 0.5f * z) + 1.0f;

            const Int4 quadrant = (j + offset) & 3;
            const Float4 value = (quadrant & 1) != 0 ? c : s;
            return (Float4) ((Int4) value ^ ((quadrant & 2) << 30));   // negated in quadrants 2 and 3
        }

        // The lanes outside the reduction's range through `library`: out of line, so that the
        // common path keeps its values in registers.
        [[gnu::cold, gnu::noinline]] inline EngineMath::Float4 libraryLanes (EngineMath::Float4 x, EngineMath::Float4 value,
                                                                            float (*library) (float)) noexcept
        {
            for (int lane = 0; lane < 4; ++lane)
                if (! (std::fabs (x[lane]) <= portableRange))
                    value[lane] = library (x[lane]);
            return value;
        }

        inline EngineMath::Float4 outsideRange (EngineMath::Float4 x, EngineMath::Float4 value, float (*library) (float)) noexcept
        {
            const EngineMath::Int4 inside = x <= portableRange && x >= -portableRange;
            std::uint64_t halves[2];
            std::memcpy (halves, &inside, sizeof halves);
            if (__builtin_expect ((halves[0] & halves[1]) != ~std::uint64_t {}, 0))
                return libraryLanes (x, value, library);
            return value;
        }

        inline float librarySine (float x) noexcept { return sinf (x); }
        inline float libraryCosine (float x) noexcept { return cosf (x); }
    }

    inline EngineMath::Float4 portableSin4 (EngineMath::Float4 x) noexcept
    {
        return Detail::outsideRange (x, Detail::reducedSine<0> (x), Detail::librarySine);
    }

    inline EngineMath::Float4 portableCos4 (EngineMath::Float4 x) noexcept
    {
        return Detail::outsideRange (x, Detail::reducedSine<1> (x), Detail::libraryCosine);
    }

    // Four lanes at once; each lane's value depends on that lane alone.
    inline EngineMath::Float4 cos4 (EngineMath::Float4 x) noexcept
    {
       #if QUORL_ENGINE_LIBMVEC
        return _ZGVbN4v_cosf (x);
       #else
        return portableCos4 (x);
       #endif
    }

    inline EngineMath::Float4 sin4 (EngineMath::Float4 x) noexcept
    {
       #if QUORL_ENGINE_LIBMVEC
        return _ZGVbN4v_sinf (x);
       #else
        return portableSin4 (x);
       #endif
    }
}
