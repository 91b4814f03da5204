#include "engine/BlurNetwork.h"
#include "engine/EngineMath.h"
#include "engine/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

void BlurNetwork::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    blurLength = EngineMath::ceilToInt (0.12 * sampleRate) + 8;   // 90 ms plus 4 ms of sweep, and room
    for (auto& l : blurLines)
        l.resize ((size_t) blurLength);
    // The feedback path's high-pass at 60 Hz keeps low rumble from building up in the loops.
    blurHighpassCoef = EngineMath::onePole (EngineMath::angular (60.0f), sampleRate);
    lfoIncrement = 0.23 / sampleRate;   // the sweep's LFO at 0.23 Hz
    blurSmoothed.coef = EngineMath::followCoef (0.02, sampleRate);
    // The sweep's depth follows drift over 200 ms: the LFO itself moves the delays by up to 18 ms
    // a second (a 2 % bend at drift 1), and a quicker follower would bend the echoes far more
    // than that whenever drift is turned quickly (by 10 % with 20 ms, which a quick move makes
    // audible as a glint above the input's own range).
    driftSmoothed.coef = EngineMath::followCoef (0.2, sampleRate);
}

void BlurNetwork::reset() noexcept
{
    forEachBuffer ([] (std::vector<float>& buffer) { std::fill (buffer.begin(), buffer.end(), 0.0f); });
    resetState();
}

void BlurNetwork::resetState() noexcept
{
    idleFrom = numLines;
    blurWritePos = 0;
    std::fill (std::begin (blurLowpass), std::end (blurLowpass), 0.0f);
    std::fill (std::begin (blurHighpass), std::end (blurHighpass), 0.0f);
    blurLfoPhase = 0.25;
    inputSmoothersReady = false;
}

std::size_t BlurNetwork::bufferBytes() const noexcept
{
    std::size_t bytes = 0;
    for (const auto& l : blurLines)
        bytes += l.size() * sizeof (float);
    return bytes;
}

namespace
{
    constexpr int numLines = BlurNetwork::numLines;

    // The most samples a block takes: eight, the wide lanes.
    constexpr int mostLanes = 8;

    // What a blur setting makes of the lines.
    struct Weighting
    {
        float smoothed = 0.0f, count = 0.0f, fb = 0.0f;
        float u[numLines] {};              // each line's share of the count, at most 1
        int inPlay = 0;
        float left = 1.0f, right = 1.0f;   // each side's weights summed, at least 1
    };

    // A line plays while its share of the count is above 0.0001; the count falls line by line,
    // so the lines in play are always the first ones.
    Weighting weigh (float value) noexcept
    {
        Weighting w;
        w.smoothed = value;
        w.count = value * 3.999f + 2.0f;
        w.fb = BlurNetwork::feedbackFor (value);
        for (int k = 0; k < numLines; ++k)
        {
            const float share = w.count - (float) k;
            w.u[k] = std::min (1.0f, share);
            if (! (share < 0.0f || w.u[k] <= 0.0001f))
                w.inPlay = k + 1;
        }
        float wL = 0.0f, wR = 0.0f;
        for (int k = 0; k < w.inPlay; ++k)
            ((k & 1) == 0 ? wL : wR) += w.u[k];
        w.left = std::max (1.0f, wL);
        w.right = std::max (1.0f, wR);
        return w;
    }

    // What a tile's pass over the lines reads and keeps.
    struct BlurPass
    {
        float* line[numLines];
        float* delay[numLines];         // each line's swept delay, sample by sample
        const float* lfo;               // the shared LFO's sine for the tile
        const float* sweep;             // and the sweep's depth
        float sampleRate, maxDelay;
        float* outL;
        float* outR;
        int length;                     // of each line
        int writePos;                   // shared: every line writes every sample
        float highpassCoef;
        float lp[mostLanes], hp[mostLanes];
        int idleFrom;                   // lines from here on are resting (out of the count)
        int linesWithDelays;            // the lines the tile has delays for; none beyond can play
        bool shortDelays;               // some delay is too short for blocks of samples
        bool settled;                   // blur holds still for the tile: `fixed` is its weighting
        Weighting fixed;
        const float* count;             // otherwise the weighting sample by sample
        const float* fb;
        const float* smoothed;
        const float* left;
        const float* right;
        const int* inPlay;
    };

