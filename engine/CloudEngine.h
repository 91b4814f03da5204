#pragma once

#include "engine/BlurNetwork.h"
#include "engine/ControlValues.h"
#include "engine/GrainCloud.h"
#include "engine/OutputStage.h"
#include "engine/WashTank.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

// Controls handed to the engine once per block, each within 0 ... 1 but the output gain (in dB).
// The processor clamps them; the engine limits again those of the tank and the output stage, and
// the output gain to the gain control's range.
struct EngineParams
{
    float amount = ControlValues::amount;
    float pitch = ControlValues::pitch;
    float blur = ControlValues::blur;
    float wash = ControlValues::wash;
    float decay = ControlValues::decay;
    float tone = ControlValues::tone;
    float shimmer = ControlValues::shimmer;
    bool freeze = ControlValues::freeze;
    float drift = ControlValues::drift;
    float wetMix = 0.5f;
    float outputGainDb = ControlValues::gainDb;
    float depth = ControlValues::depth;
};

// What every stage of the engine offers, and what the engine relies on:
// - prepare (sampleRate) sizes every buffer the stage keeps for the rate. None depends on the
//   call's length (a stage works through a call in tiles of its own or sample by sample).
// - reset() clears every line, capture and filter; the smoothers jump to the next controls.
// - setControls (controls) takes the stage's controls struct for the following calls.
// - process (...) runs a call on the audio thread: it allocates nothing, takes no lock and
//   throws nothing.
// The tests read what they check inside each stage (and the engine) through their own inspector,
// a friend of each.
namespace EngineStage
{
    // Whether a member function pointer type is noexcept.
    template <typename F> struct IsNoexcept : std::false_type {};
    template <typename C, typename R, typename... Args> struct IsNoexcept<R (C::*) (Args...) noexcept> : std::true_type {};

    template <typename Stage, typename Controls, typename = void>
    struct Follows : std::false_type {};

    template <typename Stage, typename Controls>
    struct Follows<Stage, Controls,
                   std::void_t<decltype (std::declval<Stage&>().prepare (double {})),
                               decltype (std::declval<Stage&>().reset()),
                               decltype (std::declval<Stage&>().setControls (std::declval<const Controls&>())),
                               decltype (&Stage::process)>>
        : std::bool_constant<noexcept (std::declval<Stage&>().reset())
                             && noexcept (std::declval<Stage&>().setControls (std::declval<const Controls&>()))
                             && IsNoexcept<decltype (&Stage::process)>::value>
    {
    };
}

static_assert (EngineStage::Follows<GrainCloud, GrainControls>::value, "the grain cloud is a stage");
static_assert (EngineStage::Follows<BlurNetwork, BlurControls>::value, "the blur network is a stage");
static_assert (EngineStage::Follows<WashTank, TankControls>::value, "the wash tank is a stage");
static_assert (EngineStage::Follows<OutputStage, OutputControls>::value, "the output stage is a stage");

// Where the time of the engine's calls went, in steady-clock nanoseconds (see processMeasured).
struct StageTimes
{
    std::int64_t grains = 0, blur = 0, tank = 0, output = 0;
    std::int64_t engine = 0;   // the engine's own work: its copies, the controls, the idle check

    std::int64_t total() const noexcept { return grains + blur + tank + output + engine; }
};

// The effect's whole signal path, run in place over each sub-block:
// grain cloud -> blur network -> wash tank (with the shimmer shifter in its loop) -> tilt and
// output stage, each a stage as above. Every buffer is sized in prepare(); process() allocates
// nothing and takes no lock.
class CloudEngine
{
public:
    friend struct EngineInspector;

    // Sizes every buffer for the rate and the longest call. At the rate it already has, the engine
    // keeps every tail, capture and grain and at most makes room for longer calls; at any other
    // rate it starts from silence with a freshly seeded grain cloud.
    void prepare (double sampleRate, int maxBlock);

    // Silence: clears every line, capture, grain and filter, and makes the smoothers jump to the
    // next controls.
    void reset() noexcept;

    // The same silence for a caller on the audio thread, which must not clear megabytes in one
    // block: each call clears what a block of `numSamples` may (4 kB a sample: a few per cent of
    // the block's time; about 10 ms of blocks clear everything at 48 or 96 kHz), and the call
    // that clears the last of it also resets every state and returns true; the next process()
    // then starts as after reset(). A process() in between starts the clearing over.
    bool resetGradually (int numSamples) noexcept;

    // The engine takes its controls as its stages do theirs: for the calls that follow.
    void setControls (const EngineParams& newParams) noexcept { params = newParams; }
    const EngineParams& getControls() const noexcept { return params; }

    // In place; `right` may be the same array as `left`. Calls longer than the prepared block
    // are taken in pieces. Does nothing before prepare().
    void process (float* left, float* right, int numSamples) noexcept;

    // The same call, adding to `times` what each stage took (for the benchmarks: a clock read
    // between the stages, a few tens of nanoseconds a sub-block).
    void processMeasured (float* left, float* right, int numSamples, StageTimes& times) noexcept;

    // The reverb tail, in seconds, that these controls (each 0 ... 1) can produce while not
    // frozen: how long the output takes to fall 100 dB once the input stops, with a quarter on
    // top, in whole seconds and never less than 4 s.
    static double tailSeconds (float blur, float wash, float decay) noexcept;

    // Makes the grains repeatable (for tests and measurements).
    void setSeed (std::int64_t seed) noexcept { grains.setSeed (seed); }

    // Asleep: the input has been silent (every sample within -120 dBFS) for longer than the
    // current settings' tail and the output has fallen below -120 dBFS, so process() writes
    // silence and, while it sleeps, clears the engine a piece at a time instead of running the
    // stages. The first sound wakes it in the same call; a frozen engine never sleeps.
    bool isIdle() const noexcept { return idle; }

    double getSampleRate() const noexcept { return sampleRate; }
    int getMaxBlock() const noexcept { return maxBlock; }
    float getOutputLevel() const noexcept { return output.getOutputLevel(); }
    std::size_t bufferBytes() const noexcept;


private:
    // `stageDone (&StageTimes::member)` is called as each part of the call ends, with the part's
    // member: process() passes one that does nothing.
    template <typename StageDone>
    void processWith (float* left, float* right, int numSamples, StageDone&& stageDone) noexcept;

    template <typename StageDone>
    void processChunk (float* left, float* right, int numSamples, StageDone& stageDone) noexcept;

    EngineParams params;
    double sampleRate = 44100.0;
    int maxBlock = 0;
    bool prepared = false;

    GrainCloud grains;
    BlurNetwork blur;
    WashTank tank;
    OutputStage output;

    // The output gain control and the linear gain it makes.
    float gainDbConverted = __builtin_nanf (""), linearGain = 1.0f;

    // The wet signal between the stages, one sub-block of each channel.
    std::vector<float> work[2];

    // How many samples of the buffers resetGradually() has cleared so far.
    std::size_t floatsCleared = 0;

    bool idle = false;
    bool idleCleared = false;         // asleep, and cleared since it fell asleep
    std::int64_t silentSamples = 0;   // how long the input has been silent
};
