#pragma once

#include "engine/ControlValues.h"
#include "engine/EngineMath.h"
#include "engine/Random.h"
#include "engine/Smoother.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// One grain of the cloud: a windowed mono read of the capture at its own rate and pan.
struct GrainVoice
{
    bool active = false;
    float position = 0.0f;   // fractional read index into the capture
    float rate = 1.0f;       // read increment per sample before the drift wobble
    int length = 0;          // samples, at least 64
    int age = 0;             // samples played so far
    float gainLeft = 0.7f;
    float gainRight = 0.7f;
};

// The controls the grain cloud follows, already within 0 ... 1.
struct GrainControls
{
    float amount = ControlValues::amount, pitch = ControlValues::pitch, drift = ControlValues::drift;
    bool freeze = ControlValues::freeze;
};

// The grain cloud: a two-second capture of the input (raw, and band-limited for grains
// transposed up) and up to 32 windowed grains replayed from it, blended with the input by the
// smoothed amount. Freeze stops the recording and splices the held capture into a seamless loop.
class GrainCloud
{
public:
    friend struct EngineInspector;

    static constexpr int numVoices = 32;

    // The capture's length, and the longest grain read from it.
    static constexpr double captureSeconds = 2.0;
    static constexpr double longestGrainSeconds = 0.2;

    void prepare (double sampleRate);
    void reset() noexcept;

    // Every buffer the stage keeps audio in, for a caller that clears them a piece at a time;
    // resetState() is reset() without touching them.
    template <typename Visit>
    void forEachBuffer (Visit&& visit)
    {
        visit (captures);
    }
    void resetState() noexcept;

    void seedRandomly() { rng.setSeedRandomly(); }
    void setSeed (std::int64_t seed) noexcept { rng.setSeed (seed); }

    // The controls for the following calls. Freeze holds the capture while on and splices it
    // the moment it engages; when it is released, recording resumes with a crossfade from the
    // held audio into the input.
    void setControls (const GrainControls& newControls) noexcept;

    // The length of the crossfades around every join in the held audio: 8 ms.
    int spliceLength() const noexcept { return std::max (1, (int) (0.008 * sampleRate)); }

    // In place over both channels: the blend of the input and the grains. The smoothers jump to
    // amount and drift on the first call after reset().
    void process (float* left, float* right, int numSamples) noexcept;

    std::size_t bufferBytes() const noexcept;

    // A grain's Hann window at `age` samples into a grain 1 / inverseLength samples long:
    // 0.5 - 0.5 cos (2 pi age / length), written as cos^2 (pi u) with u = age / length - 1/2 and
    // cos (pi u) a polynomial in u^2 on |u| <= 1/2 (within 5e-8 of the cosine there). The whole
    // window stays within float rounding of the cosine's form at a fraction of a vector cosine's
    // cost: F is float or one of the engine's float vectors, and with `fused` each product and sum
    // is one multiply-add (EngineMath::mulAdd), as the eight-lane code takes it.
    // (Vectors go in and out by reference: by value, eight lanes would be passed differently in
    // baseline and AVX2 code.)
    template <bool fused, typename F>
    __attribute__ ((always_inline)) static void window (const F& age, const F& inverseLength, F& out) noexcept
    {
        using EngineMath::mulAdd;
        const F zero {};   // the constants go in every lane as zero + constant
        F u, c;
        mulAdd<fused> (age, inverseLength, zero - 0.5f, u);
        const F t = u * u;
        mulAdd<fused> (zero + 0.21968242f, t, zero - 1.3318730f, c);
        mulAdd<fused> (c, t, zero + 4.0584108f, c);
        mulAdd<fused> (c, t, zero - 4.9347928f, c);
        mulAdd<fused> (c, t, zero + 0.99999995f, c);
        out = c * c;
    }

    template <bool fused = false>
    static float window (float age, float inverseLength) noexcept
    {
        float w;
        window<fused> (age, inverseLength, w);
        return w;
    }

    // The voices' running state laid out lane by lane, so that several voices are rendered at a
    // time, kept so from call to call: a call with few samples pays nothing to set them up.
    struct alignas (32) GrainLanes
    {
        static constexpr int n = numVoices;
        float position[n] {}, rate[n] {}, gainLeft[n] {}, gainRight[n] {};
        int age[n] {}, length[n] {};
        int active[n] {};   // all ones or zero
        int source[n] {};   // where in the captures the voice reads: band-limited when transposed up

