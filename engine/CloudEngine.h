#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Controls handed to the engine once per block (already clamped by the processor).
struct EngineParams
{
    float amount = 0.5f;
    float pitch = 0.0f;
    float blur = 0.4f;
    float wash = 0.3f;
    float decay = 0.5f;
    float tone = 0.5f;
    float shimmer = 0.0f;
    bool freeze = false;
    float drift = 0.2f;
    float wetMix = 0.5f;
    float outputGainDb = 0.0f;
    float depth = 0.5f;
};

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

// The effect's whole signal path, run in place over each sub-block:
// grain cloud -> blur network -> wash tank (with the shimmer shifter in its loop) -> tilt and
// output stage. Every buffer is sized in prepare(); process() allocates nothing and takes no lock.
//
// The state is kept in plain public members so that the processor and the tests can read it;
// only the processor writes `params`.
class CloudEngine
{
public:
    static constexpr int numVoices = 32;
    static constexpr int numBlurLines = 6;
    static constexpr int numTankLines = 14;
    static constexpr int numTaps = 7;

    CloudEngine();

    void prepare (double newSampleRate, int newMaxBlock);
    void process (float* left, float* right, int numSamples);

    // The stages, each over one whole sub-block. process() runs them in this order; they are
    // public so that each can be exercised on its own.
    void latchFreeze() noexcept;
    void processGrains (const float* left, const float* right, int numSamples) noexcept;
    int spawnGrain (float a, float pitch, float d, float w) noexcept;   // the voice started, or -1
    void processBlur (int numSamples) noexcept;
    void processTank (int numSamples) noexcept;
    float shimmerShift (float input, float inc) noexcept;
    void processOutput (float* left, float* right, int numSamples, float gainTarget) noexcept;
    void resetTank() noexcept;

    //==============================================================================================
    EngineParams params;

    double sampleRate = 44100.0;
    int maxBlock = 0;
    bool prepared = false;

    // Grain cloud
    juce::AudioBuffer<float> captureRaw, captureBandLimited;
    float lowpassB0 = 1.0f, lowpassB1 = 0.0f, lowpassB2 = 0.0f, lowpassA1 = 0.0f, lowpassA2 = 0.0f;
    float lowpassState[4] {};
    int captureLength = 0, captureWritePos = 0;
    bool frozen = false;
    int frozenWritePos = 0;
    GrainVoice voices[numVoices];
    int spawnCountdown = 0;

    juce::AudioBuffer<float> work;

    // Blur network
    juce::AudioBuffer<float> blurLines;
    int blurLength = 0;
    int blurWritePos[numBlurLines] {};
    float blurLowpass[12] {}, blurHighpass[12] {};
    float blurHighpassCoef = 0.0f;
    double blurLfoPhase = 0.25;

    // Wash tank. The 14 lines share one ring (one channel, the sum of the line sizes) rather than
    // 14 channels of the longest size: a third of the memory, which keeps one instance within
    // 4 MB at 96 kHz. Every line is written exactly once per sample, so one write count serves
    // them all: line j writes at tankWriteCount + tankOffset[j] + tankSize[j] (modulo the ring)
    // and its last tankSize[j] samples stay intact behind that point, as in a line of its own.
    juce::AudioBuffer<float> tankLines;
    int tankDelay[numTankLines] {}, tankSize[numTankLines] {};
    int tankOffset[numTankLines] {};
    int tankWriteCount = 0;
    int tapLineLeft[numTaps] {}, tapLineRight[numTaps] {}, tapDelayLeft[numTaps] {}, tapDelayRight[numTaps] {};
    float excursion = 0.0f;
    int excursionMax = 0;
    double lfoPhase1 = 0.0, lfoPhase2 = 0.25, lfoInc1 = 0.0, lfoInc2 = 0.0;
    double lfoPhase3 = 0.5, lfoPhase4 = 0.75, lfoInc3 = 0.0, lfoInc4 = 0.0;
    float bandwidthState = 0.0f, dampLeft = 0.0f, dampRight = 0.0f, highpassLeft = 0.0f, highpassRight = 0.0f;
    float highpassCoef = 0.0f;
    juce::AudioBuffer<float> predelayLine;
    int predelaySize = 0, predelayWritePos = 0;
    float predelayMax = 0.0f, predelaySmoothed = 0.0f, earlySmoothed = 0.0f, lateSmoothed = 1.0f, outLowpassCoefSmoothed = 1.0f;
    float outLowpassLeft = 0.0f, outLowpassRight = 0.0f;
    float coef12k = 1.0f, coef5k = 1.0f;

    // Shimmer shifter
    juce::AudioBuffer<float> shimmerLine;
    int shimmerSize = 0, shimmerWindow = 0, shimmerWritePos = 0;
    float shimmerPhase = 0.0f;

    float feedbackSmoothed = 0.5f, inputGainSmoothed = 1.0f, dampingSmoothed = 0.1f,
          bandwidthSmoothed = 0.9995f, shimmerSmoothed = 0.0f, washSmoothed = 0.0f;
    bool tankSmoothersReady = false;

    double grainLfoPhase = 0.0;

    // Tilt and output stage
    float tiltLowpassLeft = 0.0f, tiltLowpassRight = 0.0f, tiltCoef = 0.0f, lowGainSmoothed = 1.0f, highGainSmoothed = 1.0f;
    bool tiltReady = false;

    // Input smoothers
    float amountSmoothed = 0.0f, blurSmoothed = 0.0f, driftSmoothed = 0.0f, wetMixSmoothed = 0.0f, gainSmoothed = 1.0f;
    bool inputSmoothersReady = false;
    float coef20ms = 0.01f, coef30ms = 0.01f;

    juce::Random rng;

    float outputLevel = 0.0f, levelState = 0.0f;

    // Per-sample values that do not depend on the signal (LFO sines, crossfade weights, swept
    // delays) are worked out ahead, a tile of samples at a time, so that their sines and cosines
    // run through the vector maths instead of one call per sample.
    static constexpr int tileSize = 256;
    static constexpr int tileRows = 8;
    alignas (32) float tile[tileRows][tileSize] {};

    // Each voice's contribution to the last few samples (left, right), summed in voice order once
    // a run of them is complete, several samples side by side.
    static constexpr int sumRows = 32;
    alignas (32) float grainSums[2][sumRows][numVoices] {};

private:
    void processChunk (float* left, float* right, int numSamples) noexcept;
};
