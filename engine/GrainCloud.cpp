#include "engine/GrainCloud.h"
#include "engine/EngineMath.h"
#include "engine/VectorMath.h"

// The voices are rendered four (or eight) at a time; SSE2 is part of every x86-64 processor.
#if ! QUORL_ENGINE_SSE2
 #error "The grain cloud needs SSE2"
#endif

#if QUORL_ENGINE_LIBMVEC
 #include <immintrin.h>
extern "C" __m256 _ZGVdN8v_cosf (__m256);
#endif

#include <algorithm>
#include <cmath>

namespace
{
    // Makes the held capture loop without a seam. Read in ring order, a frozen capture runs from
    // the oldest sample up to the newest and then straight back to the oldest, which was recorded
    // two seconds earlier: every grain reading across that join would click. Nothing exists to
    // continue either side of the join, so the two `fade` stretches around it are rewritten from
    // the audio just before them: the newest stretch fades into the one 2 * fade earlier, and the
    // oldest stretch fades in from the continuation of that one. Read in order the capture then
    // goes newest -> (crossfade) -> the recent audio again -> (crossfade) -> oldest, smooth all
    // round. The stretches read from are never the ones written.
    void spliceHeldCapture (std::vector<float> (&capture)[2], int join, int fade) noexcept
    {
        const int M = (int) capture[0].size();
        if (M < 4 * fade)
            return;
        auto at = [M, join] (int offset)
        {
            int i = join + offset;
            if (i < 0)
                i += M;
            else if (i >= M)
                i -= M;
            return i;
        };

        const float step = 3.1415927f / (float) fade;
        for (auto& channel : capture)
        {
            float* x = channel.data();
            for (int i = 0; i < fade; ++i)
            {
                const float f = 0.5f - 0.5f * cosf (((float) i + 0.5f) * step);   // rises from 0 to 1
                const int newest = at (i - fade), earlier = at (i - 3 * fade);
                x[newest] = x[newest] + (x[earlier] - x[newest]) * f;
                const int oldest = at (i), following = at (i - 2 * fade);
                x[oldest] = x[following] + (x[oldest] - x[following]) * f;
            }
        }
    }
}

void GrainCloud::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    captureLength = EngineMath::ceilToInt (captureSeconds * sampleRate) + 8;
    for (auto* capture : { &captureRaw, &captureBandLimited })
        for (auto& channel : *capture)
            channel.resize ((size_t) captureLength);

    // The band-limiting low-pass (RBJ, at 0.21 of the rate, Q = 1/sqrt 2) keeps grains read
    // faster than they were written from folding the top octave back down.
    const double w0 = EngineMath::twoPi * 0.21;
    const double k = std::cos (w0);
    const double alpha = std::sin (w0) / std::sqrt (2.0);
    const double a0 = 1.0 + alpha;
    lowpassB0 = (float) ((1.0 - k) * 0.5 / a0);
    lowpassB1 = (float) ((1.0 - k) / a0);
    lowpassB2 = lowpassB0;
    lowpassA1 = (float) (-2.0 * k / a0);
    lowpassA2 = (float) ((1.0 - alpha) / a0);

    const float coef20ms = EngineMath::followCoef (0.02, sampleRate);
    amountSmoothed.coef = driftSmoothed.coef = normSmoothed.coef = coef20ms;
}

void GrainCloud::reset() noexcept
{
    forEachBuffer ([] (std::vector<float>& buffer) { std::fill (buffer.begin(), buffer.end(), 0.0f); });
    resetState();
}

void GrainCloud::resetState() noexcept
{
    std::fill (std::begin (lowpassState), std::end (lowpassState), 0.0f);
    captureWritePos = 0;
    frozen = false;
    frozenWritePos = 0;
    resumeFadePos = -1;
    retiring = 0;
    retirePos = 0;
    for (auto& v : voices)
        v.active = false;
    spawnCountdown = 0;
    inputSmoothersReady = false;
    grainLfoPhase = 0.0;
}

