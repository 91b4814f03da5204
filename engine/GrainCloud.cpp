#include "engine/GrainCloud.h"
#include "engine/EngineMath.h"
#include "engine/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
    void spliceHeldCapture (float* capture, int M, int join, int fade) noexcept
    {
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

        const float step = EngineMath::piFloat / (float) fade;
        float* const x = capture;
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

void GrainCloud::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    captureLength = EngineMath::ceilToInt (captureSeconds * sampleRate) + 8;
    captures.resize ((size_t) (2 * captureLength));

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
    // Idle lanes read at their source too (their reads are masked off): none may point past a
    // capture that a new rate made shorter.
    for (int v = 0; v < numVoices; ++v)
    {
        lanes.active[v] = 0;
        lanes.source[v] = 0;
    }
    spawnCountdown = 0;
    inputSmoothersReady = false;
    grainLfoPhase = 0.0;
}

std::size_t GrainCloud::bufferBytes() const noexcept
{
    return captures.size() * sizeof (float);
}

void GrainCloud::setControls (const GrainControls& newControls) noexcept
{
    controls = newControls;
    setFreeze (newControls.freeze);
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
            spliceHeldCapture (captures.data(), captureLength, frozenWritePos, fade);
            spliceHeldCapture (captures.data() + bandLimitedOffset(), captureLength, frozenWritePos, fade);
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
            if (lanes.active[v] == 0)
                continue;
            float ahead = lanes.position[v] - (float) captureWritePos;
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
    while (index < numVoices && lanes.active[index] != 0)
        ++index;
    if (index == numVoices)
        return -1;
    GrainVoice* grain = &voices[index];

    const float r1 = rng.nextFloat();
    grain->length = std::max (64, (int) ((double) (r1 * 0.16f + 0.04f) * sampleRate));   // longestGrainSeconds at most
    grain->age = 0;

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
    grain->rate = powf (2.0f, semitones / 12.0f);

    // Upward grains read faster than the capture is written: start them far enough back that
    // they never reach the write position.
    const int base = frozen ? frozenWritePos : captureWritePos;
    const float scatter = std::max (a * 0.4f * (float) sampleRate, 1.0f) * r2;
    const float extra = interval > 0 ? (grain->rate * 1.03f - 1.0f) * (float) grain->length + 8.0f : 0.0f;
    float position = (float) base - (scatter + (float) grain->length * 0.25f + extra);
    while (position < 0.0f)
        position += (float) captureLength;
    grain->position = position;

    const float r6 = rng.nextFloat();
    const float theta = r6 * EngineMath::halfPiFloat;
    grain->gainLeft = cosf (theta);
    grain->gainRight = sinf (theta);

    grain->active = true;
    lanes.load (*grain, index, bandLimitedOffset());
    retiring &= ~(1u << index);   // a voice that starts anew is not fading out
    return index;
}

namespace
{
    using GrainLanes = GrainCloud::GrainLanes;

    // With many instances in a process their captures outgrow the last-level cache, and each
    // voice's reads, stepping into a fresh line every 16 / rate samples, would wait on memory row
    // after row. Asking at a call's start for the lines each playing voice reads during it lets
    // the memory work overlap the rendering: from just behind its position to what its rate
    // reaches over the call's first prefetchRows samples, with the wobble's half per cent and
    // more to spare. A longer block is served after that by the hardware's own streaming.
    constexpr int prefetchRows = 512;

    void prefetchReads (const GrainLanes& lanes, int M, int numSamples) noexcept
    {
        const float rows = (float) std::min (numSamples, prefetchRows);
        for (int v = 0; v < GrainCloud::numVoices; ++v)
            if (lanes.active[v] != 0)
                EngineMath::prefetchRing<false> (lanes.captures + lanes.source[v], M, (int) lanes.position[v] - 2,
                                                 (int) (lanes.rate[v] * rows * 1.05f) + 6);
    }

