#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "engine/CloudEngine.h"
#include "params/ParameterTable.h"
#include "presets/PresetManager.h"

// The plug-in's audio processor: parameters, the block frame around the engine (dry/wet mix,
// output gain, clipper, click-free bypass) and what the host asks about buses, programs and tail.
class QuorlAudioProcessor : public juce::AudioProcessor
{
public:
    QuorlAudioProcessor();
    ~QuorlAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using AudioProcessor::processBlock;   // double precision: the framework's default
    // Called in place of processBlock while a host bypasses the plug-in without a bypass
    // parameter of its own (JUCE's LV2 client, while the host's enable switch is off): the same
    // crossfade to the dry input as the bypass parameter's.
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // The output clipper: unity up to +-0.8, then a tanh knee that approaches +-1.
    static float softClip (float x) noexcept;

    juce::AudioProcessorValueTreeState parameters;
    std::atomic<float> displayLevel { 0.0f };
    std::atomic<float> uiScale { 1.0f };

    // The current preset, its reference values and the preset operations (message thread).
    PresetManager presets { parameters };

    // Under an LV2 host the host's own enable switch is the bypass: the LV2 description offers
    // no bypass parameter (hosts switch plug-ins on and off themselves), and the window shows
    // the host's switch.
    bool bypassIsHostsSwitch() const noexcept { return wrapperType == wrapperType_LV2; }
    // Whether the bypass is engaged: the bypass parameter, or the host's switch where that is
    // the bypass (as the audio thread last saw it).
    bool isBypassEngaged() const noexcept;

    // Read-only views for tests and tools.
    double getPreparedSampleRate() const noexcept { return currentSampleRate; }
    int getPreparedBlockSize() const noexcept { return maxBlockSize; }
    float getBypassMix() const noexcept { return bypassMix; }
    const CloudEngine& getEngine() const noexcept { return engine; }

private:
    // Where each parameter sits in the table (and in rawValues).
    enum ParamIndex
    {
        pAmount = ParameterTable::indexOf (ParameterTable::amount),
        pPitch = ParameterTable::indexOf (ParameterTable::pitch),
        pBlur = ParameterTable::indexOf (ParameterTable::blur),
        pWash = ParameterTable::indexOf (ParameterTable::wash),
        pDecay = ParameterTable::indexOf (ParameterTable::decay),
        pShimmer = ParameterTable::indexOf (ParameterTable::shimmer),
        pDepth = ParameterTable::indexOf (ParameterTable::depth),
        pTone = ParameterTable::indexOf (ParameterTable::tone),
        pDrift = ParameterTable::indexOf (ParameterTable::drift),
        pFreeze = ParameterTable::indexOf (ParameterTable::freeze),
        pMix = ParameterTable::indexOf (ParameterTable::mix),
        pGain = ParameterTable::indexOf (ParameterTable::gain),
        pBypass = ParameterTable::indexOf (ParameterTable::bypass),
        numParams = (int) ParameterTable::numParameters
    };
    static_assert (std::min ({ pAmount, pPitch, pBlur, pWash, pDecay, pShimmer, pDepth, pTone, pDrift, pFreeze,
                               pMix, pGain, pBypass }) >= 0, "every parameter the processor reads is in the table");

    void settleHostValues();
    bool bypassRequested() noexcept;
    float readRaw (ParamIndex index) const noexcept { return rawValues[(size_t) index]->load (std::memory_order_relaxed); }
    float readControl (ParamIndex index) noexcept;
    float gainFactorFor (float gainDb) const noexcept;
    static float followTarget (float current, float target, float coeff) noexcept;
    void snapFollowers (float mixTarget, float gainTarget) noexcept;
    void takeRestoredValues (bool bypassOn, float mixTarget, float gainTarget) noexcept;
    void noteWhetherQuiet (const float* const* channels, int numChannels, int numSamples) noexcept;

    // The steps of processBlock: outputs with no input cleared; the fully bypassed state (true
    // while the block passes dry); the engine's parameters from the controls; the engine's input
    // faded in after a bypass (right null for a mono bus); and the blend of dry and wet with mix,
    // gain and the bypass crossfade, settled or moving.
    void clearOutputsWithoutInput (juce::AudioBuffer<float>& buffer) noexcept;
    bool staysBypassed (bool bypassOn, int numSamples) noexcept;
    EngineParams engineParamsFromControls() noexcept;
    void fadeInEngineInput (float* left, float* right, int numSamples) noexcept;
    void mixSettled (float* l, float* r, const float* dryL, const float* dryR, int n) const noexcept;
    void mixMoving (float* l, float* r, const float* dryL, const float* dryR, int n, float mixTarget,
                    float gainTarget, bool bypassOn) noexcept;

    CloudEngine engine;
    std::array<std::atomic<float>*, numParams> rawValues {};
    juce::AudioParameterBool* bypassParameter = nullptr;

    double currentSampleRate = 44100.0;
    int maxBlockSize = 0;
    juce::AudioBuffer<float> dryBuffer;
    float bypassRampStep = 0.001f;
    float smoothingCoeff = 0.01f;
    float bypassMix = 0.0f;
    // Mix and gain each follow their target through two one-pole stages, so that a glide starts
    // without a corner: the first stage follows the target, the second (the value used) the first.
    float mixStage = 1.0f, currentMix = 1.0f;
    float gainStage = 1.0f, currentGain = 1.0f;

    // The last value of each parameter that was a number: a value that is not one (a host's
    // broken automation) is dropped, and the parameter keeps sounding as it did. Audio thread.
    std::array<float, numParams> usableValues = []
    {
        std::array<float, numParams> values {};
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = ParameterTable::table[i].defaultValue;
        return values;
    }();

    // Set by a state restore for the next block, which takes the restored values at its first
    // sample when nothing was sounding through the plug-in (see takeRestoredValues).
    std::atomic<bool> restorePending { false };
    // Whether the last block's input and wet signal were silent (true until a block has sounded).
    bool quiet = true;
    // True while processBlockBypassed runs (audio thread); the host's switch as last seen, for
    // the window.
    bool hostSwitchedOff = false;
    std::atomic<bool> hostSwitchedOffSeen { false };

    // True once the engine has been cleared while fully bypassed (and has not run since): coming
    // back, it plays the reverb of what plays now, not a tail from before the bypass.
    bool engineSilent = false;
    // How far the engine's input has faded in (0 ... 1) since the engine started again from
    // silence after a bypass.
    float engineInputRamp = 1.0f;

    // What the snapshot rebuild that a state restore posts to the message thread holds instead
    // of the processor. Under an LV2 host the message thread is the plug-in's own, and the host
    // may destroy the processor on its thread while the rebuild runs there (a weak reference can
    // go stale between its check and its use): the destructor clears the link under its lock, so
    // a rebuild either finishes first or finds no processor. Never touched by the audio thread.
    struct MessageThreadLink
    {
        std::mutex lock;
        QuorlAudioProcessor* processor = nullptr;
    };
    std::shared_ptr<MessageThreadLink> messageThreadLink = std::make_shared<MessageThreadLink>();

    JUCE_DECLARE_WEAK_REFERENCEABLE (QuorlAudioProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorlAudioProcessor)
};