    template <int W> using FloatsOf = typename EngineMath::LaneTypes<W>::Floats;
    template <int W> using IntsOf = typename EngineMath::LaneTypes<W>::Ints;

    // from, from + 1, ... in the lanes.
    template <int W>
    __attribute__ ((always_inline)) inline void laneNumbers (int from, IntsOf<W>& out) noexcept
    {
        EngineMath::ringPositions<W> (from, from + W, out);
    }

    template <int W>
    __attribute__ ((always_inline)) inline bool allZero (const IntsOf<W>& v) noexcept
    {
        std::uint64_t halves[W / 2];
        __builtin_memcpy (halves, &v, sizeof v);
        std::uint64_t any = 0;
        for (auto h : halves)
            any |= h;
        return any == 0;
    }

    // The first n values of a vector from memory (the rest 0), and back.
    template <typename V, typename T>
    __attribute__ ((always_inline)) inline void loadFirst (V& v, const T* from, int n) noexcept
    {
        if (n * (int) sizeof (T) == (int) sizeof v)
            __builtin_memcpy (&v, from, sizeof v);
        else
        {
            v = V {};
            __builtin_memcpy (&v, from, (size_t) n * sizeof (T));
        }
    }

    template <typename V>
    __attribute__ ((always_inline)) inline void storeFirst (float* to, const V& v, int n) noexcept
    {
        if (n * (int) sizeof (float) == (int) sizeof v)
            __builtin_memcpy (to, &v, sizeof v);
        else
            __builtin_memcpy (to, &v, (size_t) n * sizeof (float));
    }

    // Rows to columns: out[j][m] = in[m][j], W vectors of W.
    template <int W>
    __attribute__ ((always_inline)) inline void transpose (const FloatsOf<W>* in, FloatsOf<W>* out) noexcept
    {
        if constexpr (W == 4)
        {
            const auto t0 = __builtin_shufflevector (in[0], in[1], 0, 4, 1, 5);
            const auto t1 = __builtin_shufflevector (in[0], in[1], 2, 6, 3, 7);
            const auto t2 = __builtin_shufflevector (in[2], in[3], 0, 4, 1, 5);
            const auto t3 = __builtin_shufflevector (in[2], in[3], 2, 6, 3, 7);
            out[0] = __builtin_shufflevector (t0, t2, 0, 1, 4, 5);
            out[1] = __builtin_shufflevector (t0, t2, 2, 3, 6, 7);
            out[2] = __builtin_shufflevector (t1, t3, 0, 1, 4, 5);
            out[3] = __builtin_shufflevector (t1, t3, 2, 3, 6, 7);
        }
        else
        {
            FloatsOf<8> t[8], q[8];
            for (int m = 0; m < 8; m += 2)
            {
                t[m] = __builtin_shufflevector (in[m], in[m + 1], 0, 8, 1, 9, 4, 12, 5, 13);
                t[m + 1] = __builtin_shufflevector (in[m], in[m + 1], 2, 10, 3, 11, 6, 14, 7, 15);
            }
            for (int m = 0; m < 8; m += 4)
                for (int h = 0; h < 2; ++h)
                {
                    q[m + 2 * h] = __builtin_shufflevector (t[m + h], t[m + h + 2], 0, 1, 8, 9, 4, 5, 12, 13);
                    q[m + 2 * h + 1] = __builtin_shufflevector (t[m + h], t[m + h + 2], 2, 3, 10, 11, 6, 7, 14, 15);
                }
            for (int j = 0; j < 4; ++j)
            {
                out[j] = __builtin_shufflevector (q[j], q[j + 4], 0, 1, 2, 3, 8, 9, 10, 11);
                out[j + 4] = __builtin_shufflevector (q[j], q[j + 4], 4, 5, 6, 7, 12, 13, 14, 15);
            }
        }
    }

