#include "engine/VectorMath.h"

#if QUORL_ENGINE_LIBMVEC
 #if __has_include (<sys/platform/x86.h>)
  #include <sys/platform/x86.h>
 #endif
extern "C" EngineMath::Float8 _ZGVdN8v_sinf (EngineMath::Float8);
extern "C" EngineMath::Float8 _ZGVdN8v_cosf (EngineMath::Float8);
#endif

#include <cstring>

namespace
{
    // `function` over the array, as many lanes at a time as V holds; the last few values go
    // through it in a vector padded with zeros. Always inlined into a function built for V's
    // lanes (apply4, apply8), so that V passes in the registers that build has: the compiler's
    // note that eight lanes would pass differently outside AVX code does not apply to them.
   #pragma GCC diagnostic push
   #pragma GCC diagnostic ignored "-Wpsabi"
    template <typename V, V (*function) (V)>
    __attribute__ ((always_inline)) inline void applyLanes (float* x, int n) noexcept
    {
        constexpr int w = (int) (sizeof (V) / sizeof (float));
        int i = 0;
        for (; i + w <= n; i += w)
        {
            V v;
            EngineMath::load (v, x + i);
            v = function (v);
            EngineMath::store (x + i, v);
        }
        if (i < n)
        {
            V rest {};
            std::memcpy (&rest, x + i, sizeof (float) * (size_t) (n - i));
            rest = function (rest);
            std::memcpy (x + i, &rest, sizeof (float) * (size_t) (n - i));
        }
    }

    enum class Function { sine, cosine };

    template <Function f>
    void apply4 (float* x, int n) noexcept
    {
        applyLanes<EngineMath::Float4, f == Function::sine ? VectorMath::sin4 : VectorMath::cos4> (x, n);
    }

   #if QUORL_ENGINE_LIBMVEC
    template <Function f>
    QUORL_WIDE_LANES void apply8 (float* x, int n) noexcept
    {
        applyLanes<EngineMath::Float8, f == Function::sine ? _ZGVdN8v_sinf : _ZGVdN8v_cosf> (x, n);
    }
   #endif
   #pragma GCC diagnostic pop

   #if QUORL_ENGINE_LIBMVEC
    // Read once at load time. glibc's own view where it offers it: that also asks whether the
    // system saves the wide registers, and it follows the glibc.cpu.hwcaps tunable, so that
    // GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2 runs Quorl as on a processor without AVX2 (the
    // benchmark measures the four-lane build so). Otherwise the compiler's (whose CPU model needs
    // initialising before static constructors).
    bool processorHasWideLanes() noexcept
    {
       #if __has_include (<sys/platform/x86.h>)
        return CPU_FEATURE_ACTIVE (AVX2) && CPU_FEATURE_ACTIVE (FMA);
       #else
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0 && __builtin_cpu_supports ("fma") != 0;
       #endif
    }
   #else
    constexpr bool processorHasWideLanes() noexcept { return false; }
   #endif

    template <Function f>
    void applyToArray (float* x, int n) noexcept
    {
       #if QUORL_ENGINE_LIBMVEC
        if (VectorMath::wide)
            return apply8<f> (x, n);
       #endif
        apply4<f> (x, n);
    }
}

namespace VectorMath
{
    bool wide = processorHasWideLanes();

    void sinArray (float* x, int n) noexcept { applyToArray<Function::sine> (x, n); }
    void cosArray (float* x, int n) noexcept { applyToArray<Function::cosine> (x, n); }
}
