#include "engine/WashTank.h"
#include "engine/EngineMath.h"
#include "engine/VectorMath.h"

#include <algorithm>
#include <cmath>

void WashTank::prepare (double sampleRate)
{
    static constexpr int tapLineL[numTaps] = { 9, 9, 10, 11, 5, 6, 7 };
    static constexpr int tapBaseL[numTaps] = { 266, 2974, 1913, 1996, 1990, 187, 1066 };
    static constexpr int tapLineR[numTaps] = { 5, 5, 6, 7, 9, 10, 11 };
    static constexpr int tapBaseR[numTaps] = { 353, 3627, 1228, 2673, 2111, 335, 121 };

    const double sr = sampleRate;
    const double srForFixedSizes = std::max (96000.0, sr);
    const double r = sr / referenceRate;
    const double rMax = srForFixedSizes / referenceRate;
    excursion = (float) (16.0 * r);
    const int excursionMax = EngineMath::ceilToInt (16.0 * rMax) + 4;

    int total = 0;
    for (int j = 0; j < numLines; ++j)
    {
        tankDelay[j] = std::max (4, (int) std::lround (lineBase[j] * r));
        tankSize[j] = excursionMax + EngineMath::ceilToInt (lineBase[j] * rMax) + 8;
        tankOffset[j] = total;
        total += tankSize[j];
    }
    tankLines.resize ((size_t) total);

    for (int k = 0; k < numTaps; ++k)
    {
        tapLineLeft[k] = tapLineL[k];
        tapLineRight[k] = tapLineR[k];
        tapDelayLeft[k] = std::max (1, (int) std::lround (tapBaseL[k] * r));
        tapDelayRight[k] = std::max (1, (int) std::lround (tapBaseR[k] * r));
    }

    auto reduce = [total] (int k) { return ((k % total) + total) % total; };
    for (int j = 0; j < numLines; ++j)
    {
        lineWrite[j] = reduce (tankOffset[j] + tankSize[j]);
        lineDelayed[j] = reduce (lineWrite[j] - tankDelay[j]);
    }
    // A tap of delay t reads after its sample's writes, t - 1 samples behind the one just written.
    runLength = tileSize;
    for (int k = 0; k < numTaps; ++k)
    {
        tapStartLeft[k] = reduce (lineWrite[tapLineLeft[k]] + 1 - tapDelayLeft[k]);
        tapStartRight[k] = reduce (lineWrite[tapLineRight[k]] + 1 - tapDelayRight[k]);
        runLength = std::min ({ runLength, tapDelayLeft[k] - 1, tapDelayRight[k] - 1 });
    }
    // A line reads its delay back; the modulated ones as little as the delay less the sweep,
    // less one for the interpolation's newest point and one for rounding.
    for (int j = 0; j < numLines; ++j)
    {
        const bool modulated = j == leftHalf || j == rightHalf;
        runLength = std::min (runLength, modulated ? (int) ((float) tankDelay[j] - excursion) - 2 : tankDelay[j]);
    }
    runLength = std::max (1, runLength);

    static constexpr double lfoHz[numLfos] = { 1.0, 0.95, 0.713, 0.527 };
    for (int k = 0; k < numLfos; ++k)
        lfoInc[k] = lfoHz[k] / sr;
    highpassCoef = EngineMath::onePole (EngineMath::angular (95.0f), sr);      // keeps the loop free of rumble
    coef12k = EngineMath::onePole (EngineMath::angular (12000.0f), sr);       // output low-pass at depth 0
    coef5k = EngineMath::onePole (EngineMath::angular (5000.0f), sr);         // ... and at depth 1

    predelaySize = EngineMath::ceilToInt (0.1 * srForFixedSizes) + 8;
    predelayLine.resize ((size_t) predelaySize);
    predelayMax = (float) (longestPredelaySeconds * sr);

    shimmer.prepare (sr);

    const float coef20ms = EngineMath::followCoef (0.02, sr);
    const float coef30ms = EngineMath::followCoef (0.03, sr);
    for (auto* s : { &smoothers.feedbackSmoothed, &smoothers.inputGainSmoothed })
        s->coef = coef30ms;
    smoothers.predelay.fadeLength = std::max (1, (int) (0.03 * sr));
    smoothers.predelay.fadeStep = 1.0f / (float) smoothers.predelay.fadeLength;
    for (auto* s : { &smoothers.dampingSmoothed, &smoothers.bandwidthSmoothed, &smoothers.shimmerSmoothed, &smoothers.washSmoothed,
                     &smoothers.earlySmoothed, &smoothers.lateSmoothed, &smoothers.outLowpassCoefSmoothed })
        s->coef = coef20ms;
}

