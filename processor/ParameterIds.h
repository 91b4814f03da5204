#pragma once

#include <array>
#include <cstddef>

// Quorl's thirteen parameters in host order: identifier, display name, range, step, default and
// unit, in the parameter's own units (no unit: a 0 ... 1 control). Used by the processor's layout and by tools that drive the
// plug-in from outside, so both always agree.
namespace ParameterIds
{
    inline constexpr const char* quorl   = "qu_quorl";
    inline constexpr const char* pitch   = "qu_pitch";
    inline constexpr const char* blur    = "qu_blur";
    inline constexpr const char* wash    = "qu_wash";
    inline constexpr const char* decay   = "qu_decay";
    inline constexpr const char* shimmer = "qu_shimmer";
    inline constexpr const char* depth   = "qu_depth";
    inline constexpr const char* tone    = "qu_tone";
    inline constexpr const char* drift   = "qu_drift";
    inline constexpr const char* freeze  = "qu_freeze";
    inline constexpr const char* mix     = "mix";
    inline constexpr const char* gain    = "gain";
    inline constexpr const char* bypass  = "bypass";

    struct Info
    {
        const char* id;
        const char* name;
        float minimum, maximum, step, defaultValue;
        bool isSwitch;
        const char* unit;   // "" for 0 ... 1 controls, "dB", "on/off"
    };

    inline constexpr std::array<Info, 13> table { {
        { quorl,   "Quorl Amount",  0.0f,  1.0f, 0.0001f, 0.5f, false, "" },
        { pitch,   "Quorl Pitch",   0.0f,  1.0f, 0.0001f, 0.0f, false, "" },
        { blur,    "Quorl Blur",    0.0f,  1.0f, 0.0001f, 0.4f, false, "" },
        { wash,    "Quorl Wash",    0.0f,  1.0f, 0.0001f, 0.3f, false, "" },
        { decay,   "Quorl Decay",   0.0f,  1.0f, 0.0001f, 0.5f, false, "" },
        { shimmer, "Quorl Shimmer", 0.0f,  1.0f, 0.0001f, 0.0f, false, "" },
        { depth,   "Quorl Depth",   0.0f,  1.0f, 0.0001f, 0.5f, false, "" },
        { tone,    "Quorl Tone",    0.0f,  1.0f, 0.0001f, 0.5f, false, "" },
        { drift,   "Quorl Drift",   0.0f,  1.0f, 0.0001f, 0.2f, false, "" },
        { freeze,  "Quorl Freeze",  0.0f,  1.0f, 1.0f,    0.0f, true,  "on/off" },
        { mix,     "Mix",           0.0f,  1.0f, 0.0001f, 1.0f, false, "" },
        { gain,    "Output",      -24.0f, 12.0f, 0.1f,    0.0f, false, "dB" },
        { bypass,  "Bypass",        0.0f,  1.0f, 1.0f,    0.0f, true,  "on/off" },
    } };

    // What a preset carries: every parameter but bypass, in host order.
    inline constexpr std::array<const char*, 12> presetParameterIds {
        quorl, pitch, blur, wash, decay, shimmer, depth, tone, drift, freeze, mix, gain
    };

    inline constexpr int indexOf (const char* id) noexcept
    {
        for (std::size_t i = 0; i < table.size(); ++i)
        {
            const char* a = table[i].id;
            const char* b = id;
            while (*a != 0 && *a == *b) { ++a; ++b; }
            if (*a == *b)
                return (int) i;
        }
        return -1;
    }
}
