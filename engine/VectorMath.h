#pragma once

// Vector helpers for the engine's per-voice and per-line loops. SSE2 is part of every x86-64
// processor, so the four-lane ones need no run-time dispatch. Where glibc's vector maths library
// is there, sine and cosine go through its entry points (within a few ulp of sinf/cosf; the
// library picks its own fastest variant for the processor at load time); elsewhere, lane by lane.
// The array functions work eight lanes at a time on processors with AVX2, chosen at run time: the
// module itself stays baseline x86-64.

#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define QUORL_ENGINE_SSE2 1
#else
 #define QUORL_ENGINE_SSE2 0
#endif

#if QUORL_ENGINE_SSE2 && defined(__GLIBC__) && defined(__x86_64__) && ! defined(QUORL_NO_LIBMVEC)
 #define QUORL_ENGINE_LIBMVEC 1
extern "C" __m128 _ZGVbN4v_cosf (__m128);
extern "C" __m128 _ZGVbN4v_sinf (__m128);
#else
 #define QUORL_ENGINE_LIBMVEC 0
#endif

namespace VectorMath
{
    // Whether the eight-lane AVX2 paths run: true where the processor has AVX2 (read once at load
    // time). Tests switch it off to compare the two.
    extern bool wide;

    // In place over n values: x[i] = sinf (x[i]) or cosf (x[i]), to within a few ulp.
    void sinArray (float* x, int n) noexcept;
    void cosArray (float* x, int n) noexcept;
}

#if QUORL_ENGINE_SSE2
namespace VectorMath
{
    inline __m128 cos4 (__m128 x) noexcept
    {
       #if QUORL_ENGINE_LIBMVEC
        return _ZGVbN4v_cosf (x);
       #else
        alignas (16) float v[4];
        _mm_store_ps (v, x);
        for (auto& f : v)
            f = cosf (f);
        return _mm_load_ps (v);
       #endif
    }

    inline __m128 sin4 (__m128 x) noexcept
    {
       #if QUORL_ENGINE_LIBMVEC
        return _ZGVbN4v_sinf (x);
       #else
        alignas (16) float v[4];
        _mm_store_ps (v, x);
        for (auto& f : v)
            f = sinf (f);
        return _mm_load_ps (v);
       #endif
    }

    // Lane-wise a < b ? a : b - m for non-negative integers below 2 m (an index wrapped once).
    inline __m128i wrapBelow (__m128i a, __m128i m) noexcept
    {
        const __m128i over = _mm_cmpgt_epi32 (m, a);             // a < m
        return _mm_sub_epi32 (a, _mm_andnot_si128 (over, m));
    }

    inline __m128 select (__m128 mask, __m128 a, __m128 b) noexcept
    {
        return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b));
    }
}
#endif