    // W voices side by side in the compiler's generic vector types: four are SSE2 on baseline
    // x86-64 and Advanced SIMD on aarch64, eight AVX2 with FMA. Every operation rounds as the
    // scalar one would, but where the eight-lane code fuses a product and a sum (EngineMath::mulAdd).
    template <int W>
    struct Lanes
    {
        using Floats = typename EngineMath::LaneTypes<W>::Floats;
        using Ints = typename EngineMath::LaneTypes<W>::Ints;
        using Quad = EngineMath::Float4;

        // Through memcpy, which asks no alignment and passes no vector by value (which baseline
        // x86-64 would pass differently from AVX).
        template <typename V, typename T>
        static void load (V& v, const T* from) noexcept { __builtin_memcpy (&v, from, sizeof v); }

        template <typename V, typename T>
        static void store (T* to, const V& v) noexcept { __builtin_memcpy (to, &v, sizeof v); }

        // Whether any of W lane flags (all ones or zero) is set, a machine word at a time.
        static bool anySet (const int* flags) noexcept
        {
            std::uint64_t words[W / 2];
            __builtin_memcpy (words, flags, sizeof words);
            std::uint64_t any = 0;
            for (auto w : words)
                any |= w;
            return any != 0;
        }

        // Two neighbouring samples of the captures per lane, turned into two vectors: the
        // samples, and the samples after them. The indexes are unsigned, so that each widens to
        // an address for free.
        static void readPairs (const float* captures, const unsigned* at, Floats& m0, Floats& m1) noexcept
        {
            using Pair = float __attribute__ ((vector_size (8)));
            if constexpr (W == 4)
            {
                Pair a, b, c, d;
                load (a, captures + at[0]);
                load (b, captures + at[1]);
                load (c, captures + at[2]);
                load (d, captures + at[3]);
                const Quad ab = __builtin_shufflevector (a, b, 0, 1, 2, 3), cd = __builtin_shufflevector (c, d, 0, 1, 2, 3);
                m0 = __builtin_shufflevector (ab, cd, 0, 2, 4, 6);
                m1 = __builtin_shufflevector (ab, cd, 1, 3, 5, 7);
            }
            else
            {
                // Lanes 0, 1, 4, 5 in one vector and 2, 3, 6, 7 in the other, so that the
                // shuffles stay within each half.
                Quad q[4];   // lanes 2k and 2k + 1
                for (int k = 0; k < 4; ++k)
                {
                    Pair a, b;
                    load (a, captures + at[2 * k]);
                    load (b, captures + at[2 * k + 1]);
                    q[k] = __builtin_shufflevector (a, b, 0, 1, 2, 3);
                }
                const Floats x = __builtin_shufflevector (q[0], q[2], 0, 1, 2, 3, 4, 5, 6, 7);
                const Floats y = __builtin_shufflevector (q[1], q[3], 0, 1, 2, 3, 4, 5, 6, 7);
                m0 = __builtin_shufflevector (x, y, 0, 2, 8, 10, 4, 6, 12, 14);
                m1 = __builtin_shufflevector (x, y, 1, 3, 9, 11, 5, 7, 13, 15);
            }
        }

        // The two samples each playing lane reads between, from i0 on (idle lanes read slots 0
        // and 1): only where a voice may be at the capture's last sample (mayWrap) is any lane
        // checked for it, whose neighbour is the first.
        __attribute__ ((always_inline)) static void readRow (const float* c, const Ints& source, Ints i0, const Ints& act,
                                                              int M, bool mayWrap, Floats& m0, Floats& m1) noexcept
        {
            bool wraps = false;
            if (mayWrap)
            {
                alignas (32) int wrapping[W];
                store (wrapping, (i0 + 1 == M) & act);
                wraps = anySet (wrapping);
            }
            i0 &= act;
            if (! wraps)
            {
                alignas (32) unsigned at[W];
                store (at, source + i0);
                readPairs (c, at, m0, m1);
                return;
            }
            const Ints i1 = (i0 + 1 < M ? i0 + 1 : 0) & act;
            alignas (32) int at0[W], at1[W];
            store (at0, source + i0);
            store (at1, source + i1);
            for (int k = 0; k < W; ++k)
            {
                m0[k] = c[at0[k]];
                m1[k] = c[at1[k]];
            }
        }