    // What each line with delays reads (row k: line k, samples side by side) for n samples written
    // from w on, with linear interpolation as EngineMath::ringRead does it. No read of the block
    // reaches a slot the block writes (the caller sees to it), so all of them can come first.
    // Where a line's reads for the block are neighbouring slots, which they are but where the
    // delay's whole samples step, they are two plain loads.
    template <int W, int G>
    __attribute__ ((always_inline)) inline void readLines (const BlurPass& p, int t, int n, int w, FloatsOf<W>* y) noexcept
    {
        using Floats = FloatsOf<W>;
        using Ints = IntsOf<W>;
        const int L = p.length;
        Ints positions;
        EngineMath::ringPositions<W> (w, L, positions);
        const Floats at = __builtin_convertvector (positions, Floats);
        for (int k = 0; k < G * W; ++k)
        {
            if (k >= p.linesWithDelays)
            {
                y[k] = Floats {};
                continue;
            }
            Floats r;
            loadFirst (r, p.delay[k] + t, n);
            r = at - r;
            r = r < 0.0f ? r + (float) L : r;
            const Ints ip = __builtin_convertvector (r, Ints);
            const Floats frac = r - __builtin_convertvector (ip, Floats);

            // Where the whole positions are neighbours and the last of them with its successor
            // lies before the end of the line, the two reads are plain loads from the first.
            const int start = ip[0] < L ? ip[0] : ip[0] - L;
            Ints apart;
            laneNumbers<W> (ip[0], apart);
            Floats a, b;
            if (allZero<W> (ip - apart) && start < L - W)
            {
                EngineMath::load (a, p.line[k] + start);
                EngineMath::load (b, p.line[k] + start + 1);
            }
            else
            {
                const Ints i0 = ip < L ? ip : ip - L;
                const Ints i1 = i0 + 1 < L ? i0 + 1 : 0;
                EngineMath::gather<W> (p.line[k], i0, a);
                EngineMath::gather<W> (p.line[k], i1, b);
            }
            y[k] = a + (b - a) * frac;
        }
    }

    // The two one-pole filters of each line's feedback over n samples, lines side by side (G
    // groups of W lanes): d gets low-pass minus high-pass, a row per line. A line back in the
    // count starts its filters from silence; those out of it keep theirs as they were.
    template <int W, bool settled, int G>
    __attribute__ ((always_inline)) inline void filterLines (const BlurPass& p, int t, int n, const FloatsOf<W>* y,
                                                              FloatsOf<W>* d, FloatsOf<W>* lp, FloatsOf<W>* hp,
                                                              int& idleFrom) noexcept
    {
        using Floats = FloatsOf<W>;
        Floats in[G * W], out[G * W];
        for (int g = 0; g < G; ++g)
            transpose<W> (y + g * W, in + g * W);
        for (int j = 0; j < n; ++j)
        {
            if constexpr (settled)
            {
                for (int g = 0; g < G; ++g)
                {
                    lp[g] = lp[g] + (in[g * W + j] - lp[g]) * 0.35f;
                    hp[g] = hp[g] + (lp[g] - hp[g]) * p.highpassCoef;
                    out[g * W + j] = lp[g] - hp[g];
                }
            }
            else
            {
                const int inPlay = p.inPlay[t + j];
                for (int g = 0; g < G; ++g)
                {
                    IntsOf<W> lane;
                    laneNumbers<W> (g * W, lane);
                    const auto back = (lane >= idleFrom) & (lane < inPlay);
                    lp[g] = back ? 0.0f : lp[g];
                    hp[g] = back ? 0.0f : hp[g];
                    const Floats newLp = lp[g] + (in[g * W + j] - lp[g]) * 0.35f;
                    const Floats newHp = hp[g] + (newLp - hp[g]) * p.highpassCoef;
                    out[g * W + j] = newLp - newHp;
                    const auto playing = lane < inPlay;
                    lp[g] = playing ? newLp : lp[g];
                    hp[g] = playing ? newHp : hp[g];
                }
                idleFrom = inPlay;
            }
        }
        for (int g = 0; g < G; ++g)
        {
            for (int j = n; j < W; ++j)
                out[g * W + j] = Floats {};
            transpose<W> (out + g * W, d + g * W);
        }
    }