void WashTank::reset() noexcept
{
    forEachBuffer ([] (std::vector<float>& buffer) { std::fill (buffer.begin(), buffer.end(), 0.0f); });
    resetState();
}

void WashTank::resetState() noexcept
{
    shimmer.resetState();
    state = State {};
    blendGains = Blend {};
    tankSmoothersReady = false;
}

std::size_t WashTank::bufferBytes() const noexcept
{
    return (tankLines.size() + predelayLine.size()) * sizeof (float) + shimmer.bufferBytes();
}

namespace
{
    // A position in the ring given as 0 <= k < 2 size, reduced into it.
    inline int wrap (int k, int size) noexcept { return k >= size ? k - size : k; }

    // `count` samples of the ring from `start` on (0 <= start < size), in order across its end.
    void readRing (const float* ring, int size, int start, float* to, int count) noexcept
    {
        const int before = std::min (count, size - start);
        std::copy (ring + start, ring + start + before, to);
        std::copy (ring, ring + (count - before), to + before);
    }

    // The same `count` samples where they lie in one stretch of the ring, else copied into `spare`.
    const float* ringRun (const float* ring, int size, int start, float* spare, int count) noexcept
    {
        if (start + count <= size)
            return ring + start;
        readRing (ring, size, start, spare, count);
        return spare;
    }

    // piece (done, n, reads) over `count` samples that N reads take from the ring, the k-th from
    // at[k] on: in pieces that end wherever a read reaches the ring's end, so that reads[k] points
    // into the ring itself, n samples in one stretch. Leaves at[k] where the reads end.
    template <int N, typename Piece>
    __attribute__ ((always_inline)) inline void acrossRingEnds (const float* ring, int size, int (&at)[N], int count, Piece&& piece) noexcept
    {
        for (int done = 0; done < count;)
        {
            int n = count - done;
            for (int r : at)
                n = std::min (n, size - r);
            const float* reads[N];
            for (int k = 0; k < N; ++k)
                reads[k] = ring + at[k];
            piece (done, n, reads);
            for (int& r : at)
                r = wrap (r + n, size);
            done += n;
        }
    }

    void writeRing (float* ring, int size, int start, const float* from, int count) noexcept
    {
        const int before = std::min (count, size - start);
        std::copy (from, from + before, ring + start);
        std::copy (from + before, from + count, ring);
    }

    // An all-pass of gain g over a run, given what its line delays (d): the line takes
    // v = x + g d and x becomes d - g v.
    __attribute__ ((always_inline)) inline void allpassRun (float* __restrict x, const float* __restrict d, float* __restrict v, float g, int count) noexcept
    {
        for (int i = 0; i < count; ++i)
        {
            v[i] = x[i] + g * d[i];
            x[i] = d[i] - g * v[i];
        }
    }

    // The same with the signs of g swapped: v = x - g d, x becomes d + g v.
    __attribute__ ((always_inline)) inline void invertedAllpassRun (float* __restrict x, const float* __restrict d, float* __restrict v, float g, int count) noexcept
    {
        for (int i = 0; i < count; ++i)
        {
            v[i] = x[i] - g * d[i];
            x[i] = d[i] + g * v[i];
        }
    }

    template <typename Ints>
    __attribute__ ((always_inline)) inline bool sameInEveryLane (const Ints& v) noexcept { return EngineMath::orOfLanes (v ^ v[0]) == 0; }

    // The four points of W lanes' Catmull-Rom reads, newest point ym first: lane k reads ip[k]
    // behind the line's write offset `write` from ring position at + k (0 <= at, write < size). A
    // sweep moves its delay by far less than a sample a sample, so the lanes mostly share the
    // whole part: their points then lie side by side in the ring, and each is one load of W
    // neighbours.
    template <int W>
    __attribute__ ((always_inline)) inline void catmullRomPoints (const float* ring, int size, int at, int write,
                                                                  const typename EngineMath::LaneTypes<W>::Ints& ip,
                                                                  typename EngineMath::LaneTypes<W>::Floats& ym,
                                                                  typename EngineMath::LaneTypes<W>::Floats& y0,
                                                                  typename EngineMath::LaneTypes<W>::Floats& y1,
                                                                  typename EngineMath::LaneTypes<W>::Floats& y2) noexcept
    {
        using namespace EngineMath;
        using Ints = typename LaneTypes<W>::Ints;
        int oldest = at + write - ip[0] - 2;   // lane 0's oldest point
        oldest = oldest < 0 ? oldest + size : (oldest >= size ? oldest - size : oldest);
        if (sameInEveryLane (ip) && oldest + W + 2 < size)
        {
            load (y2, ring + oldest);
            load (y1, ring + oldest + 1);
            load (y0, ring + oldest + 2);
            load (ym, ring + oldest + 3);
            return;
        }
        Ints b;
        ringPositions<W> (at, size, b);
        b = b + write - ip;
        auto near = [ring, size] (const Ints& position, typename LaneTypes<W>::Floats& read) __attribute__ ((always_inline))
        {
            const Ints k = position < 0 ? position + size : (position >= size ? position - size : position);
            gather<W> (ring, k, read);
        };
        near (b + 1, ym);
        near (b, y0);
        near (b - 1, y1);
        near (b - 2, y2);
    }