        // The voices of group o through rows 0 ... rows - 1 (one sample each, `wobble` giving
        // each row's read increment factor), their contributions into sums[row] + o; the voices
        // advance. A filter given (not null) takes the rows' `in` to `out` alongside.
        template <typename Filter>
        __attribute__ ((always_inline)) static void renderGroup (GrainLanes& lanes, int o, int M, const float* wobble,
                                                                  int rows, float (*sumsLeft)[GrainCloud::numVoices],
                                                                  float (*sumsRight)[GrainCloud::numVoices],
                                                                  Filter* filter, const float* in, float* out) noexcept
        {
            const float Mf = (float) M;
            Ints act, age, len, source;
            Floats pos, gainLeft, gainRight, rate;
            load (act, lanes.active + o);
            load (age, lanes.age + o);
            load (len, lanes.length + o);
            load (source, lanes.source + o);
            load (pos, lanes.position + o);
            load (gainLeft, lanes.gainLeft + o);
            load (gainRight, lanes.gainRight + o);
            load (rate, lanes.rate + o);

            // A voice that stops during the rows has windows past its end, never heard.
            const Floats lenF = __builtin_convertvector (len, Floats);
            const Floats inverseLengths = 1.0f / (lenF > 1.0f ? lenF : 1.0f);

            // Whether a voice can come to the capture's end during these rows (it moves at most
            // rate * 1.01 a row).
            alignas (32) int nearEnd[W];
            store (nearEnd, (pos + (float) (rows + 1) * rate * 1.01f + 2.0f >= Mf - 1.0f) & act);
            const bool mayWrap = anySet (nearEnd);

            for (int row = 0; row < rows; ++row)
            {
                const Ints ip = __builtin_convertvector (pos, Ints);
                const Ints i0 = ip < M ? ip : ip - M;
                const Floats frac = pos - __builtin_convertvector (ip, Floats);
                Floats m0, m1;
                readRow (lanes.captures, source, i0, act, M, mayWrap, m0, m1);
                Floats s;
                EngineMath::mulAdd<EngineMath::fusedIn<W>> (m1 - m0, frac, m0, s);

                Floats win;
                GrainCloud::window<EngineMath::fusedIn<W>> (__builtin_convertvector (age, Floats), inverseLengths, win);

                // Idle lanes give +0 on both sides (the gains are the cosine and sine of an angle
                // within 0 ... pi/2, never negative).
                const Floats contribution = (Floats) ((Ints) (win * s) & act);
                store (sumsLeft[row] + o, contribution * gainLeft);
                store (sumsRight[row] + o, contribution * gainRight);

                // Idle lanes move by +0, which leaves every position as it is (none is -0).
                pos = pos + (Floats) ((Ints) (wobble[row] * rate) & act);
                if (mayWrap)
                    pos = pos - (pos >= Mf ? Mf : 0.0f);

                age = age - act;   // +1 where active
                act = act & (len > age);

                if (filter != nullptr)
                    out[row] = filter->next (in[row]);
            }
            store (lanes.position + o, pos);
            store (lanes.age + o, age);
            store (lanes.active + o, act);
        }

