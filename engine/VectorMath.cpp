#include "engine/VectorMath.h"

#if QUORL_ENGINE_LIBMVEC
 #include <immintrin.h>
 #if __has_include (<sys/platform/x86.h>)
  #include <sys/platform/x86.h>
 #endif
extern "C" __m256 _ZGVdN8v_sinf (__m256);
extern "C" __m256 _ZGVdN8v_cosf (__m256);
#endif

#include <algorithm>

namespace
{
   #if QUORL_ENGINE_SSE2
    template <__m128 (*function) (__m128)>
    void apply4 (float* x, int n) noexcept
    {
        int i = 0;
        for (; i + 4 <= n; i += 4)
            _mm_storeu_ps (x + i, function (_mm_loadu_ps (x + i)));
        if (i < n)
        {
            alignas (16) float rest[4] {};
            std::copy (x + i, x + n, rest);
            _mm_store_ps (rest, function (_mm_load_ps (rest)));
            std::copy (rest, rest + (n - i), x + i);
        }
    }
   #endif

   #if QUORL_ENGINE_LIBMVEC
    template <__m256 (*function) (__m256)>
    __attribute__ ((target ("avx2"))) void apply8 (float* x, int n) noexcept
    {
        int i = 0;
        for (; i + 8 <= n; i += 8)
            _mm256_storeu_ps (x + i, function (_mm256_loadu_ps (x + i)));
        if (i < n)
        {
            alignas (32) float rest[8] {};
            std::copy (x + i, x + n, rest);
            _mm256_store_ps (rest, function (_mm256_load_ps (rest)));
            std::copy (rest, rest + (n - i), x + i);
        }
    }

    // Read once at load time. glibc's own view where it offers it: that also asks whether the
    // system saves the wide registers, and it follows the glibc.cpu.hwcaps tunable, so that
    // GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2 runs Quorl as on a processor without AVX2 (the
    // benchmark measures the four-lane build so). Otherwise the compiler's (whose CPU model needs
    // initialising before static constructors).
    bool processorHasAvx2() noexcept
    {
       #if __has_include (<sys/platform/x86.h>)
        return CPU_FEATURE_ACTIVE (AVX2);
       #else
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0;
       #endif
    }
   #else
    constexpr bool processorHasAvx2() noexcept { return false; }
   #endif

    enum class Function { sine, cosine };

    template <Function f>
    void applyToArray (float* x, int n) noexcept
    {
       #if QUORL_ENGINE_LIBMVEC
        if (VectorMath::wide)
            return apply8<f == Function::sine ? _ZGVdN8v_sinf : _ZGVdN8v_cosf> (x, n);
       #endif
       #if QUORL_ENGINE_SSE2
        apply4<f == Function::sine ? VectorMath::sin4 : VectorMath::cos4> (x, n);
       #else
        for (int i = 0; i < n; ++i)
            x[i] = f == Function::sine ? std::sin (x[i]) : std::cos (x[i]);
       #endif
    }
}

namespace VectorMath
{
    bool wide = processorHasAvx2();

    void sinArray (float* x, int n) noexcept { applyToArray<Function::sine> (x, n); }
    void cosArray (float* x, int n) noexcept { applyToArray<Function::cosine> (x, n); }
}
