#include "engine/CloudEngine.h"
#include "engine/EngineMath.h"

#include <algorithm>
#include <cmath>

void CloudEngine::prepare (double newSampleRate, int newMaxBlock)
{
    if (! (newSampleRate > 1000.0))
        newSampleRate = 44100.0;
    newMaxBlock = std::max (64, newMaxBlock);

    // Same rate: keep every tail, capture and grain; at most give the scratch buffer more room.
    if (prepared && std::abs (newSampleRate - sampleRate) < 0.5)
    {
        if (newMaxBlock > maxBlock)
        {
            maxBlock = newMaxBlock;
            for (auto& channel : work)
                channel.assign ((size_t) maxBlock, 0.0f);
        }
        return;
    }

    sampleRate = newSampleRate;
    maxBlock = newMaxBlock;
    for (auto& channel : work)
        channel.resize ((size_t) maxBlock);
    grains.prepare (sampleRate);
    blur.prepare (sampleRate);
    tank.prepare (sampleRate);
    output.prepare (sampleRate);
    prepared = true;

    reset();
    grains.seedRandomly();
}

void CloudEngine::reset() noexcept
{
    for (auto& channel : work)
        std::fill (channel.begin(), channel.end(), 0.0f);
    grains.reset();
    blur.reset();
    tank.reset();
    output.reset();
}

std::size_t CloudEngine::bufferBytes() const noexcept
{
    return (work[0].size() + work[1].size()) * sizeof (float)
           + grains.bufferBytes() + blur.bufferBytes() + tank.bufferBytes();
}

void CloudEngine::process (float* left, float* right, int numSamples) noexcept
{
    if (! prepared || left == nullptr || right == nullptr)
        return;

    // The stages work through the prepared-size scratch: take longer calls in pieces. An empty
    // call still runs once, so that a change of freeze or of the controls takes hold.
    int done = 0;
    do
    {
        const int n = std::min (std::max (0, numSamples - done), maxBlock);
        processChunk (left + done, right + done, n);
        done += n;
    }
    while (done < numSamples);
}

void CloudEngine::processChunk (float* left, float* right, int numSamples) noexcept
{
    const EngineParams& p = params;
    float* const wetL = work[0].data();
    float* const wetR = work[1].data();
    using EngineMath::limit;

    grains.setFreeze (p.freeze);
    grains.process (left, right, wetL, wetR, numSamples, p.amount, p.pitch, p.drift);

    // The sweep of the blur lines follows the grain cloud's drift as it stands after this pass.
    blur.process (wetL, wetR, numSamples, p.blur, grains.smoothedDrift());

    const TankControls tankControls { limit (0.0f, 1.0f, p.decay), limit (0.0f, 1.0f, p.tone),
                                      limit (0.0f, 1.0f, p.depth), limit (0.0f, 1.0f, p.shimmer),
                                      limit (0.0f, 1.0f, p.wash), p.freeze };
    // A tank that silenced itself takes the tilt with it: both come back at their targets.
    if (tank.process (wetL, wetR, numSamples, tankControls))
        output.snapTilt();

    const float gainTarget = powf (10.0f, 0.05f * limit (-24.0f, 12.0f, p.outputGainDb));
    output.process (wetL, wetR, left, right, numSamples, limit (0.0f, 1.0f, p.tone), p.wetMix, p.outputGainDb,
                    gainTarget);
}