        // Renders rows 0 ... rows - 1 of the sums: every playing voice's contribution into
        // sums[row] (numVoices each, zero for idle voices), W voices at a time, each group
        // through all the rows before the next. Returns one past the last voice of the last
        // group of W that had a voice playing.
        //
        // A filter given (not null) takes the rows' `in` to `out` alongside the first group that
        // plays: it is one long chain of dependent operations from row to row, which the
        // voices' work, depending on nothing of it, hides.
        template <typename Filter>
        __attribute__ ((always_inline)) static int render (GrainLanes& lanes, int M, const float* wobble, int rows,
                                                            float (*sumsLeft)[GrainCloud::numVoices],
                                                            float (*sumsRight)[GrainCloud::numVoices],
                                                            Filter* filter, const float* in, float* out) noexcept
        {
            // In a local, which no store into the sums can overwrite for all the compiler knows.
            Filter f {};
            if (filter != nullptr)
                f = *filter;
            int activeGroups = 0;
            for (int o = 0; o < GrainCloud::numVoices; o += W)
            {
                if (! anySet (lanes.active + o))
                {
                    for (int row = 0; row < rows; ++row)
                    {
                        store (sumsLeft[row] + o, Floats {});
                        store (sumsRight[row] + o, Floats {});
                    }
                    continue;
                }
                Filter* const alongside = filter != nullptr && activeGroups == 0 ? &f : nullptr;
                renderGroup (lanes, o, M, wobble, rows, sumsLeft, sumsRight, alongside, in, out);
                activeGroups = o + W;
            }
            if (filter != nullptr)
            {
                if (activeGroups == 0)
                    for (int row = 0; row < rows; ++row)
                        out[row] = f.next (in[row]);
                *filter = f;
            }
            return activeGroups;
        }
    };

    // Each of the first `rows` rows' voice contributions (`groups` slots of each) summed in voice
    // order into sum[row]. Four rows side by side: each group of four voices is turned so that a
    // vector holds one voice of the four rows, added in voice order. Slots past the last group
    // with a voice playing hold zeros and are skipped (adding +0 changes no sum).
    __attribute__ ((always_inline)) inline void sumInVoiceOrder (const float (*sums)[GrainCloud::numVoices], int rows,
                                                                 int groups, float* sum) noexcept
    {
        using EngineMath::Float4;
        int r = 0;
        for (; r + 4 <= rows; r += 4)
        {
            // Every group of four starts on a 16-byte boundary of the aligned rows.
            auto group = [&] (int k, int o) { return (const float*) __builtin_assume_aligned (sums[r + k] + o, 16); };
            Float4 acc {};
            for (int o = 0; o < groups; o += 4)
            {
                Float4 c0, c1, c2, c3;
                EngineMath::load (c0, group (0, o));
                EngineMath::load (c1, group (1, o));
                EngineMath::load (c2, group (2, o));
                EngineMath::load (c3, group (3, o));
                const Float4 low01 = __builtin_shufflevector (c0, c1, 0, 4, 1, 5);
                const Float4 low23 = __builtin_shufflevector (c2, c3, 0, 4, 1, 5);
                const Float4 high01 = __builtin_shufflevector (c0, c1, 2, 6, 3, 7);
                const Float4 high23 = __builtin_shufflevector (c2, c3, 2, 6, 3, 7);
                acc = acc + __builtin_shufflevector (low01, low23, 0, 1, 4, 5);
                acc = acc + __builtin_shufflevector (low01, low23, 2, 3, 6, 7);
                acc = acc + __builtin_shufflevector (high01, high23, 0, 1, 4, 5);
                acc = acc + __builtin_shufflevector (high01, high23, 2, 3, 6, 7);
            }
            EngineMath::store (sum + r, acc);
        }
        for (; r < rows; ++r)
        {
            float acc = 0.0f;
            for (int o = 0; o < groups; ++o)
                acc += sums[r][o];
            sum[r] = acc;
        }
    }

    // A run of `rows` rows rendered (Lanes::render) and each row's voices summed in voice order
    // into sumLeft and sumRight.
    using VoiceSums = float[GrainCloud::numVoices];

    template <int W, typename Filter>
    __attribute__ ((always_inline)) inline void renderAndSum (GrainLanes& lanes, int M, const float* wobble, int rows,
                                                              VoiceSums* sumsLeft, VoiceSums* sumsRight,
                                                              float* sumLeft, float* sumRight, Filter* filter,
                                                              const float* in, float* out) noexcept
    {
        const int groups = Lanes<W>::render (lanes, M, wobble, rows, sumsLeft, sumsRight, filter, in, out);
        sumInVoiceOrder (sumsLeft, rows, groups, sumLeft);
        sumInVoiceOrder (sumsRight, rows, groups, sumRight);
    }

