#pragma once

// The controls' defaults and the output gain's range, written once here, below everything that
// needs them: the engine's control structs start from these values, and the parameter table
// (params/ParameterTable.h) takes its defaults and the gain's range from here, so a host's
// "Init" and a freshly made engine sound the same.
namespace ControlValues
{
    constexpr float amount = 0.5f;
    constexpr float pitch = 0.0f;
    constexpr float blur = 0.4f;
    constexpr float wash = 0.3f;
    constexpr float decay = 0.5f;
    constexpr float shimmer = 0.0f;
    constexpr float depth = 0.5f;
    constexpr float tone = 0.5f;
    constexpr float drift = 0.2f;
    constexpr bool freeze = false;

    // The output gain in dB: its default and the range every stage clamps it to.
    constexpr float gainDb = 0.0f;
    constexpr float minGainDb = -24.0f;
    constexpr float maxGainDb = 12.0f;
}
