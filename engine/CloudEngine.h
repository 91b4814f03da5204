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

// The effect's signal path. The stages are not written yet: process() leaves the input as it is.
class CloudEngine
{
public:
    void prepare (double newSampleRate, int newMaxBlock);
    void process (float* left, float* right, int numSamples);

    EngineParams params;
    double sampleRate = 44100.0;
    int maxBlock = 0;
    bool prepared = false;
    int captureLength = 0;
    int blurLength = 0;
    float outputLevel = 0.0f;
};