    // The decay all-pass of 0.5 over a run (what the half gives `in`, what its line delays `d`,
    // what the line takes in `v`), then the clipper into the half's last line: W samples at a
    // time, shaped sample by sample only where one of them reaches the knee (a signal in the loop
    // mostly stays below it).
    template <int W>
    __attribute__ ((always_inline)) inline void decayRun (const float* in, const float* d, float* v, float* out, int count) noexcept
    {
        using namespace EngineMath;
        using Floats = typename LaneTypes<W>::Floats;
        using Ints = typename LaneTypes<W>::Ints;
        constexpr float knee = 0.8f, width = 0.19f;
        int i = 0;
        for (; i + W <= count; i += W)
        {
            Floats x, delayed;
            load (x, in + i);
            load (delayed, d + i);
            const Floats taken = x + 0.5f * delayed;
            store (v + i, taken);
            x = delayed - 0.5f * taken;
            const Floats magnitude = (Floats) ((Ints) x & 0x7fffffff);
            if (orOfLanes (magnitude > knee) == 0)
                store (out + i, x);
            else
                for (int k = 0; k < W; ++k)
                    out[i + k] = softKnee (x[k], knee, width);
        }
        for (; i < count; ++i)
        {
            v[i] = in[i] + 0.5f * d[i];
            out[i] = softKnee (d[i] - 0.5f * v[i], knee, width);
        }
    }
}

void WashTank::setTargets (const TankControls& c) noexcept
{
    const float oneMinusT = 1.0f - c.tone;
    const float oneMinusP = 1.0f - c.depth;

    // Every smoother jumps to its target on the first call after reset().
    auto follow = [this] (Smoother& smoother, float target)
    {
        if (tankSmoothersReady)
            smoother.target = target;
        else
            smoother.snap (target);
    };
    follow (smoothers.feedbackSmoothed, c.freeze ? 0.9995f : loopGainFor (c.decay));
    follow (smoothers.dampingSmoothed, c.freeze ? 0.0005f : 0.3f * oneMinusT * oneMinusT * oneMinusT + 0.0005f);
    follow (smoothers.inputGainSmoothed, c.freeze ? 0.0f : 1.0f);
    follow (smoothers.bandwidthSmoothed, 0.9995f);
    follow (smoothers.shimmerSmoothed, 0.9f * c.shimmer);
    follow (smoothers.washSmoothed, c.wash);
    if (tankSmoothersReady)
        smoothers.predelay.target = c.depth * predelayMax;
    else
        smoothers.predelay.snap (c.depth * predelayMax);
    follow (smoothers.earlySmoothed, 0.55f * oneMinusP * oneMinusP);
    follow (smoothers.lateSmoothed, 0.55f + 0.45f * c.depth);
    follow (smoothers.outLowpassCoefSmoothed, coef12k + (coef5k - coef12k) * c.depth);
    tankSmoothersReady = true;
}

void WashTank::prefetch (const State& st, const PredelayTaps& predelay, int count) const noexcept
{
    // With many instances the lines come back from memory: what this call reads was written 5 to
    // 14 blocks ago, in more streams (each line's read and write, each tap) than the hardware's
    // prefetcher follows. The requests go out together before the work, so that their waits overlap.
    using EngineMath::prefetchRing;
    const float* const ring = tankLines.data();
    const int size = (int) tankLines.size();
    const int swing = EngineMath::ceilToInt (excursion) + 2;   // a swept read's reach either side
    for (int j = 0; j < numLines; ++j)
    {
        const int reach = j == leftHalf || j == rightHalf ? swing : 0;
        prefetchRing<false> (ring, size, st.tankWriteCount + lineDelayed[j] - reach, count + 2 * reach);
        prefetchRing<true> (ring, size, st.tankWriteCount + lineWrite[j], count);
    }
    for (int k = 0; k < numTaps; ++k)
    {
        prefetchRing<false> (ring, size, st.tankWriteCount + tapStartLeft[k], count);
        prefetchRing<false> (ring, size, st.tankWriteCount + tapStartRight[k], count);
    }
    const int w = st.predelayWritePos;
    prefetchRing<true> (predelayLine.data(), predelaySize, w, count);
    auto predelayRead = [&] (float delay)
    { prefetchRing<false> (predelayLine.data(), predelaySize, w - EngineMath::ceilToInt (delay) - 1, count + 2); };
    predelayRead (predelay.from);
    if (predelay.to != predelay.from)   // fading
        predelayRead (predelay.to);
    shimmer.prefetch (count);
}