std::size_t GrainCloud::bufferBytes() const noexcept
{
    std::size_t bytes = 0;
    for (const auto* capture : { &captureRaw, &captureBandLimited })
        for (const auto& channel : *capture)
            bytes += channel.size() * sizeof (float);
    return bytes;
}

int GrainCloud::activeVoices() const noexcept
{
    int count = 0;
    for (const auto& v : voices)
        count += v.active ? 1 : 0;
    return count;
}

void GrainCloud::setFreeze (bool freeze) noexcept
{
    if (freeze)
    {
        if (! frozen)
        {
            frozenWritePos = captureWritePos;
            frozen = true;
            resumeFadePos = -1;

            // 8 ms: a grain playing at this moment reads at least 0.227 of its length (40 ms or
            // more) behind the write position, so none is inside the rewritten stretches and no
            // grain hears its audio change mid-read.
            const int fade = spliceLength();
            spliceHeldCapture (captureRaw, frozenWritePos, fade);
            spliceHeldCapture (captureBandLimited, frozenWritePos, fade);
        }
    }
    else if (frozen)
    {
        // Recording resumes where it stopped, right after the newest held audio. Written straight
        // in, the input would meet the held audio in a step that every grain reading across it
        // clicks on (they start up to 0.4 s back), and that a later freeze would hold as a second
        // seam. So the first stretch written crossfades from what it overwrites (the spliced
        // continuation of the held audio) into the input.
        frozen = false;
        resumeFadePos = 0;

        // While the writer stood still, grains came up to it and read on past it into the oldest
        // held audio. Those now ahead of the writer, or less than two fades behind it, would be
        // overtaken by it (if slower) or overtake it (if faster), and freeze caught again would
        // splice the audio under them. They fade out over the same 8 ms.
        retiring = 0;
        retirePos = 0;
        const float M = (float) captureLength;
        const float closest = M - 2.0f * (float) spliceLength();
        for (int v = 0; v < numVoices; ++v)
        {
            if (! voices[v].active)
                continue;
            float ahead = voices[v].position - (float) captureWritePos;
            if (ahead < 0.0f)
                ahead += M;
            if (ahead < 0.5f * M || ahead > closest)
                retiring |= 1u << v;
        }
    }
}

int GrainCloud::spawnGrain (float a, float pitch, float d, float w) noexcept
{
    int index = 0;
    while (index < numVoices && voices[index].active)
        ++index;
    if (index == numVoices)
        return -1;
    GrainVoice* voice = &voices[index];

    const float r1 = rng.nextFloat();
    voice->length = std::max (64, (int) ((double) (r1 * 0.16f + 0.04f) * sampleRate));   // longestGrainSeconds at most
    voice->age = 0;

    const float r2 = rng.nextFloat();

    const float r3 = rng.nextFloat();
    int interval = 0;
    if (pitch > r3)
    {
        const float r4 = rng.nextFloat();
        interval = r4 < 0.45f ? 12 : (r4 < 0.8f ? 7 : -12);
    }

    const float r5 = rng.nextFloat();
    const float semitones = (r5 * 0.5f + 0.5f) * (d * 30.0f * w) * 0.01f + (float) interval;
    voice->rate = powf (2.0f, semitones / 12.0f);

    // Upward grains read faster than the capture is written: start them far enough back that
    // they never reach the write position.
    const int base = frozen ? frozenWritePos : captureWritePos;
    const float scatter = std::max (a * 0.4f * (float) sampleRate, 1.0f) * r2;
    const float extra = interval > 0 ? (voice->rate * 1.03f - 1.0f) * (float) voice->length + 8.0f : 0.0f;
    float position = (float) base - (scatter + (float) voice->length * 0.25f + extra);
    while (position < 0.0f)
        position += (float) captureLength;
    voice->position = position;

    const float r6 = rng.nextFloat();
    const float theta = r6 * 1.5707964f;
    voice->gainLeft = cosf (theta);
    voice->gainRight = sinf (theta);

    voice->active = true;
    return index;
}

