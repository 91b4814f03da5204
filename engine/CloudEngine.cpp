#include "engine/CloudEngine.h"

#include <cmath>

void CloudEngine::prepare (double newSampleRate, int newMaxBlock)
{
    if (! (newSampleRate > 1000.0))
        newSampleRate = 44100.0;
    newMaxBlock = juce::jmax (64, newMaxBlock);

    if (prepared && std::abs (newSampleRate - sampleRate) < 0.5)
    {
        maxBlock = juce::jmax (maxBlock, newMaxBlock);
        return;
    }

    sampleRate = newSampleRate;
    maxBlock = newMaxBlock;
    captureLength = (int) std::ceil (2.0 * sampleRate) + 8;
    blurLength = (int) std::ceil (0.12 * sampleRate) + 8;
    prepared = true;
    outputLevel = 0.0f;
}

void CloudEngine::process (float*, float*, int) {}
