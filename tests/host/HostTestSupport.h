#pragma once

#include <gtest/gtest.h>

#include "tests/support/BufferChecks.h"
#include "tests/support/TemporaryHome.h"
#include "tools/hosting/QuorlHost.h"

#include <functional>
#include <memory>

// What the host tests do over and over: load the built plug-in, set a parameter as a host does,
// run a block, make a constant block and look for non-finite samples.
namespace HostTest
{
    // The built Quorl.vst3, loaded for that rate and block size as a host loads it; a failure is
    // reported and gives nothing.
    inline std::unique_ptr<juce::AudioPluginInstance> loadQuorl (double sampleRate = 48000.0, int blockSize = 512)
    {
        juce::String error;
        auto instance = QuorlHost::load (QuorlHost::builtBundle(), sampleRate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    inline void setOrFail (juce::AudioProcessor& p, const char* id, float value)
    {
        juce::String error;
        ASSERT_TRUE (QuorlHost::setParameter (p, id, value, error)) << error;
    }

    inline void process (juce::AudioProcessor& p, juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
    }

    inline juce::AudioBuffer<float> constant (int channels, int samples, float value)
    {
        juce::AudioBuffer<float> b (channels, samples);
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, samples);
        return b;
    }

    // After a preset file is applied, the plug-in tells the host that every value changed once the
    // host's call has returned (a host may hold a lock across its preset load), from the plug-in's
    // own message thread: the host's copies of the values follow a moment later. Runs the host's
    // messages until the condition holds or two seconds have passed; returns whether it holds.
    inline bool runMessagesUntil (const std::function<bool()>& condition)
    {
        for (int wait = 0; wait < 400; ++wait)
        {
            TestSupport::runPendingMessages();
            if (condition())
                return true;
            juce::Thread::sleep (5);
        }
        return condition();
    }

    using TestSupport::allFinite;
}