namespace
{
    // The voices laid out lane by lane for the duration of one call, so that four voices are
    // rendered at a time. Written back to `voices` whenever a grain starts and at the end.
    struct alignas (32) GrainLanes
    {
        static constexpr int n = GrainCloud::numVoices;
        float position[n], rate[n], gainLeft[n], gainRight[n];
        int age[n], length[n];
        int active[n];          // all ones or zero
        const float* sourceLeft[n];    // the capture the voice reads: band-limited when transposed up
        const float* sourceRight[n];

        // The capture pointers: raw left, raw right, band-limited left, band-limited right.
        const float* const* captures = nullptr;

        void load (const GrainVoice& v, int i) noexcept
        {
            position[i] = v.position;
            rate[i] = v.rate;
            gainLeft[i] = v.gainLeft;
            gainRight[i] = v.gainRight;
            age[i] = v.age;
            length[i] = v.length;
            active[i] = v.active ? -1 : 0;
            const float* const* source = captures + (v.rate > 1.05f ? 2 : 0);
            sourceLeft[i] = source[0];
            sourceRight[i] = source[1];
        }

        void store (GrainVoice& v, int i) const noexcept
        {
            v.position = position[i];
            v.age = age[i];
            v.active = active[i] != 0;
        }
    };

    // Four lanes' interpolation pairs: lo[k] = src[k][idx[k]] and hi[k] = src[k][idx[k] + 1],
    // read as one eight-byte load per lane. Only for indexes below the capture's last sample,
    // whose neighbour wraps to the start.
    inline void loadPairs (const float* const* src, const int* idx, __m128& lo, __m128& hi) noexcept
    {
        __m128 p01 = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (src[0] + idx[0]));
        p01 = _mm_loadh_pi (p01, reinterpret_cast<const __m64*> (src[1] + idx[1]));
        __m128 p23 = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (src[2] + idx[2]));
        p23 = _mm_loadh_pi (p23, reinterpret_cast<const __m64*> (src[3] + idx[3]));
        lo = _mm_shuffle_ps (p01, p23, _MM_SHUFFLE (2, 0, 2, 0));
        hi = _mm_shuffle_ps (p01, p23, _MM_SHUFFLE (3, 1, 3, 1));
    }

    // Renders one sample of every playing voice, four voices at a time, into contribLeft and
    // contribRight (numVoices each, zero for idle voices), and advances them. Returns one past
    // the last voice of the last group of four that had a voice playing.
    int renderVoices4 (GrainLanes& lanes, int M, float wobble, float* contribLeft, float* contribRight) noexcept
    {
        const __m128i Mv = _mm_set1_epi32 (M);
        const __m128 Mfv = _mm_set1_ps ((float) M);
        const __m128 wobbleV = _mm_set1_ps (wobble);
        int activeGroups = 0;   // one past the last group of four with a voice playing
        for (int o = 0; o < GrainCloud::numVoices; o += 4)
        {
            const __m128i act = _mm_load_si128 (reinterpret_cast<const __m128i*> (lanes.active + o));
            if (_mm_movemask_ps (_mm_castsi128_ps (act)) == 0)
            {
                _mm_store_ps (contribLeft + o, _mm_setzero_ps());
                _mm_store_ps (contribRight + o, _mm_setzero_ps());
                continue;
            }
            activeGroups = o + 4;
            const __m128 actMask = _mm_castsi128_ps (act);

            const __m128 pos = _mm_load_ps (lanes.position + o);
            const __m128i ip = _mm_cvttps_epi32 (pos);
            __m128i i0 = VectorMath::wrapBelow (ip, Mv);
            const __m128 frac = _mm_sub_ps (pos, _mm_cvtepi32_ps (ip));
            __m128i i1 = _mm_add_epi32 (i0, _mm_set1_epi32 (1));
            i1 = _mm_and_si128 (i1, _mm_cmpgt_epi32 (Mv, i1));
            const int wrapping = _mm_movemask_ps (_mm_castsi128_ps (_mm_and_si128 (_mm_cmpeq_epi32 (i1, _mm_setzero_si128()), act)));
            i0 = _mm_and_si128 (i0, act);   // idle lanes read slots 0 and 1
            i1 = _mm_and_si128 (i1, act);

            alignas (16) int idx0[4], idx1[4];
            _mm_store_si128 (reinterpret_cast<__m128i*> (idx0), i0);
            _mm_store_si128 (reinterpret_cast<__m128i*> (idx1), i1);
            const float* const* srcL = lanes.sourceLeft + o;
            const float* const* srcR = lanes.sourceRight + o;
            __m128 L0, L1, R0, R1;
            if (wrapping == 0)
            {
                loadPairs (srcL, idx0, L0, L1);
                loadPairs (srcR, idx0, R0, R1);
            }
            else
            {
                // A lane at the capture's last sample reads its neighbour from the start.
                L0 = _mm_setr_ps (srcL[0][idx0[0]], srcL[1][idx0[1]], srcL[2][idx0[2]], srcL[3][idx0[3]]);
                L1 = _mm_setr_ps (srcL[0][idx1[0]], srcL[1][idx1[1]], srcL[2][idx1[2]], srcL[3][idx1[3]]);
                R0 = _mm_setr_ps (srcR[0][idx0[0]], srcR[1][idx0[1]], srcR[2][idx0[2]], srcR[3][idx0[3]]);
                R1 = _mm_setr_ps (srcR[0][idx1[0]], srcR[1][idx1[1]], srcR[2][idx1[2]], srcR[3][idx1[3]]);
            }
            const __m128 s = _mm_mul_ps (_mm_set1_ps (0.5f),
                                         _mm_add_ps (_mm_add_ps (L0, _mm_mul_ps (_mm_sub_ps (L1, L0), frac)),
                                                     _mm_add_ps (R0, _mm_mul_ps (_mm_sub_ps (R1, R0), frac))));

            const __m128i age = _mm_load_si128 (reinterpret_cast<const __m128i*> (lanes.age + o));
            const __m128i len = _mm_load_si128 (reinterpret_cast<const __m128i*> (lanes.length + o));
            const __m128 lenF = _mm_max_ps (_mm_cvtepi32_ps (len), _mm_set1_ps (1.0f));
            const __m128 x = _mm_mul_ps (_mm_div_ps (_mm_cvtepi32_ps (age), lenF), _mm_set1_ps (6.2831855f));
            const __m128 win = _mm_sub_ps (_mm_set1_ps (0.5f), _mm_mul_ps (_mm_set1_ps (0.5f), VectorMath::cos4 (x)));

            const __m128 c = _mm_mul_ps (win, s);
            _mm_store_ps (contribLeft + o, _mm_and_ps (actMask, _mm_mul_ps (c, _mm_load_ps (lanes.gainLeft + o))));
            _mm_store_ps (contribRight + o, _mm_and_ps (actMask, _mm_mul_ps (c, _mm_load_ps (lanes.gainRight + o))));

            __m128 next = _mm_add_ps (pos, _mm_mul_ps (wobbleV, _mm_load_ps (lanes.rate + o)));
            next = _mm_sub_ps (next, _mm_and_ps (_mm_cmpge_ps (next, Mfv), Mfv));
            _mm_store_ps (lanes.position + o, VectorMath::select (actMask, next, pos));

            const __m128i nextAge = _mm_sub_epi32 (age, act);   // +1 where active
            _mm_store_si128 (reinterpret_cast<__m128i*> (lanes.age + o), nextAge);
            _mm_store_si128 (reinterpret_cast<__m128i*> (lanes.active + o), _mm_and_si128 (act, _mm_cmpgt_epi32 (len, nextAge)));
        }
        return activeGroups;
    }

   #if QUORL_ENGINE_LIBMVEC
    // The same, eight voices at a time, for processors with AVX2 (chosen at run time; the
    // module itself stays baseline x86-64). No FMA: every product and sum rounds as written.
    __attribute__ ((target ("avx2")))
    int renderVoices8 (GrainLanes& lanes, int M, float wobble, float* contribLeft, float* contribRight) noexcept
    {
        const __m256i Mv = _mm256_set1_epi32 (M);
        const __m256 Mfv = _mm256_set1_ps ((float) M);
        const __m256 wobbleV = _mm256_set1_ps (wobble);
        const __m256 half = _mm256_set1_ps (0.5f);
        int activeGroups = 0;
        for (int o = 0; o < GrainCloud::numVoices; o += 8)
        {
            const __m256i act = _mm256_load_si256 (reinterpret_cast<const __m256i*> (lanes.active + o));
            const __m256 actMask = _mm256_castsi256_ps (act);
            if (_mm256_movemask_ps (actMask) == 0)
            {
                _mm256_store_ps (contribLeft + o, _mm256_setzero_ps());
                _mm256_store_ps (contribRight + o, _mm256_setzero_ps());
                continue;
            }
            activeGroups = o + 8;

            const __m256 pos = _mm256_load_ps (lanes.position + o);
            const __m256i ip = _mm256_cvttps_epi32 (pos);
            __m256i i0 = _mm256_sub_epi32 (ip, _mm256_andnot_si256 (_mm256_cmpgt_epi32 (Mv, ip), Mv));
            const __m256 frac = _mm256_sub_ps (pos, _mm256_cvtepi32_ps (ip));
            __m256i i1 = _mm256_add_epi32 (i0, _mm256_set1_epi32 (1));
            i1 = _mm256_and_si256 (i1, _mm256_cmpgt_epi32 (Mv, i1));
            const int wrapping = _mm256_movemask_ps (_mm256_castsi256_ps (_mm256_and_si256 (_mm256_cmpeq_epi32 (i1, _mm256_setzero_si256()), act)));
            i0 = _mm256_and_si256 (i0, act);
            i1 = _mm256_and_si256 (i1, act);

            alignas (32) int idx0[8], idx1[8];
            _mm256_store_si256 (reinterpret_cast<__m256i*> (idx0), i0);
            _mm256_store_si256 (reinterpret_cast<__m256i*> (idx1), i1);
            const float* const* srcL = lanes.sourceLeft + o;
            const float* const* srcR = lanes.sourceRight + o;
            __m256 L0, L1, R0, R1;
            if (wrapping == 0)
            {
                __m128 lo[4], hi[4];
                loadPairs (srcL, idx0, lo[0], hi[0]);
                loadPairs (srcL + 4, idx0 + 4, lo[1], hi[1]);
                loadPairs (srcR, idx0, lo[2], hi[2]);
                loadPairs (srcR + 4, idx0 + 4, lo[3], hi[3]);
                L0 = _mm256_set_m128 (lo[1], lo[0]);
                L1 = _mm256_set_m128 (hi[1], hi[0]);
                R0 = _mm256_set_m128 (lo[3], lo[2]);
                R1 = _mm256_set_m128 (hi[3], hi[2]);
            }
            else
            {
                // A lane at the capture's last sample reads its neighbour from the start.
                L0 = _mm256_setr_ps (srcL[0][idx0[0]], srcL[1][idx0[1]], srcL[2][idx0[2]], srcL[3][idx0[3]],
                                     srcL[4][idx0[4]], srcL[5][idx0[5]], srcL[6][idx0[6]], srcL[7][idx0[7]]);
                L1 = _mm256_setr_ps (srcL[0][idx1[0]], srcL[1][idx1[1]], srcL[2][idx1[2]], srcL[3][idx1[3]],
                                     srcL[4][idx1[4]], srcL[5][idx1[5]], srcL[6][idx1[6]], srcL[7][idx1[7]]);
                R0 = _mm256_setr_ps (srcR[0][idx0[0]], srcR[1][idx0[1]], srcR[2][idx0[2]], srcR[3][idx0[3]],
                                     srcR[4][idx0[4]], srcR[5][idx0[5]], srcR[6][idx0[6]], srcR[7][idx0[7]]);
                R1 = _mm256_setr_ps (srcR[0][idx1[0]], srcR[1][idx1[1]], srcR[2][idx1[2]], srcR[3][idx1[3]],
                                     srcR[4][idx1[4]], srcR[5][idx1[5]], srcR[6][idx1[6]], srcR[7][idx1[7]]);
            }
            const __m256 s = _mm256_mul_ps (half, _mm256_add_ps (_mm256_add_ps (L0, _mm256_mul_ps (_mm256_sub_ps (L1, L0), frac)),
                                                                 _mm256_add_ps (R0, _mm256_mul_ps (_mm256_sub_ps (R1, R0), frac))));

            const __m256i age = _mm256_load_si256 (reinterpret_cast<const __m256i*> (lanes.age + o));
            const __m256i len = _mm256_load_si256 (reinterpret_cast<const __m256i*> (lanes.length + o));
            const __m256 lenF = _mm256_max_ps (_mm256_cvtepi32_ps (len), _mm256_set1_ps (1.0f));
            const __m256 x = _mm256_mul_ps (_mm256_div_ps (_mm256_cvtepi32_ps (age), lenF), _mm256_set1_ps (6.2831855f));
            const __m256 win = _mm256_sub_ps (half, _mm256_mul_ps (half, _ZGVdN8v_cosf (x)));

            const __m256 c = _mm256_mul_ps (win, s);
            _mm256_store_ps (contribLeft + o, _mm256_and_ps (actMask, _mm256_mul_ps (c, _mm256_load_ps (lanes.gainLeft + o))));
            _mm256_store_ps (contribRight + o, _mm256_and_ps (actMask, _mm256_mul_ps (c, _mm256_load_ps (lanes.gainRight + o))));

            __m256 next = _mm256_add_ps (pos, _mm256_mul_ps (wobbleV, _mm256_load_ps (lanes.rate + o)));
            next = _mm256_sub_ps (next, _mm256_and_ps (_mm256_cmp_ps (next, Mfv, _CMP_GE_OQ), Mfv));
            _mm256_store_ps (lanes.position + o, _mm256_blendv_ps (pos, next, actMask));

            const __m256i nextAge = _mm256_sub_epi32 (age, act);
            _mm256_store_si256 (reinterpret_cast<__m256i*> (lanes.age + o), nextAge);
            _mm256_store_si256 (reinterpret_cast<__m256i*> (lanes.active + o), _mm256_and_si256 (act, _mm256_cmpgt_epi32 (len, nextAge)));
        }
        return activeGroups;
    }

   #else
    inline int renderVoices8 (GrainLanes& lanes, int M, float wobble, float* contribLeft, float* contribRight) noexcept
    {
        return renderVoices4 (lanes, M, wobble, contribLeft, contribRight);
    }
   #endif
}

