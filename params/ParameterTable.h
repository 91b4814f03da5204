#pragma once

#include "engine/ControlValues.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cmath>
#include <cstddef>

// Quorl's thirteen parameters in host order: identifier, display name, range, step, default,
// unit and how the window shows a value, in the parameter's own units (no unit: a 0 ... 1
// control). Everything parameter-shaped (the host layout, presets, the window's controls, the
// tools that drive the plug-in from outside) is taken from this one table, so they always agree.
namespace ParameterTable
{
    inline constexpr const char* amount  = "qu_quorl";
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

    // How a value reads in the window: "50 %", "-6.0 dB", "ON"/"OFF".
    enum class Display { percent, decibels, onOff };

    struct Info
    {
        const char* id;
        const char* name;
        float minimum, maximum, step, defaultValue;
        bool isSwitch;
        const char* unit;   // "" for 0 ... 1 controls, "dB", "on/off"
        Display display;
    };

    // The engine's controls take their defaults and the gain's range from engine/ControlValues.h;
    // mix and bypass belong to the processor alone.
    inline constexpr std::array<Info, 13> table { {
        { amount,  "Quorl Amount",  0.0f, 1.0f, 0.0001f, ControlValues::amount,  false, "", Display::percent },
        { pitch,   "Quorl Pitch",   0.0f, 1.0f, 0.0001f, ControlValues::pitch,   false, "", Display::percent },
        { blur,    "Quorl Blur",    0.0f, 1.0f, 0.0001f, ControlValues::blur,    false, "", Display::percent },
        { wash,    "Quorl Wash",    0.0f, 1.0f, 0.0001f, ControlValues::wash,    false, "", Display::percent },
        { decay,   "Quorl Decay",   0.0f, 1.0f, 0.0001f, ControlValues::decay,   false, "", Display::percent },
        { shimmer, "Quorl Shimmer", 0.0f, 1.0f, 0.0001f, ControlValues::shimmer, false, "", Display::percent },
        { depth,   "Quorl Depth",   0.0f, 1.0f, 0.0001f, ControlValues::depth,   false, "", Display::percent },
        { tone,    "Quorl Tone",    0.0f, 1.0f, 0.0001f, ControlValues::tone,    false, "", Display::percent },
        { drift,   "Quorl Drift",   0.0f, 1.0f, 0.0001f, ControlValues::drift,   false, "", Display::percent },
        { freeze,  "Quorl Freeze",  0.0f, 1.0f, 1.0f,    ControlValues::freeze ? 1.0f : 0.0f, true, "on/off", Display::onOff },
        { mix,     "Mix",           0.0f, 1.0f, 0.0001f, 1.0f, false, "", Display::percent },
        { gain,    "Output",        ControlValues::minGainDb, ControlValues::maxGainDb, 0.1f, ControlValues::gainDb, false, "dB", Display::decibels },
        { bypass,  "Bypass",        0.0f, 1.0f, 1.0f,    0.0f, true,  "on/off", Display::onOff },
    } };

    inline constexpr std::size_t numParameters = table.size();

    inline constexpr bool sameId (const char* a, const char* b) noexcept
    {
        while (*a != 0 && *a == *b) { ++a; ++b; }
        return *a == *b;
    }

    inline constexpr int indexOf (const char* id) noexcept
    {
        for (std::size_t i = 0; i < table.size(); ++i)
            if (sameId (table[i].id, id))
                return (int) i;
        return -1;
    }

    static_assert (indexOf (bypass) >= 0, "the table holds the bypass switch");

    // What a preset carries: every parameter but bypass, in host order.
    inline constexpr std::array<const char*, numParameters - 1> presetParameterIds = []
    {
        std::array<const char*, numParameters - 1> ids {};
        std::size_t n = 0;
        for (const auto& info : table)
            if (! sameId (info.id, bypass))
                ids[n++] = info.id;
        return ids;
    }();

    // The parameters' defaults in preset order: the "Init" preset.
    inline constexpr std::array<float, presetParameterIds.size()> presetDefaults = []
    {
        std::array<float, presetParameterIds.size()> values {};
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = table[(std::size_t) indexOf (presetParameterIds[i])].defaultValue;
        return values;
    }();

    // A value in the parameter's own units as the window shows it.
    inline juce::String formatValue (const Info& info, double value)
    {
        switch (info.display)
        {
            case Display::onOff:
                return value > 0.5 ? "ON" : "OFF";
            case Display::decibels:
            {
                // Rounded first so a value a hair below zero reads "0.0 dB", not "-0.0 dB".
                const double tenths = std::round (value * 10.0);
                return juce::String (tenths == 0.0 ? 0.0 : tenths / 10.0, 1) + " dB";
            }
            case Display::percent:
                break;
        }
        return juce::String (juce::roundToInt (value * 100.0)) + " %";
    }
}