void WashTank::followControls (Smoothers& sm, int count) noexcept
{
    Smoother* const followers[numControls] = { &sm.feedbackSmoothed, &sm.inputGainSmoothed, &sm.dampingSmoothed,
                                               &sm.bandwidthSmoothed, &sm.shimmerSmoothed, &sm.washSmoothed,
                                               &sm.earlySmoothed, &sm.lateSmoothed, &sm.outLowpassCoefSmoothed };
    for (int k = 0; k < numControls; ++k)
    {
        Smoother s = *followers[k];
        float* const values = control[k];
        if (s.settled())
        {
            // A settled control fills its whole row once and leaves it while it holds.
            if (! (controlHeld[k] && values[0] == s.value))
                std::fill (values, values + tileSize, s.value);
            controlHeld[k] = true;
        }
        else
        {
            for (int i = 0; i < count; ++i)
                values[i] = s.next();
            controlHeld[k] = false;
        }
        *followers[k] = s;
    }
}

__attribute__ ((always_inline)) inline void WashTank::lfoArguments (State& st, int count) noexcept
{
    // The four phases step in one loop: each is a chain of additions from sample to sample, and
    // side by side the four chains overlap where one after another they would add up.
    double phase[numLfos];
    std::copy (st.lfoPhase, st.lfoPhase + numLfos, phase);
    bool wraps = false;
    for (int k = 0; k < numLfos; ++k)
        wraps = wraps || phase[k] + (count + 1) * lfoInc[k] >= 1.0;
    if (wraps)
        stepLfos<true> (phase, count);
    else
        stepLfos<false> (phase, count);   // the common tile, whose chains are additions alone
    std::copy (phase, phase + numLfos, st.lfoPhase);
}

template <bool mayWrap>
__attribute__ ((always_inline)) inline void WashTank::stepLfos (double* phase, int count) noexcept
{
    // Without a wrap in the tile (the phases only grow, and one increment more is far beyond the
    // rounding of a tile's additions) the test for it is false throughout and is left out.
    for (int i = 0; i < count; ++i)
    {
        for (int k = 0; k < numLfos; ++k)
        {
            phase[k] += lfoInc[k];
            if (mayWrap && phase[k] >= 1.0)
                phase[k] -= 1.0;
            scratch[k][i] = (float) (EngineMath::twoPi * phase[k]);
        }
    }
}

__attribute__ ((always_inline)) inline void WashTank::sumTaps (const int* taps, int ringCount, float* sums, int count) noexcept
{
    // 0.6 (t0 + t1 - t2 + t3 - t4 - t5 - t6), adding the taps in that order, in one pass.
    const int size = (int) tankLines.size();
    int at[numTaps];
    for (int k = 0; k < numTaps; ++k)
        at[k] = wrap (ringCount + taps[k], size);
    acrossRingEnds (tankLines.data(), size, at, count, [sums] (int done, int n, const float* const* t) __attribute__ ((always_inline))
    {
        float* const out = sums + done;
        for (int i = 0; i < n; ++i)
            out[i] = 0.6f * ((((((t[0][i] + t[1][i]) - t[2][i]) + t[3][i]) - t[4][i]) - t[5][i]) - t[6][i]);
    });
}

