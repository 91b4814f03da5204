#pragma once

// The engine settings the benchmarks measure, and their input.

#include "engine/CloudEngine.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace EngineSettings
{
    enum Setting { defaults, heaviest, frozen, silentAfterTail };

    // The controls of a setting as the processor hands them to the engine.
    inline EngineParams paramsFor (Setting s)
    {
        EngineParams p;   // the defaults
        p.wetMix = 1.0f;   // as the processor runs it
        p.outputGainDb = 0.0f;
        if (s == heaviest || s == frozen)
        {
            p.amount = p.pitch = p.blur = p.shimmer = p.wash = p.decay = p.drift = 1.0f;
        }
        p.freeze = s == frozen;
        return p;
    }

    // What the engine runs before it is measured: the setting itself, but for freeze the
    // heaviest setting, so that freeze, switched on after it, holds a full capture.
    inline EngineParams warmUpParamsFor (Setting s) { return paramsFor (s == frozen ? heaviest : s); }

    // White noise at half of full scale, the same for the same seed.
    inline std::vector<float> noise (int n, int seed)
    {
        juce::Random r (seed);
        std::vector<float> v ((size_t) n);
        for (auto& x : v)
            x = 0.5f * (2.0f * r.nextFloat() - 1.0f);
        return v;
    }
}
