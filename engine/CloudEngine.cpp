#include "engine/CloudEngine.h"
#include "engine/EngineMath.h"

#include <algorithm>
#include <chrono>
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
    floatsCleared = 0;
    idle = false;
    silentSamples = 0;
}

bool CloudEngine::resetGradually (int numSamples) noexcept
{
    if (! prepared)
        return true;

    // The buffers one after the other, as one stretch of floatsCleared ... floatsCleared + floats.
    constexpr std::size_t floatsPerSample = 1024;
    const std::size_t floats = (std::size_t) std::max (0, numSamples) * floatsPerSample;
    const std::size_t from = floatsCleared, to = floatsCleared + floats;
    std::size_t start = 0;
    auto clearPart = [&] (std::vector<float>& buffer)
    {
        const std::size_t end = start + buffer.size();
        if (end > from && start < to)
        {
            const std::size_t first = std::max (from, start) - start, last = std::min (to, end) - start;
            std::fill (buffer.begin() + (std::ptrdiff_t) first, buffer.begin() + (std::ptrdiff_t) last, 0.0f);
        }
        start = end;
    };
    grains.forEachBuffer (clearPart);
    blur.forEachBuffer (clearPart);
    tank.forEachBuffer (clearPart);

    if (to < start)
    {
        floatsCleared = to;
        return false;
    }

    // The scratch buffer carries nothing from one call to the next; the states are small.
    grains.resetState();
    blur.resetState();
    tank.resetState();
    output.reset();
    floatsCleared = 0;
    return true;
}

double CloudEngine::tailSeconds (float blur, float wash, float decay) noexcept
{
    constexpr double dropDb = 100.0;

    // The grains replay at most the captured input, each grain reaching past its end by at most
    // its own length. The stages run one after the other, so the slower of blur and tank sets the
    // pace after the grains.
    constexpr double grainSeconds = GrainCloud::captureSeconds + GrainCloud::longestGrainSeconds;

    // Blur: the longest line feeds back through its gain.
    double blurSeconds = 0.0;
    const double blurFeedback = BlurNetwork::feedbackFor (blur);
    if (blurFeedback > 0.0)
        blurSeconds = dropDb / (-20.0 * std::log10 (blurFeedback)) * BlurNetwork::longestDelaySeconds;

    // Tank: one trip round both halves multiplies by the loop gain four times; its all-passes
    // are lossless and its damping costs less than that at low and middle frequencies. The
    // predelay and one trip come on top. Not heard at wash 0.
    double tankSeconds = 0.0;
    if (wash > 0.0f)
    {
        constexpr double tripSeconds = WashTank::tripSeconds();
        const double loopGain = WashTank::loopGainFor (decay);
        tankSeconds = WashTank::longestPredelaySeconds + tripSeconds;
        if (loopGain > 0.0)
            tankSeconds += dropDb / (-80.0 * std::log10 (loopGain)) * tripSeconds;
    }

    return std::max (4.0, std::ceil ((grainSeconds + std::max (blurSeconds, tankSeconds)) * 1.25));
}

std::size_t CloudEngine::bufferBytes() const noexcept
{
    return (work[0].size() + work[1].size()) * sizeof (float)
           + grains.bufferBytes() + blur.bufferBytes() + tank.bufferBytes();
}

namespace
{
    // Every sample within -120 dBFS (a NaN, which the stages take as silence, counts as quiet).
    bool quiet (const float* x, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
            if (std::fabs (x[i]) > 1.0e-6f)
                return false;
        return true;
    }
}

void CloudEngine::process (float* left, float* right, int numSamples) noexcept
{
    processWith (left, right, numSamples, [] (std::int64_t StageTimes::*) noexcept {});
}