    template <typename Filter>
    void renderVoices4 (GrainLanes& lanes, int M, const float* wobble, int rows, VoiceSums* sumsLeft,
                        VoiceSums* sumsRight, float* sumLeft, float* sumRight, Filter* filter, const float* in,
                        float* out) noexcept
    {
        renderAndSum<4> (lanes, M, wobble, rows, sumsLeft, sumsRight, sumLeft, sumRight, filter, in, out);
    }

    template <typename Filter>
    QUORL_WIDE_LANES void renderVoicesWide (GrainLanes& lanes, int M, const float* wobble, int rows, VoiceSums* sumsLeft,
                                            VoiceSums* sumsRight, float* sumLeft, float* sumRight, Filter* filter,
                                            const float* in, float* out) noexcept
    {
        renderAndSum<VectorMath::wideLanes> (lanes, M, wobble, rows, sumsLeft, sumsRight, sumLeft, sumRight, filter, in, out);
    }
}

// The band-limiting filter (transposed direct form II) for the length of one call.
struct GrainCloud::BandLimiter
{
    float b0, b1, b2, a1, a2, z0, z1;

    float next (float x) noexcept
    {
        const float y = b0 * x + z0;
        z0 = b1 * x - a1 * y + z1;
        z1 = b2 * x - a2 * y;
        return y;
    }
};

namespace
{
    // A smoother's values over `rows` samples. One that has settled keeps its value for as long
    // as its target holds, which it does for a call.
    __attribute__ ((always_inline)) inline void follow (Smoother& s, bool settled, float* out, int rows) noexcept
    {
        if (settled)
            std::fill (out, out + rows, s.value);
        else
            for (int r = 0; r < rows; ++r)
                out[r] = s.next();
    }
}

// A run of rows (one sample each) worked through stage by stage: the rows' inputs, smoothed
// values and LFO, their recording, then every voice through all of them, then the sums in voice
// order and the blend. A grain starts only in a run of one row, before that row is rendered, so
// the voices playing are known from a run's start; a voice reaching its end mid-run is masked off
// for the rest of it.
struct GrainCloud::RowRun
{
    int rows = 0;
    float inLeft[maxRows], inRight[maxRows], mid[maxRows], bandLimited[maxRows];
    float amount[maxRows], drift[maxRows], norm[maxRows], lfo[maxRows], wobble[maxRows];
    alignas (32) float sumLeft[maxRows], sumRight[maxRows];   // the grains of each row, in voice order
};

// The smoothers' copies for a call, which the compiler can keep in registers across the stores
// into the captures, and whether each has settled.
struct GrainCloud::Followers
{
    Smoother amount, drift, norm;
    bool amountSettled = amount.settled(), driftSettled = drift.settled(), normSettled = norm.settled();
};

inline int GrainCloud::followControls() noexcept
{
    const float amountTarget = controls.amount, driftTarget = controls.drift;
    const bool firstCall = ! inputSmoothersReady;
    if (firstCall)
    {
        amountSmoothed.snap (amountTarget);
        driftSmoothed.snap (driftTarget);
        inputSmoothersReady = true;
    }
    amountSmoothed.target = amountTarget;
    driftSmoothed.target = driftTarget;

    const int density = 8 - (int) (-24.0f * amountSmoothed.value);
    const float normTarget = 1.0f / sqrtf (0.5f * (float) std::max (4, density));
    if (firstCall)
        normSmoothed.snap (normTarget);
    normSmoothed.target = normTarget;
    return std::max (32, (int) (sampleRate * (double) 0.12f / (double) std::max (1, density)));
}

inline int GrainCloud::rowsInRun (int remaining) const noexcept
{
    // A grain starts in a run of its own row; the start after it is at least 32 rows later.
    if (spawnCountdown <= 1 || retiring != 0)
        return 1;
    const int rows = std::min ({ maxRows, remaining, spawnCountdown - 1 });
    // The rows are all recorded before any is rendered: only right while no voice can read what
    // the later rows write.
    return frozen || rows == 1 || clearOfTheWriter (rows) ? rows : 1;
}