template <int W>
__attribute__ ((always_inline)) inline void WashTank::takeInput (const float* left, const float* right, int begin, int end, PredelayTaps& predelay,
                          State& st) noexcept
{
    // What enters the tank, predelayed and scaled by the input gain, into `diffused`, which
    // filterRun then works on in place.
    float* const e = diffused;
    const float* const inGain = control[inputGainControl];
    float* const pre = predelayLine.data();
    const int preSize = predelaySize;
    int w = st.predelayWritePos;

    if (predelay.settled())
    {
        // One tap for the whole run: the run's input goes in first, then the tap is read W
        // samples at a time (a tap reads at or behind the sample just written, and the line
        // outlasts the longest predelay by far more than a run).
        using namespace EngineMath;
        const int first = w;
        // Up to the line's end, then on from its start.
        const int before = std::min (end - begin, preSize - first);
        for (int i = 0; i < before; ++i)
            pre[first + i] = (right[begin + i] + left[begin + i]) * 0.5f;
        for (int i = before; i < end - begin; ++i)
            pre[i - before] = (right[begin + i] + left[begin + i]) * 0.5f;
        w = wrap (first + (end - begin), preSize);
        using Floats = typename LaneTypes<W>::Floats;
        using Ints = typename LaneTypes<W>::Ints;
        const Floats tap = Floats {} + predelay.from;
        int i = begin;
        for (; i + W <= end; i += W)
        {
            const int at = first + (i - begin) < preSize ? first + (i - begin) : first + (i - begin) - preSize;
            Ints positions;
            ringPositions<W> (at, preSize, positions);
            Floats read, gain;
            ringReadSpaced<W, 1> (pre, preSize, positions, tap, read);
            load (gain, inGain + i);
            const Floats y = read * gain;
            store (e + i, y);
        }
        for (; i < end; ++i)
        {
            const int at = first + (i - begin) < preSize ? first + (i - begin) : first + (i - begin) - preSize;
            e[i] = ringRead (pre, preSize, at, predelay.from) * inGain[i];
        }
    }
    else
    {
        for (int i = begin; i < end; ++i)
        {
            const float x = (right[i] + left[i]) * 0.5f;
            pre[w] = x;
            // While depth moves, the tap faded to takes its share.
            const float toShare = predelay.next();
            float delayed = EngineMath::ringRead (pre, preSize, w, predelay.from);
            if (toShare != 0.0f)
                delayed = delayed + (EngineMath::ringRead (pre, preSize, w, predelay.to) - delayed) * toShare;
            if (++w >= preSize)
                w = 0;
            e[i] = delayed * inGain[i];
        }
    }
    st.predelayWritePos = w;
}

template <int W>
__attribute__ ((always_inline)) inline void WashTank::filterRun (int begin, int end, State& st) noexcept
{
    // What the input diffusers and the halves' damping read of the lines.
    const int size = (int) tankLines.size();
    int at[filterReads];
    for (int j = 0; j < inputDiffusers; ++j)
        at[j] = wrap (st.tankWriteCount + lineDelayed[j], size);
    at[inputDiffusers] = wrap (st.tankWriteCount + lineDelayed[leftHalf + 1], size);
    at[inputDiffusers + 1] = wrap (st.tankWriteCount + lineDelayed[rightHalf + 1], size);

    acrossRingEnds (tankLines.data(), size, at, end - begin, [&] (int done, int n, const float* const* reads) __attribute__ ((always_inline))
    {
        filterPiece<W> (begin + done, n, reads, st);
    });
}

// The filters of a piece of a run (filterPiece): the rows they read and write from the piece's
// start, and the tank's state in a local copy.
struct WashTank::FilterPass
{
    static constexpr float diffusion[inputDiffusers] = { 0.75f, 0.75f, 0.625f, 0.625f };

    FilterPass (WashTank& t, int begin, const float* const* r, const State& st) noexcept
        : e (t.diffused + begin), outL (t.halfLeft + begin), outR (t.halfRight + begin),
          yL (t.scratch[0] + begin), yR (t.scratch[1] + begin),
          bw (t.control[bandwidthControl] + begin), damp (t.control[dampingControl] + begin),
          fb (t.control[feedbackControl] + begin), late (t.control[lateControl] + begin),
          early (t.control[earlyControl] + begin), lowpass (t.control[lowpassControl] + begin),
          reads (r), hpCoef (t.highpassCoef), s (st)
    {
        for (int j = 0; j < inputDiffusers; ++j)
            taken[j] = t.lineInput[j] + begin;
    }

    // The bandwidth filter, giving what enters the diffusers, and the halves' damping, high-pass
    // and loop gain on what their first delays give back.
    __attribute__ ((always_inline)) float bandAndDamp (int i) noexcept
    {
        const float y = e[i];
        s.bandwidthState = y + (s.bandwidthState - y) * (1.0f - bw[i]);
        const float dL = reads[inputDiffusers][i], dR = reads[inputDiffusers + 1][i];
        s.dampLeft = dL + (s.dampLeft - dL) * damp[i];
        s.dampRight = dR + (s.dampRight - dR) * damp[i];
        s.highpassLeft += (s.dampLeft - s.highpassLeft) * hpCoef;
        s.highpassRight += (s.dampRight - s.highpassRight) * hpCoef;
        outL[i] = (s.dampLeft - s.highpassLeft) * fb[i];
        outR[i] = (s.dampRight - s.highpassRight) * fb[i];
        return s.bandwidthState * bw[i];
    }