    // n samples of every line written from w on (the lines in play: the input plus their filtered
    // reads times fb and their weight; the rest: the input alone), and the channels: each gets
    // the weighted average of its side's reads, in line order, blended in by the smoothed blur.
    template <int W, bool settled, int G>
    __attribute__ ((always_inline)) inline void mixLines (const BlurPass& p, int t, int n, int w, const FloatsOf<W>* y,
                                                           const FloatsOf<W>* d) noexcept
    {
        using Floats = FloatsOf<W>;
        using Ints = IntsOf<W>;
        Floats x[2], count, fb, smoothed, weight[2];
        Ints inPlay;
        loadFirst (x[0], p.outL + t, n);
        loadFirst (x[1], p.outR + t, n);
        if constexpr (settled)
        {
            fb = Floats {} + p.fixed.fb;
            smoothed = Floats {} + p.fixed.smoothed;
            weight[0] = Floats {} + p.fixed.left;
            weight[1] = Floats {} + p.fixed.right;
        }
        else
        {
            loadFirst (count, p.count + t, n);
            loadFirst (fb, p.fb + t, n);
            loadFirst (smoothed, p.smoothed + t, n);
            loadFirst (weight[0], p.left + t, n);
            loadFirst (weight[1], p.right + t, n);
            loadFirst (inPlay, p.inPlay + t, n);
        }

        Floats sum[2] { Floats {}, Floats {} };
        for (int k = 0; k < numLines; ++k)
        {
            const Floats& input = x[k & 1];
            Floats fed = input;
            if (k < G * W && k < p.linesWithDelays)
            {
                if constexpr (settled)
                {
                    if (k < p.fixed.inPlay)
                    {
                        const Floats u = Floats {} + p.fixed.u[k];
                        fed = d[k] * fb * u + input;
                        sum[k & 1] = sum[k & 1] + u * y[k];
                    }
                }
                else
                {
                    const Floats share = count - (float) k;
                    const Floats u = share < 1.0f ? share : 1.0f;
                    const auto playing = inPlay > k;
                    fed = playing ? d[k] * fb * u + input : input;
                    sum[k & 1] = playing ? sum[k & 1] + u * y[k] : sum[k & 1];
                }
            }
            storeFirst (p.line[k] + w, fed, n);
        }
        for (int side = 0; side < 2; ++side)
        {
            const Floats out = x[side] + (sum[side] / weight[side] - x[side] * 0.5f * smoothed) * smoothed;
            storeFirst (side == 0 ? p.outL + t : p.outR + t, out, n);
        }
    }

    // The filters' states in lanes for a tile. With blur settled, the lines back in the count
    // start from silence at once, and the lanes out of play are worked too and put back
    // afterwards; they start from silence, so that those without reads stay at 0.
    template <int W, bool settled, int G>
    __attribute__ ((always_inline)) inline void takeFilters (BlurPass& p, FloatsOf<W>* lp, FloatsOf<W>* hp,
                                                              FloatsOf<W>* lpBefore, FloatsOf<W>* hpBefore) noexcept
    {
        if constexpr (settled)
        {
            for (int k = p.idleFrom; k < p.fixed.inPlay; ++k)
                p.lp[k] = p.hp[k] = 0.0f;
            p.idleFrom = p.fixed.inPlay;
        }
        for (int g = 0; g < G; ++g)
        {
            EngineMath::load (lpBefore[g], p.lp + g * W);
            EngineMath::load (hpBefore[g], p.hp + g * W);
            lp[g] = lpBefore[g];
            hp[g] = hpBefore[g];
            if constexpr (settled)
            {
                IntsOf<W> lane;
                laneNumbers<W> (g * W, lane);
                const auto playing = lane < p.fixed.inPlay;
                lp[g] = playing ? lp[g] : 0.0f;
                hp[g] = playing ? hp[g] : 0.0f;
            }
        }
    }

    template <int W, bool settled, int G>
    __attribute__ ((always_inline)) inline void putFilters (BlurPass& p, FloatsOf<W>* lp, FloatsOf<W>* hp,
                                                             const FloatsOf<W>* lpBefore, const FloatsOf<W>* hpBefore) noexcept
    {
        for (int g = 0; g < G; ++g)
        {
            if constexpr (settled)
            {
                IntsOf<W> lane;
                laneNumbers<W> (g * W, lane);
                const auto playing = lane < p.fixed.inPlay;
                lp[g] = playing ? lp[g] : lpBefore[g];
                hp[g] = playing ? hp[g] : hpBefore[g];
            }
            EngineMath::store (p.lp + g * W, lp[g]);
            EngineMath::store (p.hp + g * W, hp[g]);
        }
    }