        const float* captures = nullptr;   // set at each call's start

        void load (const GrainVoice& v, int i, int bandLimitedOffset) noexcept
        {
            position[i] = v.position;
            rate[i] = v.rate;
            gainLeft[i] = v.gainLeft;
            gainRight[i] = v.gainRight;
            age[i] = v.age;
            length[i] = v.length;
            active[i] = v.active ? -1 : 0;
            source[i] = v.rate > 1.05f ? bandLimitedOffset : 0;
        }

        void store (GrainVoice& v, int i) const noexcept
        {
            v.position = position[i];
            v.age = age[i];
            v.active = active[i] != 0;
        }
    };

private:
    void setFreeze (bool freeze) noexcept;

    // Starts a grain in the first idle voice at the given smoothed amount, pitch, smoothed drift
    // and LFO value w. Returns the voice, or -1 when all are playing.
    int spawnGrain (float amount, float pitch, float drift, float w) noexcept;

    // The steps of process(), a run of rows (samples) at a time: how many rows the run takes,
    // their inputs, band-limited mid, smoothed values and LFO, their recording into the captures
    // (crossfading into the input after a release), a grain started, the release's retiring
    // voices faded and stopped, whether rows may be recorded before they are rendered, the voices
    // rendered through the rows and summed, and the rows blended with the input. Inline: they
    // are defined, and called, where process() is.
    struct RowRun;
    struct Followers;
    struct BandLimiter;
    inline int followControls() noexcept;
    inline int rowsInRun (int remaining) const noexcept;
    inline void followRows (RowRun& run, Followers& followers, BandLimiter* bandLimiter, const float* left,
                            const float* right) noexcept;
    inline void recordRows (const RowRun& run, float fadeStep, int fadeLength) noexcept;
    inline void fadeRetiring (float fadeStep) noexcept;
    inline void stopRetired() noexcept;
    inline bool clearOfTheWriter (int rows) const noexcept;
    inline void render (RowRun& run, BandLimiter* bandLimiter) noexcept;
    inline void finishRun (const RowRun& run, float* outL, float* outR) noexcept;

    double sampleRate = 44100.0;
    int captureLength = 0;   // samples in each capture
    // The two captures, raw then band-limited. A grain is a mono read of both channels, the mean
    // of the two interpolated channels; the captures keep that mean (the mid) instead of the two
    // channels, which is the same up to float rounding since the interpolation, the band-limiting
    // filter and every crossfade on them are linear: one filter instead of two, half the memory,
    // and a grain finds the two samples it reads between in two neighbouring floats.
    std::vector<float> captures;
    int bandLimitedOffset() const noexcept { return captureLength; }
    float lowpassB0 = 1.0f, lowpassB1 = 0.0f, lowpassB2 = 0.0f, lowpassA1 = 0.0f, lowpassA2 = 0.0f;
    float lowpassState[2] {};
    int captureWritePos = 0;
    GrainControls controls;
    bool frozen = false;
    int frozenWritePos = 0;
    int resumeFadePos = -1;   // sample of the crossfade from held audio back to the input; -1: none

    // Voices fading out since freeze was released (one bit each) and how far they have faded.
    std::uint32_t retiring = 0;
    int retirePos = 0;
    static_assert (numVoices <= 32, "one bit a voice");

    // Each voice as it started (its rate, length and gains). Where it is now lives in the lanes,
    // which the calls work on without copying anything in or out; voice() gives both together.
    GrainVoice voices[numVoices];
    GrainLanes lanes;
    GrainVoice voice (int index) const noexcept
    {
        GrainVoice v = voices[index];
        lanes.store (v, index);
        return v;
    }
    int spawnCountdown = 0;
    Random rng;

    // The grain sum's normaliser follows the density the amount sets, so that a moving amount
    // never steps the level of the grains at a call's edge.
    Smoother amountSmoothed, driftSmoothed, normSmoothed;
    bool inputSmoothersReady = false;
    double grainLfoPhase = 0.0;

    // Each voice's contribution to a run's samples (left, right), summed in voice order once the
    // run is rendered, several samples side by side.
    static constexpr int maxRows = 32;
    alignas (32) float grainSums[2][maxRows][numVoices] {};
};