void GrainCloud::process (const float* left, const float* right, float* outL, float* outR, int numSamples,
                          float amountTarget, float pitch, float driftTarget) noexcept
{
    const bool firstCall = ! inputSmoothersReady;
    if (firstCall)
    {
        amountSmoothed.snap (amountTarget);
        driftSmoothed.snap (driftTarget);
        inputSmoothersReady = true;
    }
    amountSmoothed.target = amountTarget;
    driftSmoothed.target = driftTarget;
    // Copies for the pass, which the compiler can keep in registers across the stores into the
    // captures.
    Smoother amountFollower = amountSmoothed, driftFollower = driftSmoothed;

    const int M = captureLength;

    const int density = 8 - (int) (-24.0f * amountSmoothed.value);
    const int spacing = std::max (32, (int) (sampleRate * (double) 0.12f / (double) std::max (1, density)));
    const float normTarget = 1.0f / sqrtf (0.5f * (float) std::max (4, density));
    if (firstCall)
        normSmoothed.snap (normTarget);
    normSmoothed.target = normTarget;
    Smoother normFollower = normSmoothed;
    const bool normSettled = normFollower.settled();
    const double lfoInc = 0.23 / sampleRate;
    // The 8 ms fades after a release: recording back into the input, grains ahead of it out.
    const int fadeLength = spliceLength();
    const float fadeStep = 3.1415927f / (float) fadeLength;

    float* rawL = captureRaw[0].data();
    float* rawR = captureRaw[1].data();
    float* bandL = captureBandLimited[0].data();
    float* bandR = captureBandLimited[1].data();

    const float b0 = lowpassB0, b1 = lowpassB1, b2 = lowpassB2, a1 = lowpassA1, a2 = lowpassA2;

    const float* const captures[4] = { rawL, rawR, bandL, bandR };
    GrainLanes lanes;
    lanes.captures = captures;
    for (int i = 0; i < numVoices; ++i)
        lanes.load (voices[i], i);

    // The run of samples whose voice contributions wait in grainSums: summed in voice order for
    // each sample, as one voice after the other would, but four samples side by side. Slots past
    // the last group with a voice playing hold zeros and are skipped (adding +0 changes no sum).
    int row = 0, runStart = 0, groupsInRun = 0;
    float amountInRun[sumRows], normInRun[sumRows];
    auto finishRun = [&]
    {
        alignas (16) float sumL[sumRows], sumR[sumRows];
        int r = 0;
        for (; r + 4 <= row; r += 4)
        {
            for (int side = 0; side < 2; ++side)
            {
                __m128 acc = _mm_setzero_ps();
                for (int o = 0; o < groupsInRun; o += 4)
                {
                    __m128 c0 = _mm_load_ps (grainSums[side][r] + o);
                    __m128 c1 = _mm_load_ps (grainSums[side][r + 1] + o);
                    __m128 c2 = _mm_load_ps (grainSums[side][r + 2] + o);
                    __m128 c3 = _mm_load_ps (grainSums[side][r + 3] + o);
                    _MM_TRANSPOSE4_PS (c0, c1, c2, c3);
                    acc = _mm_add_ps (acc, c0);
                    acc = _mm_add_ps (acc, c1);
                    acc = _mm_add_ps (acc, c2);
                    acc = _mm_add_ps (acc, c3);
                }
                _mm_store_ps ((side == 0 ? sumL : sumR) + r, acc);
            }
        }
        for (; r < row; ++r)
        {
            float accL = 0.0f, accR = 0.0f;
            for (int o = 0; o < groupsInRun; ++o)
            {
                accL += grainSums[0][r][o];
                accR += grainSums[1][r][o];
            }
            sumL[r] = accL;
            sumR[r] = accR;
        }

        for (r = 0; r < row; ++r)
        {
            const int n = runStart + r;
            const float inL = EngineMath::boundedInput (left[n]);
            const float inR = EngineMath::boundedInput (right[n]);
            outL[n] = inL + (normInRun[r] * sumL[r] - inL) * amountInRun[r];
            outR[n] = inR + (normInRun[r] * sumR[r] - inR) * amountInRun[r];
        }
        runStart += row;
        row = 0;
        groupsInRun = 0;
    };

    float* const lfo = lfoTile;
    for (int n = 0; n < numSamples; ++n)
    {
        // The LFO's sines, a tile ahead.
        const int i = n % tileSize;
        if (i == 0)
        {
            const int count = std::min (tileSize, numSamples - n);
            EngineMath::lfoArguments (grainLfoPhase, lfoInc, lfo, count);
            VectorMath::sinArray (lfo, count);
        }

        const float inL = EngineMath::boundedInput (left[n]);
        const float inR = EngineMath::boundedInput (right[n]);

        const float amount = amountFollower.next();
        const float drift = driftFollower.next();
        const float w = lfo[i];

        if (! frozen)
        {
            const float yL = b0 * inL + lowpassState[0];
            lowpassState[0] = b1 * inL - a1 * yL + lowpassState[1];
            lowpassState[1] = b2 * inL - a2 * yL;
            const float yR = b0 * inR + lowpassState[2];
            lowpassState[2] = b1 * inR - a1 * yR + lowpassState[3];
            lowpassState[3] = b2 * inR - a2 * yR;

            const int w = captureWritePos;
            if (__builtin_expect (resumeFadePos < 0, 1))
            {
                rawL[w] = inL;
                rawR[w] = inR;
                bandL[w] = yL;
                bandR[w] = yR;
            }
            else
            {
                // What is overwritten here is the held audio's continuation.
                const float f = 0.5f - 0.5f * cosf (((float) resumeFadePos + 0.5f) * fadeStep);   // rises from 0 to 1
                rawL[w] = rawL[w] + (inL - rawL[w]) * f;
                rawR[w] = rawR[w] + (inR - rawR[w]) * f;
                bandL[w] = bandL[w] + (yL - bandL[w]) * f;
                bandR[w] = bandR[w] + (yR - bandR[w]) * f;
                if (++resumeFadePos >= fadeLength)
                    resumeFadePos = -1;
            }

            if (++captureWritePos >= M)
                captureWritePos = 0;
        }

        if (--spawnCountdown <= 0)
        {
            spawnCountdown = spacing;
            if (amount > 0.001f)
            {
                for (int v = 0; v < numVoices; ++v)
                    voices[v].active = lanes.active[v] != 0;
                const int started = spawnGrain (amount, pitch, drift, w);
                if (started >= 0)
                {
                    lanes.load (voices[started], started);
                    retiring &= ~(1u << started);
                }
            }
        }

        if (__builtin_expect (retiring != 0, 0))
        {
            const float fade = 0.5f + 0.5f * cosf ((float) ++retirePos * fadeStep);   // falls from 1 to 0
            for (int v = 0; v < numVoices; ++v)
                if ((retiring >> v) & 1u)
                {
                    lanes.gainLeft[v] = voices[v].gainLeft * fade;
                    lanes.gainRight[v] = voices[v].gainRight * fade;
                }
        }

        const float wobble = w * drift * 0.0173f * 0.3f + 1.0f;

        float* const rowLeft = grainSums[0][row];
        float* const rowRight = grainSums[1][row];
        const int activeGroups = VectorMath::wide ? renderVoices8 (lanes, M, wobble, rowLeft, rowRight)
                                                  : renderVoices4 (lanes, M, wobble, rowLeft, rowRight);
        groupsInRun = std::max (groupsInRun, activeGroups);
        if (retiring != 0 && retirePos >= fadeLength)
        {
            for (int v = 0; v < numVoices; ++v)
                if ((retiring >> v) & 1u)
                    lanes.active[v] = 0;
            retiring = 0;
        }
        amountInRun[row] = amount;
        normInRun[row] = normSettled ? normFollower.next<true>() : normFollower.next();
        if (++row == sumRows)
            finishRun();
    }

    finishRun();
    for (int i = 0; i < numVoices; ++i)
        lanes.store (voices[i], i);
    amountSmoothed = amountFollower;
    driftSmoothed = driftFollower;
    normSmoothed = normFollower;
}