    // One tile of samples through the lines, in blocks of up to W samples that do not cross the
    // end of the lines: every line's reads for the block, then its filters sample by sample,
    // then its writes and the channels, with each block's reads made before the block before it
    // writes. So a block may take W samples while no delay is shorter than 2 W + 2: every read
    // then stays two slots behind the first of those writes, whatever the rounding of its
    // position. Otherwise the tile goes sample by sample, where the shortest delay (4) is enough.
    template <int W, bool settled, int G>
    __attribute__ ((always_inline)) inline void runLines (BlurPass& p, int count) noexcept
    {
        using Floats = FloatsOf<W>;
        Floats lp[G], hp[G], lpBefore[G], hpBefore[G];
        takeFilters<W, settled, G> (p, lp, hp, lpBefore, hpBefore);
        int idleFrom = p.idleFrom;

        const int L = p.length;
        const int most = p.shortDelays ? 1 : W;
        auto blockFrom = [&] (int t, int w) { return std::min (std::min (most, count - t), L - w); };
        int w = p.writePos;
        int n = blockFrom (0, w);
        Floats y[G * W];
        readLines<W, G> (p, 0, n, w, y);
        for (int t = 0; t < count;)
        {
            Floats d[G * W];
            filterLines<W, settled, G> (p, t, n, y, d, lp, hp, idleFrom);

            // The next block's reads come before this block's writes, so that they are under way
            // while the filters run.
            const int tNext = t + n;
            const int wNext = w + n == L ? 0 : w + n;
            const int nNext = tNext < count ? blockFrom (tNext, wNext) : 0;
            Floats yNext[G * W];
            if (nNext > 0)
                readLines<W, G> (p, tNext, nNext, wNext, yNext);

            mixLines<W, settled, G> (p, t, n, w, y, d);
            for (int k = 0; k < G * W; ++k)
                y[k] = yNext[k];
            t = tNext;
            w = wNext;
            n = nNext;
        }

        putFilters<W, settled, G> (p, lp, hp, lpBefore, hpBefore);
        p.writePos = w;
        p.idleFrom = idleFrom;
    }

    // Four lanes take the lines in two groups, the second only while a fifth line has delays.
    template <int W>
    __attribute__ ((always_inline)) inline void runLinesIn (BlurPass& p, int count) noexcept
    {
        constexpr int G = numLines > W ? 2 : 1;
        if (G == 2 && p.linesWithDelays > W)
        {
            if (p.settled)
                runLines<W, true, G> (p, count);
            else
                runLines<W, false, G> (p, count);
        }
        else if (p.settled)
            runLines<W, true, 1> (p, count);
        else
            runLines<W, false, 1> (p, count);
    }

    // The least of n > 0 values.
    template <int W>
    __attribute__ ((always_inline)) inline float lowest (const float* x, int n) noexcept
    {
        FloatsOf<W> m = FloatsOf<W> {} + x[0];
        int i = 0;
        for (; i + W <= n; i += W)
        {
            FloatsOf<W> v;
            EngineMath::load (v, x + i);
            m = v < m ? v : m;
        }
        float least = m[0];
        for (int k = 1; k < W; ++k)
            least = std::min (least, m[k]);
        for (; i < n; ++i)
            least = std::min (least, x[i]);
        return least;
    }

    // Each line with delays gets its swept delay for the tile (its own phase of the shared LFO),
    // and the pass learns whether any is too short for blocks of samples.
    template <int W>
    __attribute__ ((always_inline)) inline void sweepDelays (BlurPass& p, int count) noexcept
    {
        float shortest = p.maxDelay;
        for (int k = 0; k < p.linesWithDelays; ++k)
        {
            float* const delay = p.delay[k];
            for (int i = 0; i < count; ++i)
                delay[i] = (float) k * 1.7f + p.lfo[i] * 3.1f;
            VectorMath::sinArray (delay, count);
            const float base = (float) k * 60.0f / 5.0f + 30.0f;
            for (int i = 0; i < count; ++i)
            {
                const float d = ((delay[i] * p.sweep[i] + base) * 0.001f) * p.sampleRate;
                delay[i] = d < 4.0f ? 4.0f : std::min (d, p.maxDelay);
            }
            shortest = std::min (shortest, lowest<W> (delay, count));
        }
        p.shortDelays = shortest < (float) (2 * mostLanes + 2);
    }

    void runLinesNarrow (BlurPass& p, int count) noexcept
    {
        sweepDelays<4> (p, count);
        runLinesIn<4> (p, count);
    }