__attribute__ ((always_inline)) inline void GrainCloud::followRows (RowRun& run, Followers& f, BandLimiter* bandLimiter,
                                                                    const float* left, const float* right) noexcept
{
    const int rows = run.rows;
    const double lfoInc = 0.23 / sampleRate;
    for (int r = 0; r < rows; ++r)
    {
        const float inL = EngineMath::boundedInput (left[r]), inR = EngineMath::boundedInput (right[r]);
        run.inLeft[r] = inL;
        run.inRight[r] = inR;
        const float mid = 0.5f * (inL + inR);
        run.mid[r] = mid;
        if (bandLimiter != nullptr)
            run.bandLimited[r] = bandLimiter->next (mid);
        EngineMath::lfoArguments (grainLfoPhase, lfoInc, run.lfo + r, 1);
    }
    VectorMath::sinArray (run.lfo, rows);

    follow (f.amount, f.amountSettled, run.amount, rows);
    follow (f.drift, f.driftSettled, run.drift, rows);
    follow (f.norm, f.normSettled, run.norm, rows);
    for (int r = 0; r < rows; ++r)
        run.wobble[r] = run.lfo[r] * run.drift[r] * 0.0173f * 0.3f + 1.0f;
}

__attribute__ ((always_inline)) inline void GrainCloud::recordRows (const RowRun& run, float fadeStep, int fadeLength) noexcept
{
    float* const raw = captures.data();
    float* const band = raw + bandLimitedOffset();
    int r = 0;
    // What is overwritten first after a release is the held audio's continuation.
    for (; r < run.rows && resumeFadePos >= 0; ++r)
    {
        const float f = 0.5f - 0.5f * cosf (((float) resumeFadePos + 0.5f) * fadeStep);   // rises from 0 to 1
        const int at = captureWritePos;
        raw[at] = raw[at] + (run.mid[r] - raw[at]) * f;
        band[at] = band[at] + (run.bandLimited[r] - band[at]) * f;
        if (++resumeFadePos >= fadeLength)
            resumeFadePos = -1;
        if (++captureWritePos >= captureLength)
            captureWritePos = 0;
    }
    while (r < run.rows)
    {
        const int count = std::min (run.rows - r, captureLength - captureWritePos);
        std::copy (run.mid + r, run.mid + r + count, raw + captureWritePos);
        std::copy (run.bandLimited + r, run.bandLimited + r + count, band + captureWritePos);
        r += count;
        captureWritePos += count;
        if (captureWritePos >= captureLength)
            captureWritePos = 0;
    }
}

inline void GrainCloud::fadeRetiring (float fadeStep) noexcept
{
    const float fade = 0.5f + 0.5f * cosf ((float) ++retirePos * fadeStep);   // falls from 1 to 0
    for (int v = 0; v < numVoices; ++v)
        if ((retiring >> v) & 1u)
        {
            lanes.gainLeft[v] = voices[v].gainLeft * fade;
            lanes.gainRight[v] = voices[v].gainRight * fade;
        }
}

inline void GrainCloud::stopRetired() noexcept
{
    for (int v = 0; v < numVoices; ++v)
        if ((retiring >> v) & 1u)
            lanes.active[v] = 0;
    retiring = 0;
}

inline bool GrainCloud::clearOfTheWriter (int rows) const noexcept
{
    using EngineMath::Float4;
    using EngineMath::Int4;
    // Over `rows` rows a voice reads at most rate * 1.01 a row ahead of where it is (the drift
    // wobble moves its rate by half a per cent at most), and the writer writes `rows` slots from
    // where it is. Four voices at a time.
    const float Mf = (float) captureLength, writer = (float) captureWritePos, span = (float) rows + 2.0f;
    Int4 near {};
    for (int v = 0; v < numVoices; v += 4)
    {
        Float4 position, rate;
        Int4 active;
        EngineMath::load (position, lanes.position + v);
        EngineMath::load (rate, lanes.rate + v);
        std::memcpy (&active, lanes.active + v, sizeof active);
        Float4 ahead = writer - position;   // how far the writer is ahead of the voice
        ahead = ahead < 0.0f ? ahead + Mf : ahead;
        const Float4 reach = (float) rows * rate * 1.01f + 2.0f;
        near |= ((ahead <= reach + 2.0f) | (Mf - ahead <= span)) & active;
    }
    return (near[0] | near[1] | near[2] | near[3]) == 0;
}