    // The input diffusers and the output low-passes' inputs, for W samples side by side or for one.
    template <typename V>
    __attribute__ ((always_inline)) void diffuse (int i, const V& entering) noexcept
    {
        using EngineMath::load, EngineMath::store;
        V x = entering;
        for (int j = 0; j < inputDiffusers; ++j)
        {
            V d;
            load (d, reads[j] + i);
            const V v = x + diffusion[j] * d;
            store (taken[j] + i, v);
            x = d - diffusion[j] * v;
        }
        store (e + i, x);
        V sumL, sumR, lateGain, earlyGain;
        load (sumL, yL + i);
        load (sumR, yR + i);
        load (lateGain, late + i);
        load (earlyGain, early + i);
        store (yL + i, sumL * lateGain + x * earlyGain);
        store (yR + i, sumR * lateGain + x * earlyGain);
    }

    __attribute__ ((always_inline)) void lowpassStep (int i) noexcept
    {
        s.outLowpassLeft += (yL[i] - s.outLowpassLeft) * lowpass[i];
        s.outLowpassRight += (yR[i] - s.outLowpassRight) * lowpass[i];
        yL[i] = s.outLowpassLeft;
        yR[i] = s.outLowpassRight;
    }

    float* const e;       // in: the predelayed input; out: after the diffusers
    float* const outL;    // what the halves' decay all-passes take
    float* const outR;
    float* const yL;      // in: the taps' sums; out: the low-passes
    float* const yR;
    const float* const bw;
    const float* const damp;
    const float* const fb;
    const float* const late;
    const float* const early;
    const float* const lowpass;
    const float* const* const reads;   // the diffusers' lines, then the halves' first delays
    float* taken[inputDiffusers];      // what the diffusers' lines take in
    const float hpCoef;
    State s;
};

template <int W>
__attribute__ ((always_inline)) inline void WashTank::filterPiece (int begin, int count, const float* const* reads,
                                                                   State& st) noexcept
{
    // Every filter whose state runs from sample to sample: the bandwidth filter on what enters,
    // each half's damping, high-pass and loop gain on what its first delay gives back, and the
    // output low-passes, on the taps' sums and the diffused input (after the input diffusers,
    // which take W samples side by side). Each group of W samples steps the first two while the
    // low-passes step through the group before it, so that the chains overlap. All they read of
    // the lines was written before the run began, so the halves' filters run ahead of the rest
    // of the loop.
    FilterPass f (*this, begin, reads, st);
    int i = 0;
    int pending = -1;   // the group whose low-passes are still to step
    for (; i + W <= count; i += W)
    {
        typename EngineMath::LaneTypes<W>::Floats x {};
        for (int k = 0; k < W; ++k)
        {
            x[k] = f.bandAndDamp (i + k);
            if (pending >= 0)
                f.lowpassStep (pending + k);
        }
        f.diffuse (i, x);
        pending = i;
    }
    if (pending >= 0)
        for (int k = 0; k < W; ++k)
            f.lowpassStep (pending + k);
    for (; i < count; ++i)
    {
        f.diffuse (i, f.bandAndDamp (i));
        f.lowpassStep (i);
    }
    st = f.s;
}

template <int W>
__attribute__ ((always_inline)) inline void WashTank::modulatedAllpassRun (int j, int begin, int count, int ringCount, const float* back, const float* shifted,
                                                                           float* out) noexcept
{
    // The half takes in the other half's return (what came `back`, mixed towards the `shifted`
    // one by the shimmer) times the loop gain, plus the diffused input; a Catmull-Rom read at the
    // line's delay plus the sweep, as an inverted all-pass of 0.7.
    const float* const mix = control[shimmerControl] + begin;
    const float* const fb = control[feedbackControl] + begin;
    const float* const e = diffused + begin;
    const float* const ring = tankLines.data();
    const int size = (int) tankLines.size();
    const int write = lineWrite[j];
    const float delay = (float) tankDelay[j];
    float* const v = lineInput[j] + begin;
    const float* const mod = (j == leftHalf ? modLeft : modRight) + begin;
    auto near = [ring, size] (int k)
    {
        if (k < 0)
            k += size;
        else if (k >= size)
            k -= size;
        return ring[k];
    };
    int i = 0;
    {
        using namespace EngineMath;
        using Floats = typename LaneTypes<W>::Floats;
        using Ints = typename LaneTypes<W>::Ints;
        for (; i + W <= count; i += W)
        {
            Floats D, gain, returned, lifted, share, entering;
            load (D, mod + i);
            load (gain, fb + i);
            load (returned, back + i);
            load (lifted, shifted + i);
            load (share, mix + i);
            load (entering, e + i);
            const Floats in = gain * (returned + (lifted - returned) * share) + entering;
            D = delay + D;
            const Ints ip = __builtin_convertvector (D, Ints);
            const Floats f = D - __builtin_convertvector (ip, Floats);
            Floats ym, y0, y1, y2;
            catmullRomPoints<W> (ring, size, wrap (ringCount + i, size), write, ip, ym, y0, y1, y2);
            const Floats a = y0 + 0.5f * f * ((y1 - ym) + f * ((2.0f * ym - 5.0f * y0 + 4.0f * y1 - y2)
                                                                + f * (3.0f * (y0 - y1) + y2 - ym)));
            const Floats into = in - 0.7f * a;
            const Floats passed = a + 0.7f * into;
            store (v + i, into);
            store (out + i, passed);
        }
    }
    for (; i < count; ++i)
    {
        const float D = delay + mod[i];
        const int ip = (int) D;
        const float f = D - (float) ip;
        const int b = wrap (ringCount + i, size) + write - ip;
        const float ym = near (b + 1), y0 = near (b), y1 = near (b - 1), y2 = near (b - 2);
        const float a = y0 + 0.5f * f * ((y1 - ym) + f * ((2.0f * ym - 5.0f * y0 + 4.0f * y1 - y2)
                                                          + f * (3.0f * (y0 - y1) + y2 - ym)));
        v[i] = (fb[i] * (back[i] + (shifted[i] - back[i]) * mix[i]) + e[i]) - 0.7f * a;
        out[i] = a + 0.7f * v[i];
    }
}

