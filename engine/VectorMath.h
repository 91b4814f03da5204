#pragma once

// Vector helpers for the engine's per-voice and per-line loops, on the compiler's generic vector
// types (EngineMath::Float4 ...): four lanes are SSE2 on x86-64 and Advanced SIMD on aarch64,
// both part of every such processor, so they need no run-time dispatch. Where glibc's x86-64
// vector maths library is there, sine and cosine go through its entry points (within a few ulp of
// sinf/cosf; the library picks its own fastest variant for the processor at load time);
// elsewhere (aarch64, whose glibc here has none; Windows), lane by lane through the C library.
// On x86-64 with glibc the loops are also built for eight lanes, which run on processors with
// AVX2, chosen at run time: the module itself stays baseline x86-64.

#include "engine/EngineMath.h"

#include <cmath>

#if defined(__GLIBC__) && defined(__x86_64__) && ! defined(QUORL_NO_LIBMVEC)
 #define QUORL_ENGINE_LIBMVEC 1
extern "C" EngineMath::Float4 _ZGVbN4v_cosf (EngineMath::Float4);
extern "C" EngineMath::Float4 _ZGVbN4v_sinf (EngineMath::Float4);
 // What a function built for the eight-lane processors is marked with.
 #define QUORL_WIDE_LANES __attribute__ ((target ("avx2")))
#else
 #define QUORL_ENGINE_LIBMVEC 0
 #define QUORL_WIDE_LANES
#endif

namespace VectorMath
{
    // Whether the eight-lane AVX2 paths run: true where the processor has AVX2 (read once at load
    // time). Tests switch it off to compare the two.
    extern bool wide;

    // The lanes the QUORL_WIDE_LANES builds work in: eight where there are such builds, else the
    // four of every build (those are then never chosen, since `wide` stays false).
    constexpr int wideLanes = QUORL_ENGINE_LIBMVEC ? 8 : 4;

    // In place over n values: x[i] = sinf (x[i]) or cosf (x[i]), to within a few ulp.
    void sinArray (float* x, int n) noexcept;
    void cosArray (float* x, int n) noexcept;

    // Four lanes at once; each lane's value depends on that lane alone.
    inline EngineMath::Float4 cos4 (EngineMath::Float4 x) noexcept
    {
       #if QUORL_ENGINE_LIBMVEC
        return _ZGVbN4v_cosf (x);
       #else
        return EngineMath::Float4 { cosf (x[0]), cosf (x[1]), cosf (x[2]), cosf (x[3]) };
       #endif
    }

    inline EngineMath::Float4 sin4 (EngineMath::Float4 x) noexcept
    {
       #if QUORL_ENGINE_LIBMVEC
        return _ZGVbN4v_sinf (x);
       #else
        return EngineMath::Float4 { sinf (x[0]), sinf (x[1]), sinf (x[2]), sinf (x[3]) };
       #endif
    }
}