__attribute__ ((always_inline)) inline void GrainCloud::render (RowRun& run, BandLimiter* bandLimiter) noexcept
{
    const int M = captureLength;
    if (VectorMath::wide)
        renderVoicesWide (lanes, M, run.wobble, run.rows, grainSums[0], grainSums[1], run.sumLeft, run.sumRight,
                          bandLimiter, run.mid, run.bandLimited);
    else
        renderVoices4 (lanes, M, run.wobble, run.rows, grainSums[0], grainSums[1], run.sumLeft, run.sumRight,
                       bandLimiter, run.mid, run.bandLimited);
}

__attribute__ ((always_inline)) inline void GrainCloud::finishRun (const RowRun& run, float* outL, float* outR) noexcept
{
    for (int r = 0; r < run.rows; ++r)
    {
        outL[r] = run.inLeft[r] + (run.norm[r] * run.sumLeft[r] - run.inLeft[r]) * run.amount[r];
        outR[r] = run.inRight[r] + (run.norm[r] * run.sumRight[r] - run.inRight[r]) * run.amount[r];
    }
}

void GrainCloud::process (float* outL, float* outR, int numSamples) noexcept
{
    const float pitch = controls.pitch;
    const int spacing = followControls();
    Followers followers { amountSmoothed, driftSmoothed, normSmoothed };
    // The 8 ms fades after a release: recording back into the input, grains ahead of it out.
    const int fadeLength = spliceLength();
    const float fadeStep = EngineMath::piFloat / (float) fadeLength;
    // The filter in locals: the captures' float stores could otherwise overwrite the members for
    // all the compiler knows, which would send them through memory every sample.
    BandLimiter bandLimiter { lowpassB0, lowpassB1, lowpassB2, lowpassA1, lowpassA2, lowpassState[0], lowpassState[1] };

    RowRun run;
    lanes.captures = captures.data();
    prefetchReads (lanes, captureLength, numSamples);

    // Each run's inputs are read before its outputs are written over them.
    for (int n = 0; n < numSamples; n += run.rows)
    {
        run.rows = rowsInRun (numSamples - n);
        // A run of one row may have a voice that reads what it records: it is recorded before it
        // is rendered. No voice reads what a longer run records (rowsInRun), so that is recorded
        // after, its filter running beside the voices.
        const bool recordFirst = ! frozen && run.rows == 1, recordAfter = ! frozen && run.rows > 1;
        followRows (run, followers, recordFirst ? &bandLimiter : nullptr, outL + n, outR + n);
        if (recordFirst)
            recordRows (run, fadeStep, fadeLength);

        // A grain that starts plays its first sample in the row it starts in.
        const bool starts = spawnCountdown <= 1;
        spawnCountdown -= run.rows;
        if (starts)
        {
            spawnCountdown = spacing;
            if (run.amount[0] > 0.001f)
                spawnGrain (run.amount[0], pitch, run.drift[0], run.lfo[0]);
        }

        if (__builtin_expect (retiring != 0, 0))
            fadeRetiring (fadeStep);
        render (run, recordAfter ? &bandLimiter : nullptr);
        if (recordAfter)
            recordRows (run, fadeStep, fadeLength);
        if (retiring != 0 && retirePos >= fadeLength)
            stopRetired();
        finishRun (run, outL + n, outR + n);
    }

    lowpassState[0] = bandLimiter.z0;
    lowpassState[1] = bandLimiter.z1;
    amountSmoothed = followers.amount;
    driftSmoothed = followers.drift;
    normSmoothed = followers.norm;
}