template <int W>
__attribute__ ((always_inline)) inline void WashTank::runLoop (int begin, int end, State& st, ShimmerShifter::Pass& shifter) noexcept
{
    const int count = end - begin;
    const int ringCount = st.tankWriteCount;
    // The loop's returns, what the last line of each half wrote a whole delay ago, lifted by the
    // shimmer shifter.
    const float* const backL = delayedRun (leftHalf + 3, ringCount, count, 0);
    const float* const backR = delayedRun (rightHalf + 3, ringCount, count, 1);
    float* const shifted = runRead[2];
    for (int i = 0; i < count; ++i)
        shifted[i] = 0.5f * (backL[i] + backR[i]);
    shifter.run<W> (shifted, shimmerPhases + begin, shimmerWeights + begin, shifted, count);

    // Each half takes the other's return: modulated all-pass, then a delay.
    modulatedAllpassRun<W> (leftHalf, begin, count, ringCount, backR, shifted, lineInput[leftHalf + 1] + begin);
    modulatedAllpassRun<W> (rightHalf, begin, count, ringCount, backL, shifted, lineInput[rightHalf + 1] + begin);

    // What the delays gave back, damped (filterRun), through the decay all-pass and the clipper
    // into each half's last line.
    float* const hL = halfLeft + begin;
    float* const hR = halfRight + begin;
    for (int half : { leftHalf, rightHalf })
        decayRun<W> (half == leftHalf ? hL : hR, delayedRun (half + 2, ringCount, count, 0), lineInput[half + 2] + begin,
                     lineInput[half + 3] + begin, count);
}

__attribute__ ((always_inline)) inline void WashTank::tapOutputs (int begin, int end, State& st) noexcept
{
    // The taps' sums through the output all-passes, into scratch[0] and [1].
    const int count = end - begin;
    sumTaps (tapStartLeft, st.tankWriteCount, scratch[0] + begin, count);
    sumTaps (tapStartRight, st.tankWriteCount, scratch[1] + begin, count);
    allpassRun (scratch[0] + begin, delayedRun (numLines - 2, st.tankWriteCount, count, 0), lineInput[numLines - 2] + begin, 0.45f,
                count);
    invertedAllpassRun (scratch[1] + begin, delayedRun (numLines - 1, st.tankWriteCount, count, 0), lineInput[numLines - 1] + begin,
                        0.45f, count);
}

__attribute__ ((always_inline)) inline void WashTank::giveOutput (float* left, float* right, int begin, int end, Blend& blend) noexcept
{
    // The output low-passes (filterRun) blended into the signal.
    const float* const yL = scratch[0];
    const float* const yR = scratch[1];
    // The blend angle only changes while the wash smoother moves: while it holds, one pair of
    // gains serves the run.
    const float* const wash = control[washControl];
    auto follow = [&blend] (float theta)
    {
        if (theta != blend.theta)
        {
            blend.theta = theta;
            blend.dry = cosf (theta);
            blend.wet = sinf (theta);
        }
    };
    if (controlHeld[washControl])
    {
        follow (wash[begin] * EngineMath::halfPiFloat);
        const float dry = blend.dry, wet = blend.wet;
        for (int i = begin; i < end; ++i)
        {
            left[i] = dry * left[i] + wet * yL[i];
            right[i] = dry * right[i] + wet * yR[i];
        }
    }
    else
    {
        for (int i = begin; i < end; ++i)
        {
            follow (wash[i] * EngineMath::halfPiFloat);
            left[i] = blend.dry * left[i] + blend.wet * yL[i];
            right[i] = blend.dry * right[i] + blend.wet * yR[i];
        }
    }
}