void CloudEngine::processMeasured (float* left, float* right, int numSamples, StageTimes& times) noexcept
{
    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    auto stageDone = [&] (std::int64_t StageTimes::* stage) noexcept
    {
        const auto now = Clock::now();
        times.*stage += std::chrono::duration_cast<std::chrono::nanoseconds> (now - last).count();
        last = now;
    };
    processWith (left, right, numSamples, stageDone);
    stageDone (&StageTimes::engine);
}

template <typename StageDone>
void CloudEngine::processWith (float* left, float* right, int numSamples, StageDone&& stageDone) noexcept
{
    if (! prepared || left == nullptr || right == nullptr)
        return;

    // Asleep and still silent: nothing to play.
    const bool silentInput = ! params.freeze && quiet (left, numSamples) && (right == left || quiet (right, numSamples));
    if (idle && silentInput)
    {
        std::fill (left, left + numSamples, 0.0f);
        std::fill (right, right + numSamples, 0.0f);
        if (! idleCleared)
            idleCleared = resetGradually (numSamples);
        output.decayLevel();
        return;
    }
    idle = false;
    floatsCleared = 0;

    // The stages work through the prepared-size scratch: take longer calls in pieces. An empty
    // call still runs once, so that a change of freeze or of the controls takes hold.
    int done = 0;
    do
    {
        const int n = std::min (std::max (0, numSamples - done), maxBlock);
        processChunk (left + done, right + done, n, stageDone);
        done += n;
    }
    while (done < numSamples);

    // Once the silence has outlasted every tail the settings can ring for and the output has
    // died away, the engine holds nothing audible: it sleeps. Cleared while it sleeps, it wakes
    // exactly as a cleared engine starts.
    if (! silentInput)
    {
        silentSamples = 0;
        return;
    }
    silentSamples += numSamples;
    const double tail = tailSeconds (EngineMath::limit (0.0f, 1.0f, params.blur), EngineMath::limit (0.0f, 1.0f, params.wash),
                                     EngineMath::limit (0.0f, 1.0f, params.decay));
    if ((double) silentSamples > tail * sampleRate && output.getLastMeanSquare() < 1.0e-12f)
    {
        idle = true;
        idleCleared = false;
    }
}

template <typename StageDone>
void CloudEngine::processChunk (float* left, float* right, int numSamples, StageDone& stageDone) noexcept
{
    const EngineParams& p = params;
    float* const wetL = work[0].data();
    float* const wetR = work[1].data();
    using EngineMath::limit;

    // The wet path works on its own copy of the input; the output stage blends it with the dry.
    std::copy (left, left + numSamples, wetL);
    std::copy (right, right + numSamples, wetR);
    stageDone (&StageTimes::engine);

    grains.setControls ({ p.amount, p.pitch, p.drift, p.freeze });
    grains.process (wetL, wetR, numSamples);
    stageDone (&StageTimes::grains);

    blur.setControls ({ p.blur, p.drift });
    blur.process (wetL, wetR, numSamples);
    stageDone (&StageTimes::blur);

    tank.setControls ({ limit (0.0f, 1.0f, p.decay), limit (0.0f, 1.0f, p.tone), limit (0.0f, 1.0f, p.depth),
                        limit (0.0f, 1.0f, p.shimmer), limit (0.0f, 1.0f, p.wash), p.freeze });
    // A tank that silenced itself takes the tilt with it: both come back at their targets.
    if (tank.process (wetL, wetR, numSamples))
        output.snapTilt();
    stageDone (&StageTimes::tank);

    // The linear gain changes only with the gain control: a powf a call weighs in short blocks.
    if (! (p.outputGainDb == gainDbConverted))
    {
        gainDbConverted = p.outputGainDb;
        linearGain = powf (10.0f, 0.05f * limit (ControlValues::minGainDb, ControlValues::maxGainDb, p.outputGainDb));
    }
    output.setControls ({ limit (0.0f, 1.0f, p.tone), p.wetMix, p.outputGainDb, linearGain });
    output.process (wetL, wetR, left, right, numSamples);
    stageDone (&StageTimes::output);
}