    QUORL_WIDE_LANES void runLinesWide (BlurPass& p, int count) noexcept
    {
        sweepDelays<VectorMath::wideLanes> (p, count);
        runLinesIn<VectorMath::wideLanes> (p, count);
    }
}

void BlurNetwork::sweepTile (int count) noexcept
{
    // The shared LFO for the tile, worked out ahead so that its sines run through the vector
    // maths (each line's delays follow it in the pass).
    float* const lfo = tile[numLines];
    EngineMath::lfoArguments (blurLfoPhase, lfoIncrement, lfo, count);
    VectorMath::sinArray (lfo, count);

    // The sweep's depth, 4 ms at drift 1, follows drift sample by sample.
    float* const sweep = tile[numLines + 1];
    if (driftSmoothed.settled())
        std::fill (sweep, sweep + count, driftSmoothed.value * 4.0f);
    else
        for (int i = 0; i < count; ++i)
            sweep[i] = driftSmoothed.next() * 4.0f;
}

bool BlurNetwork::weighTile (Smoother& s, int count) noexcept
{
    if (s.settled())
        return true;
    WeightingTile& rows = weightingTile;
    for (int i = 0; i < count; ++i)
    {
        const Weighting w = weigh (s.next());
        rows.count[i] = w.count;
        rows.feedback[i] = w.fb;
        rows.smoothed[i] = w.smoothed;
        rows.left[i] = w.left;
        rows.right[i] = w.right;
        rows.inPlay[i] = w.inPlay;
    }
    return false;
}

void BlurNetwork::process (float* outL, float* outR, int numSamples) noexcept
{
    const float blur = controls.blur, drift = controls.drift;
    if (! inputSmoothersReady)
    {
        blurSmoothed.snap (blur);
        driftSmoothed.snap (drift);
        inputSmoothersReady = true;
    }
    blurSmoothed.target = blur;
    driftSmoothed.target = drift;

    // The pass works on copies that the compiler can keep in registers: it cannot tell that the
    // writes into the lines and the channels leave the members alone. Every member of the pass is
    // set here or for each tile (clearing it whole would cost a call more than setting it).
    Smoother s = blurSmoothed;
    BlurPass pass;
    for (int k = 0; k < numLines; ++k)
    {
        pass.line[k] = blurLines[k].data();
        pass.delay[k] = tile[k];
    }
    pass.length = blurLength;
    pass.lfo = tile[numLines];
    pass.sweep = tile[numLines + 1];
    pass.sampleRate = (float) sampleRate;
    pass.maxDelay = (float) (blurLength - 4);
    pass.writePos = blurWritePos;
    pass.highpassCoef = blurHighpassCoef;
    std::copy (std::begin (blurLowpass), std::end (blurLowpass), pass.lp);
    std::copy (std::begin (blurHighpass), std::end (blurHighpass), pass.hp);
    std::fill (pass.lp + numLines, std::end (pass.lp), 0.0f);   // the lanes beyond the lines
    std::fill (pass.hp + numLines, std::end (pass.hp), 0.0f);
    pass.idleFrom = idleFrom;
    WeightingTile& rows = weightingTile;
    pass.count = rows.count;
    pass.fb = rows.feedback;
    pass.smoothed = rows.smoothed;
    pass.left = rows.left;
    pass.right = rows.right;
    pass.inPlay = rows.inPlay;

    for (int first = 0; first < numSamples; first += tileSize)
    {
        const int count = std::min (tileSize, numSamples - first);

        sweepTile (count);

        // Lines beyond the count cannot play in this tile (the smoother moves monotonically
        // between its value and the target), so their delays are not needed.
        const float highestCount = std::max (s.value, blur) * 3.999f + 2.0f;
        const int linesInPlay = std::min (numLines, (int) highestCount + 1);
        pass.linesWithDelays = linesInPlay;

        // Once the blur smoother is settled, the weighting is the same for the whole tile.
        pass.fixed = weigh (s.value);
        pass.settled = weighTile (s, count);

        pass.outL = outL + first;
        pass.outR = outR + first;
        if (VectorMath::wide)
            runLinesWide (pass, count);
        else
            runLinesNarrow (pass, count);
    }

    blurSmoothed = s;
    std::copy (pass.lp, pass.lp + numLines, blurLowpass);
    std::copy (pass.hp, pass.hp + numLines, blurHighpass);
    blurWritePos = pass.writePos;
    idleFrom = pass.idleFrom;
}