const float* WashTank::delayedRun (int j, int ringCount, int count, int spare) noexcept
{
    const int size = (int) tankLines.size();
    return ringRun (tankLines.data(), size, wrap (ringCount + lineDelayed[j], size), runRead[spare], count);
}

void WashTank::commitRun (int begin, int end, int ringCount) noexcept
{
    float* const ring = tankLines.data();
    const int size = (int) tankLines.size();
    for (int j = 0; j < numLines; ++j)
        writeRing (ring, size, wrap (ringCount + lineWrite[j], size), lineInput[j] + begin, end - begin);
}

template <int W>
__attribute__ ((always_inline)) inline void WashTank::runTiles (float* outL, float* outR, int numSamples, Smoothers& sm, State& st,
                                                                ShimmerShifter::Pass& shifter, Blend& blend) noexcept
{
    const int ringSize = (int) tankLines.size();
    for (int first = 0; first < numSamples; first += tileSize)
    {
        const int count = std::min (tileSize, numSamples - first);
        float* const left = outL + first;
        float* const right = outR + first;

        // The four LFO sines and the shifter's crossfade for the tile.
        lfoArguments (st, count);
        for (auto* sines : scratch)
            VectorMath::sinArray (sines, count);
        const float exc = excursion;
        for (int i = 0; i < count; ++i)
        {
            modLeft[i] = (0.7f * scratch[0][i] + 0.3f * scratch[2][i]) * exc;
            modRight[i] = (0.7f * scratch[1][i] + 0.3f * scratch[3][i]) * exc;
        }
        shimmer.advance (shimmerPhases, shimmerWeights, count);
        followControls (sm, count);

        // Runs short enough that every read in the loop and every output tap finds what was
        // written before the run began: each stage then goes through the whole run before the
        // next, and what the lines take in is written into the ring once the run is done.
        for (int begin = 0; begin < count; begin += runLength)
        {
            const int end = std::min (count, begin + runLength);
            tapOutputs (begin, end, st);
            takeInput<W> (left, right, begin, end, sm.predelay, st);
            filterRun<W> (begin, end, st);
            runLoop<W> (begin, end, st, shifter);
            giveOutput (left, right, begin, end, blend);
            commitRun (begin, end, st.tankWriteCount);
            st.tankWriteCount = wrap (st.tankWriteCount + (end - begin), ringSize);
        }
    }

}

// The tiles are built twice: for the baseline processor, and (on x86-64) for processors with
// AVX2, whose wider registers the loops over a run take.
void WashTank::runTilesNarrow (float* outL, float* outR, int numSamples, Smoothers& sm, State& st,
                               ShimmerShifter::Pass& shifter, Blend& blend) noexcept
{
    runTiles<4> (outL, outR, numSamples, sm, st, shifter, blend);
}

QUORL_WIDE_LANES
void WashTank::runTilesWide (float* outL, float* outR, int numSamples, Smoothers& sm, State& st,
                             ShimmerShifter::Pass& shifter, Blend& blend) noexcept
{
    runTiles<VectorMath::wideLanes> (outL, outR, numSamples, sm, st, shifter, blend);
}

bool WashTank::process (float* outL, float* outR, int numSamples) noexcept
{
    setTargets (controls);

    // The pass runs on local copies of the smoothers, the state and the shifter's position: the
    // compiler can keep those in registers, where it could not prove that the writes into the
    // lines leave the members alone.
    Smoothers sm = smoothers;
    State st = state;
    // Two tiles' worth at most: a longer call's later stretches would only push its first ones
    // out of the cache before they are used.
    prefetch (st, sm.predelay, std::min (numSamples, 2 * tileSize));
    ShimmerShifter::Pass shifter = shimmer.begin();
    Blend blend = blendGains;

    if (VectorMath::wide)
        runTilesWide (outL, outR, numSamples, sm, st, shifter, blend);
    else
        runTilesNarrow (outL, outR, numSamples, sm, st, shifter, blend);

    smoothers = sm;
    state = st;
    blendGains = blend;
    shimmer.finish (shifter);

    // A non-finite filter state would ring for ever: silence the tank instead.
    if (! std::isfinite (state.dampLeft) || ! std::isfinite (state.dampRight) || ! std::isfinite (state.bandwidthState))
    {
        reset();
        return true;
    }
    return false;
}
