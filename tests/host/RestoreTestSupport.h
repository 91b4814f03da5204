#pragma once

#include <gtest/gtest.h>

#include "params/ParameterTable.h"
#include "tests/host/HostTestSupport.h"
#include "tools/hosting/QuorlHost.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

// What the state tests of both formats restore and check: damaged states (a value that is not a
// number), and restores before, between and during playback.
namespace RestoreTest
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;

    // Stored values whose text in a state is at least four characters ("0.25", "-6.0"), so that a
    // damaged text of up to that length replaces it in place, leaving every length and offset of
    // a state block or preset file as it was. Bypass stays off: an LV2 host's enable port sets it.
    inline const std::pair<const char*, float> stored[] = {
        { ParameterTable::amount, 0.25f }, { ParameterTable::pitch, 0.75f }, { ParameterTable::blur, 0.25f },
        { ParameterTable::wash, 0.75f },   { ParameterTable::decay, 0.25f }, { ParameterTable::shimmer, 0.25f },
        { ParameterTable::depth, 0.75f },  { ParameterTable::tone, 0.25f },  { ParameterTable::drift, 0.75f },
        { ParameterTable::freeze, 1.0f },  { ParameterTable::mix, 0.25f },   { ParameterTable::gain, -6.0f },
    };

    // A value as a damaged project or preset file may hold it.
    struct NotANumber
    {
        const char* id;
        const char* text;
    };
    inline const NotANumber damagedValues[] = {
        { ParameterTable::gain, "nan" }, { ParameterTable::gain, "inf" }, { ParameterTable::mix, "-inf" },
        { ParameterTable::decay, "nan" }, { ParameterTable::freeze, "inf" }, { ParameterTable::tone, "1e99" },
    };

    inline float defaultOf (const char* id)
    {
        return ParameterTable::table[(size_t) ParameterTable::indexOf (id)].defaultValue;
    }

    // Replaces the value text of `id` in a state's XML, wherever it sits in `data`, by `text`
    // padded with spaces after its closing quote (still the same XML). False when `id` or room
    // for `text` is not there.
    inline bool damage (juce::MemoryBlock& data, const char* id, const char* text)
    {
        const std::string key = std::string ("id=\"") + id + "\" value=\"";
        auto* bytes = static_cast<char*> (data.getData());
        const std::string all (bytes, data.getSize());
        const auto start = all.find (key);
        if (start == std::string::npos)
            return false;
        const auto value = start + key.size(), end = all.find ('"', value);
        const auto room = end - value + 1, length = std::strlen (text);
        if (end == std::string::npos || length + 1 > room)
            return false;
        std::memset (bytes + value, ' ', room);
        std::memcpy (bytes + value, text, length);
        bytes[value + length] = '"';
        return true;
    }

    // A 220 Hz sine at 0.25, continued from block to block.
    struct Sine
    {
        double phase = 0.0;

        juce::AudioBuffer<float> next (int samples = block)
        {
            juce::AudioBuffer<float> b (2, samples);
            for (int i = 0; i < samples; ++i, phase += 2.0 * juce::MathConstants<double>::pi * 220.0 / rate)
                for (int ch = 0; ch < 2; ++ch)
                    b.setSample (ch, i, 0.25f * (float) std::sin (phase));
            return b;
        }
    };

    // After a damaged state was restored: the plug-in sounds, the damaged value reads its default
    // and every other its stored value (read after the blocks, which bring an LV2 host the
    // plug-in's values).
    inline void expectDamagedValueDropped (juce::AudioProcessor& p, const NotANumber& damaged)
    {
        Sine sine;
        float loudest = 0.0f;
        for (int k = 0; k < 20; ++k)
        {
            auto b = sine.next();
            HostTest::process (p, b);
            ASSERT_TRUE (HostTest::allFinite (b));
            if (k >= 15)   // once the followers have settled
                loudest = std::max (loudest, b.getMagnitude (0, 0, block));
        }
        EXPECT_GT (loudest, 0.02f) << "the plug-in fell silent";

        const auto expected = [&] (const char* id, float value) { return juce::String (id) == damaged.id ? defaultOf (id) : value; };
        HostTest::runMessagesUntil ([&] {
            for (const auto& [id, value] : stored)
                if (std::abs (QuorlHost::getParameter (p, id) - expected (id, value)) > 1.0e-4f)
                    return false;
            return true;
        });
        for (const auto& [id, value] : stored)
            EXPECT_NEAR (QuorlHost::getParameter (p, id), expected (id, value), 1.0e-4f) << id;
    }

    // Mix 0 at -6 dB: what the plug-in gives of the sine once those values hold (the dry signal at
    // half its level, below the clipper), whatever the engine holds.
    inline const std::pair<const char*, float> dryAtMinus6[] = { { ParameterTable::mix, 0.0f }, { ParameterTable::gain, -6.0f } };
    constexpr float minus6dB = 0.50118723f;

    // With dryAtMinus6 restored: automation that gives gain, then mix, a NaN leaves the output as
    // it was.
    inline void expectNotANumberAutomationDropped (juce::AudioProcessor& p)
    {
        Sine sine;
        for (int k = 0; k < 20; ++k)
        {
            auto b = sine.next();
            HostTest::process (p, b);   // the restored values settle
        }
        for (const char* id : { "", ParameterTable::gain, ParameterTable::mix })
        {
            SCOPED_TRACE (id);
            if (*id != 0)
                QuorlHost::findParameter (p, id)->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
            auto b = sine.next();
            const juce::AudioBuffer<float> input (b);
            HostTest::process (p, b);
            for (int i = 0; i < block; ++i)
                ASSERT_NEAR (b.getSample (0, i), input.getSample (0, i) * minus6dB, 1.0e-6f) << "sample " << i;
        }
    }

    struct Moment
    {
        const char* name;
        int soundBlocks, silentBlocks;   // played between prepare and the restore, in this order
        bool atOnce;                     // the restored values hold from the first sample after it
    };
    inline const Moment moments[] = {
        { "restored before the first block", 0, 0, true },
        { "restored after silence", 0, 20, true },
        { "restored while the sine plays: heard as a move", 20, 0, false },
        { "restored while the reverb rings after the sine: heard as a move", 20, 2, false },
    };

    // Plays the moment with `restore` putting back a state of dryAtMinus6 (the plug-in prepared at
    // its defaults: all wet, 0 dB), and checks what follows.
    inline void expectRestoredWhen (juce::AudioProcessor& p, const Moment& m, const std::function<void()>& restore)
    {
        Sine sine;
        for (int k = 0; k < m.soundBlocks + m.silentBlocks; ++k)
        {
            auto b = k < m.soundBlocks ? sine.next() : HostTest::constant (2, block, 0.0f);
            HostTest::process (p, b);
        }
        restore();

        double worstAtOnce = 0.0, worstLater = 0.0;
        for (int k = 0; k < 40; ++k)
        {
            auto b = sine.next();
            const juce::AudioBuffer<float> input (b);
            HostTest::process (p, b);
            double miss = 0.0;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                    miss = std::max (miss, (double) std::abs (b.getSample (ch, i) - input.getSample (ch, i) * minus6dB));
            if (k == 0)
                worstAtOnce = miss;
            if (k >= 20)   // after 210 ms
                worstLater = std::max (worstLater, miss);
        }
        EXPECT_LT (worstLater, 1.0e-5) << "the restored values never took hold";
        // A jump while the plug-in sounds would click (tests/host/MovesTest.cpp measures the glides).
        if (m.atOnce)
            EXPECT_LT (worstAtOnce, 1.0e-5) << "the restored values glide in";
        else
            EXPECT_GT (worstAtOnce, 1.0e-3) << "the restored values jumped in while the plug-in sounded";
    }
}
