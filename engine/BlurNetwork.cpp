#include "engine/BlurNetwork.h"
#include "engine/EngineMath.h"
#include "engine/VectorMath.h"

#include <algorithm>
#include <cmath>

void BlurNetwork::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    blurLength = EngineMath::ceilToInt (0.12 * sampleRate) + 8;   // 90 ms plus 4 ms of sweep, and room
    for (auto& l : blurLines)
        l.resize ((size_t) blurLength);
    // The feedback path's high-pass at 60 Hz keeps low rumble from building up in the loops.
    blurHighpassCoef = EngineMath::onePole (EngineMath::angular (60.0f), sampleRate);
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
    // The lines side by side, one a lane, W lanes at a time (eight lanes: the last two idle;
    // four: two groups, the second half idle), in the compiler's generic vector types. Vectors
    // go in and out of memory through memcpy, so no alignment is asked of the arrays and no
    // vector is passed by value.
    constexpr int lanes = 8;
    constexpr int numLines = BlurNetwork::numLines;

    // What the pass over the lines reads and keeps.
    struct BlurPass
    {
        float* line[numLines];
        const float (*delay)[lanes];   // every line's swept delay for the tile, sample by sample
        int length;                    // of each line
        int writePos;                  // shared: every line writes every sample
        float highpassCoef;
        float lp[lanes], hp[lanes];
        int idleFrom;                  // lines from here on are resting (out of the count)
    };

    // One sample of every line: lane k reads line k at its swept delay (linear interpolation, as
    // EngineMath::ringRead does it), low-passes and high-passes what it reads and writes it back,
    // times fb and its weight, with the input. Lines from `inPlay` on take the input alone and
    // their filters stay where they stopped. `y` gets what each line read. The lanes are built
    // from their values rather than stored one by one and loaded whole, which would stall.
    template <int W>
    __attribute__ ((always_inline)) inline void blurSample (BlurPass& p, int i, float xL, float xR, float fb,
                                                             const float* weights, int inPlay, float* y) noexcept
    {
        using Floats = typename EngineMath::LaneTypes<W>::Floats;
        using Ints = typename EngineMath::LaneTypes<W>::Ints;
        const int L = p.length;
        float* const* const line = p.line;
        const int w = p.writePos;

        for (int g = 0; g < numLines; g += W)
        {
            Floats r;
            __builtin_memcpy (&r, p.delay[i] + g, sizeof r);
            r = (float) w - r;
            r = r < 0.0f ? r + (float) L : r;
            const Ints ip = __builtin_convertvector (r, Ints);
            const Ints i0 = ip < L ? ip : ip - L;
            const Ints i1 = i0 + 1 < L ? i0 + 1 : 0;
            const Floats frac = r - __builtin_convertvector (ip, Floats);

            Floats a, b, input;
            if constexpr (W == 8)
            {
                a = Floats { line[0][i0[0]], line[1][i0[1]], line[2][i0[2]], line[3][i0[3]], line[4][i0[4]], line[5][i0[5]], 0.0f, 0.0f };
                b = Floats { line[0][i1[0]], line[1][i1[1]], line[2][i1[2]], line[3][i1[3]], line[4][i1[4]], line[5][i1[5]], 0.0f, 0.0f };
                input = Floats { xL, xR, xL, xR, xL, xR, 0.0f, 0.0f };
            }
            else if (g == 0)
            {
                a = Floats { line[0][i0[0]], line[1][i0[1]], line[2][i0[2]], line[3][i0[3]] };
                b = Floats { line[0][i1[0]], line[1][i1[1]], line[2][i1[2]], line[3][i1[3]] };
                input = Floats { xL, xR, xL, xR };
            }
            else
            {
                a = Floats { line[4][i0[0]], line[5][i0[1]], 0.0f, 0.0f };
                b = Floats { line[4][i1[0]], line[5][i1[1]], 0.0f, 0.0f };
                input = Floats { xL, xR, 0.0f, 0.0f };
            }
            const Floats read = a + (b - a) * frac;
            __builtin_memcpy (y + g, &read, sizeof read);

            Floats lp, hp, weight;
            __builtin_memcpy (&lp, p.lp + g, sizeof lp);
            __builtin_memcpy (&hp, p.hp + g, sizeof hp);
            __builtin_memcpy (&weight, weights + g, sizeof weight);
            const Floats newLp = lp + (read - lp) * 0.35f;
            const Floats newHp = hp + (newLp - hp) * p.highpassCoef;
            const Floats fed = (newLp - newHp) * fb * weight + input;
            Ints lane;
            if constexpr (W == 8)
                lane = Ints { 0, 1, 2, 3, 4, 5, 6, 7 };
            else
                lane = Ints { 0, 1, 2, 3 } + g;
            const Ints playing = lane < inPlay;
            lp = playing ? newLp : lp;
            hp = playing ? newHp : hp;
            __builtin_memcpy (p.lp + g, &lp, sizeof lp);
            __builtin_memcpy (p.hp + g, &hp, sizeof hp);

            const Floats out = playing ? fed : input;
            for (int k = 0; k < W && g + k < numLines; ++k)
                line[g + k][w] = out[k];
        }
        if (++p.writePos >= L)
            p.writePos = 0;
    }

    // One tile of samples through the lines. Once the blur smoother is settled, the line count,
    // weights and feedback are constants for the tile.
    template <int W, bool settled>
    __attribute__ ((always_inline)) inline void runLines (BlurPass& p, Smoother& s, float* outL, float* outR,
                                                           int count) noexcept
    {
        float lineCount = s.value * 3.999f + 2.0f;
        float fb = BlurNetwork::feedbackFor (s.value);
        float u[lanes] {};
        int inPlay = 0;
        float weightLeft = 1.0f, weightRight = 1.0f;   // each side's weights summed, at least 1
        auto weigh = [&]
        {
            // A line plays while its share of the count is above 0.0001; the count falls line
            // by line, so the lines in play are always the first ones.
            inPlay = 0;
            for (int k = 0; k < numLines; ++k)
            {
                const float share = lineCount - (float) k;
                u[k] = std::min (1.0f, share);
                if (! (share < 0.0f || u[k] <= 0.0001f))
                    inPlay = k + 1;
            }
            float wL = 0.0f, wR = 0.0f;
            for (int k = 0; k < inPlay; ++k)
                ((k & 1) == 0 ? wL : wR) += u[k];
            weightLeft = std::max (1.0f, wL);
            weightRight = std::max (1.0f, wR);
        };
        weigh();

        for (int i = 0; i < count; ++i)
        {
            const float xL = outL[i];
            const float xR = outR[i];

            if constexpr (! settled)
            {
                s.next();
                lineCount = s.value * 3.999f + 2.0f;
                fb = BlurNetwork::feedbackFor (s.value);
                weigh();
            }
            const float smoothed = s.value;

            // A line back in the count starts its filters from silence rather than from where
            // they stopped; those out of it rest.
            for (int k = p.idleFrom; k < inPlay; ++k)
                p.lp[k] = p.hp[k] = 0.0f;
            p.idleFrom = inPlay;

            float y[lanes];
            blurSample<W> (p, i, xL, xR, fb, u, inPlay, y);

            // Even lines to the left, odd ones to the right, in line order.
            float sumL = 0.0f, sumR = 0.0f;
            for (int k = 0; k < numLines; k += 2)
            {
                if (k < inPlay)
                    sumL += u[k] * y[k];
                if (k + 1 < inPlay)
                    sumR += u[k + 1] * y[k + 1];
            }
            outL[i] = xL + (sumL / weightLeft - xL * 0.5f * smoothed) * smoothed;
            outR[i] = xR + (sumR / weightRight - xR * 0.5f * smoothed) * smoothed;
        }
    }

    template <int W>
    __attribute__ ((always_inline)) inline void runLinesIn (BlurPass& p, Smoother& s, float* outL, float* outR,
                                                             int count) noexcept
    {
        if (s.settled())
            runLines<W, true> (p, s, outL, outR, count);
        else
            runLines<W, false> (p, s, outL, outR, count);
    }

    void runLinesNarrow (BlurPass& p, Smoother& s, float* outL, float* outR, int count) noexcept
    {
        runLinesIn<4> (p, s, outL, outR, count);
    }

    QUORL_WIDE_LANES void runLinesWide (BlurPass& p, Smoother& s, float* outL, float* outR, int count) noexcept
    {
        runLinesIn<VectorMath::wideLanes> (p, s, outL, outR, count);
    }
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

    const float srf = (float) sampleRate;
    const double lfoInc = 0.23 / sampleRate;
    const float maxDelay = (float) (blurLength - 4);

    // The pass works on copies that the compiler can keep in registers: it cannot tell that the
    // writes into the lines and the channels leave the members alone.
    Smoother s = blurSmoothed;
    BlurPass pass {};
    for (int k = 0; k < numLines; ++k)
    {
        pass.line[k] = blurLines[k].data();
    }
    pass.delay = delayLanes;
    pass.length = blurLength;
    pass.writePos = blurWritePos;
    pass.highpassCoef = blurHighpassCoef;
    std::copy (std::begin (blurLowpass), std::end (blurLowpass), pass.lp);
    std::copy (std::begin (blurHighpass), std::end (blurHighpass), pass.hp);
    pass.idleFrom = idleFrom;

    for (int first = 0; first < numSamples; first += tileSize)
    {
        const int count = std::min (tileSize, numSamples - first);

        // The shared LFO and each line's swept delay for the tile, worked out ahead. Lines beyond
        // the count cannot play in this tile (the smoother moves monotonically between its value
        // and the target), so their delays are not needed.
        float* const lfo = tile[numLines];
        EngineMath::lfoArguments (blurLfoPhase, lfoInc, lfo, count);
        VectorMath::sinArray (lfo, count);

        // The sweep's depth, 4 ms at drift 1, follows drift sample by sample.
        float* const sweep = tile[numLines + 1];
        if (driftSmoothed.settled())
            std::fill (sweep, sweep + count, driftSmoothed.value * 4.0f);
        else
            for (int i = 0; i < count; ++i)
                sweep[i] = driftSmoothed.next() * 4.0f;

        const float highestCount = std::max (s.value, blur) * 3.999f + 2.0f;
        const int linesInPlay = std::min (numLines, (int) highestCount + 1);
        for (int k = 0; k < linesInPlay; ++k)
        {
            float* const delay = tile[k];
            for (int i = 0; i < count; ++i)
                delay[i] = (float) k * 1.7f + lfo[i] * 3.1f;
            VectorMath::sinArray (delay, count);
            const float base = (float) k * 60.0f / 5.0f + 30.0f;
            for (int i = 0; i < count; ++i)
            {
                const float d = ((delay[i] * sweep[i] + base) * 0.001f) * srf;
                delay[i] = d < 4.0f ? 4.0f : std::min (d, maxDelay);
            }
            for (int i = 0; i < count; ++i)
                delayLanes[i][k] = delay[i];
        }

        if (VectorMath::wide)
            runLinesWide (pass, s, outL + first, outR + first, count);
        else
            runLinesNarrow (pass, s, outL + first, outR + first, count);
    }

    blurSmoothed = s;
    std::copy (pass.lp, pass.lp + numLines, blurLowpass);
    std::copy (pass.hp, pass.hp + numLines, blurHighpass);
    blurWritePos = pass.writePos;
    idleFrom = pass.idleFrom;
}
