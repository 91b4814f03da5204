#include "processor/QuorlAudioProcessor.h"

#include "engine/ControlValues.h"
#include "params/ParameterLayout.h"
#include "params/ParameterTable.h"
#include "params/StateKeys.h"
#include "processor/EditorFactory.h"
#include "support/OutsideText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    // A state's text is bounded well above anything this plug-in writes (under 1 kB), so a
    // block from elsewhere cannot make the restore take long or use much memory.
    constexpr int maxStateTextBytes = 64 * 1024;

    // The framework's getXmlFromBinary hands the text to the parser without checking that it is
    // valid UTF-8, and the parser then reads past its end; this unpacks the same block (marker,
    // length, text) with the text checked first, and parses it with the same safeguards as a
    // preset file.
    std::unique_ptr<juce::XmlElement> unpackStateXml (const void* data, int sizeInBytes)
    {
        constexpr juce::uint32 marker = 0x21324356; // "VC2!"
        if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != marker)
            return nullptr;

        const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
        if (length <= 0 || length > maxStateTextBytes + 1)   // + 1: the length may count the final zero
            return nullptr;

        // The text ends at its terminating zero (counted in the length) or at the block's end.
        const auto* text = static_cast<const char*> (data) + 8;
        const auto available = (size_t) juce::jmin (sizeInBytes - 8, length);
        const auto textLength = (size_t) (std::find (text, text + available, '\0') - text);
        if (textLength > (size_t) maxStateTextBytes || ! OutsideText::isWellFormedUtf8 (text, textLength))
            return nullptr;

        return OutsideText::parseXml (juce::String::fromUTF8 (text, (int) textLength));
    }

    // Below 0 becomes 0, otherwise the smaller of the value and 1; NaN becomes 0 so that a
    // broken automation value can never reach the engine.
    float clampUnit (float v) noexcept
    {
        if (! (v > 0.0f))
            return 0.0f;
        return v < 1.0f ? v : 1.0f;
    }

    // A signal whose peak stays below one step of 16-bit audio (-90 dBFS) counts as silence.
    constexpr float silence = 1.0f / 32768.0f;

    float peakOf (const float* samples, int numSamples) noexcept
    {
        const auto range = juce::FloatVectorOperations::findMinAndMax (samples, numSamples);
        return std::max (-range.getStart(), range.getEnd());
    }

    // The bypass crossfade's and the engine's fade-in's shape over their position 0 ... 1: a
    // raised cosine, whose slope is zero at both ends, so that neither end bends the signal
    // sharply (a straight line's corners spread the signal's upper partials far up).
    float raisedCosine (float position) noexcept
    {
        return 0.5f - 0.5f * std::cos (position * juce::MathConstants<float>::pi);
    }

    // A parameter value in a state that is not a number (nan, inf; what a damaged project or
    // preset file may hold) would silence the output or stall the engine for good, and be saved
    // again: each one becomes the parameter's default. The rest of the state is kept.
    void replaceUnusableValues (juce::ValueTree& state)
    {
        const juce::Identifier valueKey (StateKeys::parameterValue), idKey (StateKeys::parameterId);
        for (auto child : state)
        {
            if (! child.hasType (juce::Identifier (StateKeys::parameterType)) || ! child.hasProperty (valueKey))
                continue;
            const int index = ParameterTable::indexOf (child.getProperty (idKey).toString().toRawUTF8());
            if (index >= 0 && ! std::isfinite ((float) child.getProperty (valueKey)))
                child.setProperty (valueKey, ParameterTable::table[(size_t) index].defaultValue, nullptr);
        }
    }
}

QuorlAudioProcessor::QuorlAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, StateKeys::stateType, createParameterLayout())
{
    for (size_t i = 0; i < rawValues.size(); ++i)
        rawValues[i] = parameters.getRawParameterValue (ParameterTable::table[i].id);

    bypassParameter = dynamic_cast<juce::AudioParameterBool*> (parameters.getParameter (ParameterTable::bypass));
    jassert (bypassParameter != nullptr);

    // "Init" is current from the start: its reference values are the defaults.
    presets.capturePresetSnapshot();

    messageThreadLink->processor = this;
}

QuorlAudioProcessor::~QuorlAudioProcessor()
{
    const std::lock_guard<std::mutex> guard (messageThreadLink->lock);
    messageThreadLink->processor = nullptr;
}

juce::AudioProcessorValueTreeState::ParameterLayout QuorlAudioProcessor::createParameterLayout()
{
    return ParameterLayout::create();
}

const juce::String QuorlAudioProcessor::getName() const { return "Quorl"; }

namespace
{
    // Where the output's soft clipper starts to bend: it leaves every sample within it as it is.
    constexpr float clipKnee = 0.8f;
}

float QuorlAudioProcessor::softClip (float x) noexcept
{
    const float ax = std::abs (x);
    if (ax <= clipKnee)
        return x;
    const float h = 1.0f - clipKnee;
    const float s = x > 0.0f ? 1.0f : -1.0f;
    return s * (clipKnee + h * std::tanh ((ax - clipKnee) / h));
}

float QuorlAudioProcessor::followTarget (float current, float target, float coeff) noexcept
{
    // One-pole step that lands exactly on its target once within 1e-5. In single precision the
    // step can shrink below what the value's last digit can show while still further away than
    // that (the gain heading for +12 dB stalls about 6e-5 short), so a step that changes nothing
    // lands too; otherwise the follower would never settle.
    const float next = current + (target - current) * coeff;
    if (std::abs (next - target) < 1.0e-5f || next == current)
        return target;
    return next;
}

float QuorlAudioProcessor::readControl (ParamIndex index) noexcept
{
    const float value = readRaw (index);
    if (std::isfinite (value))
        usableValues[(size_t) index] = value;
    return usableValues[(size_t) index];
}

void QuorlAudioProcessor::snapFollowers (float mixTarget, float gainTarget) noexcept
{
    mixStage = currentMix = mixTarget;
    gainStage = currentGain = gainTarget;
}

void QuorlAudioProcessor::takeRestoredValues (bool bypassOn, float mixTarget, float gainTarget) noexcept
{
    // A restore (a project opened, a preset chosen through the host) is not a move: its values
    // take effect at the first sample. While nothing sounds through the plug-in no jump can be
    // heard; while something does, the change is heard as it happens and glides like any move,
    // or it would click.
    if (! quiet)
        return;
    snapFollowers (mixTarget, gainTarget);
    // Fully bypassed and restored unbypassed, it comes back as always: once the engine is clear.
    if (bypassOn)
        bypassMix = 1.0f;
    else if (bypassMix < 1.0f)
        bypassMix = 0.0f;
}

void QuorlAudioProcessor::noteWhetherQuiet (const float* const* channels, int numChannels, int numSamples) noexcept
{
    for (int ch = 0; ch < numChannels && quiet; ++ch)
        quiet = peakOf (channels[ch], numSamples) < silence;
}

float QuorlAudioProcessor::gainFactorFor (float gainDb) const noexcept
{
    // Clamp without hiding a NaN, which the -100 test below turns into silence.
    float g = gainDb < ControlValues::minGainDb ? ControlValues::minGainDb : juce::jmin (gainDb, ControlValues::maxGainDb);
    return g > -100.0f ? std::pow (10.0f, 0.05f * g) : 0.0f;
}

void QuorlAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    if (! (sampleRate > 1000.0))
        sampleRate = 44100.0;
    currentSampleRate = sampleRate;
    maxBlockSize = juce::jmax (64, maximumExpectedSamplesPerBlock);

    engine.prepare (currentSampleRate, maxBlockSize);

    dryBuffer.setSize (2, maxBlockSize, false, true, true);
    dryBuffer.clear();

    bypassRampStep = 1.0f / juce::jmax ((float) (0.005 * currentSampleRate), 16.0f);
    // Two stages of 5 ms: together as quick as one of 10 ms (the same mean delay), but settled
    // sooner and without a corner where they start.
    smoothingCoeff = 1.0f - std::exp ((float) (-1.0 / (0.005 * currentSampleRate)));

    bypassMix = isBypassEngaged() ? 1.0f : 0.0f;
    engineSilent = false;
    engineInputRamp = 1.0f;
    snapFollowers (clampUnit (readControl (pMix)), gainFactorFor (readControl (pGain)));
}

void QuorlAudioProcessor::releaseResources() {}

void QuorlAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    clearOutputsWithoutInput (buffer);
    if (numSamples <= 0 || numChannels <= 0 || maxBlockSize <= 0)
        return;

    const bool restored = restorePending.exchange (false, std::memory_order_acquire);
    const bool bypassOn = bypassRequested();
    const float mixTarget = clampUnit (readControl (pMix));
    const float gainTarget = gainFactorFor (readControl (pGain));
    if (restored)
        takeRestoredValues (bypassOn, mixTarget, gainTarget);

    float* left = buffer.getWritePointer (0);
    float* right = numChannels >= 2 ? buffer.getWritePointer (1) : nullptr;
    float* second = right != nullptr ? right : left;
    const float* const channels[] = { left, second };
    quiet = true;
    noteWhetherQuiet (channels, 2, numSamples);   // the input; the wet signal below

    if (staysBypassed (bypassOn, numSamples))
    {
        displayLevel.store (0.0f, std::memory_order_relaxed);
        return;
    }

    engine.setControls (engineParamsFromControls());

    float* dryL = dryBuffer.getWritePointer (0);
    float* dryR = dryBuffer.getWritePointer (1);

    for (int pos = 0; pos < numSamples;)
    {
        const int n = juce::jmin (numSamples - pos, maxBlockSize);

        std::copy (left + pos, left + pos + n, dryL);
        std::copy (second + pos, second + pos + n, dryR);

        if (engineInputRamp < 1.0f)
            fadeInEngineInput (left + pos, second != left ? second + pos : nullptr, n);

        engine.process (left + pos, second + pos, n);
        const float* const wet[] = { left + pos, second + pos };
        noteWhetherQuiet (wet, 2, n);

        float* l = left + pos;
        float* r = right != nullptr ? right + pos : nullptr;

        // Mix and gain settled and the plug-in fully in: only the blend and the clipper remain
        // (the crossfade to the dry signal would add nothing).
        if (currentMix == mixTarget && mixStage == mixTarget && currentGain == gainTarget && gainStage == gainTarget
            && bypassMix == 0.0f && ! bypassOn)
            mixSettled (l, r, dryL, dryR, n);
        else
            mixMoving (l, r, dryL, dryR, n, mixTarget, gainTarget, bypassOn);

        pos += n;
    }

    displayLevel.store (engine.getOutputLevel(), std::memory_order_relaxed);
}

void QuorlAudioProcessor::clearOutputsWithoutInput (juce::AudioBuffer<float>& buffer) noexcept
{
    for (int ch = getTotalNumInputChannels(); ch < juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels()); ++ch)
        buffer.clear (ch, 0, buffer.getNumSamples());
}

bool QuorlAudioProcessor::staysBypassed (bool bypassOn, int numSamples) noexcept
{
    if (bypassMix >= 1.0f)
    {
        // Fully bypassed: the input passes untouched and the engine is cleared a piece at a time
        // (never megabytes in one short block), so that leaving bypass fades in the reverb of
        // what plays now, not a tail from before. Bypass left before the engine is clear (about
        // 10 ms of blocks) stays dry until it is, then crossfades back as usual.
        if (! engineSilent)
            engineSilent = engine.resetGradually (numSamples);
        if (bypassOn || ! engineSilent)
            return true;
        // Every line of the silent engine would start with a step where the input begins, and
        // echo it as a click: the input reaches the engine through a 5 ms raised-cosine fade.
        engineInputRamp = 0.0f;
    }
    engineSilent = false;
    return false;
}

EngineParams QuorlAudioProcessor::engineParamsFromControls() noexcept
{
    EngineParams p;
    p.amount = clampUnit (readControl (pAmount));
    p.pitch = clampUnit (readControl (pPitch));
    p.blur = clampUnit (readControl (pBlur));
    p.wash = clampUnit (readControl (pWash));
    p.decay = clampUnit (readControl (pDecay));
    p.tone = clampUnit (readControl (pTone));
    p.shimmer = clampUnit (readControl (pShimmer));
    p.freeze = readControl (pFreeze) > 0.5f;
    p.drift = clampUnit (readControl (pDrift));
    p.wetMix = 1.0f;
    p.outputGainDb = 0.0f;
    p.depth = clampUnit (readControl (pDepth));
    return p;
}

void QuorlAudioProcessor::fadeInEngineInput (float* left, float* right, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        engineInputRamp = std::min (1.0f, engineInputRamp + bypassRampStep);
        const float fade = raisedCosine (engineInputRamp);
        left[i] *= fade;
        if (right != nullptr)
            right[i] *= fade;
    }
}

void QuorlAudioProcessor::mixSettled (float* l, float* r, const float* dryL, const float* dryR, int n) const noexcept
{
    // The blend first, in a loop the compiler takes several samples at a time, then the clipper
    // only where a sample reaches its knee (it leaves every other sample as it is).
    const float mix = currentMix, gain = currentGain;
    auto blend = [mix, gain, n] (float* x, const float* dry)
    {
        for (int i = 0; i < n; ++i)
            x[i] = (dry[i] + (x[i] - dry[i]) * mix) * gain;
        for (int i = 0; i < n; ++i)
            if (! (std::abs (x[i]) <= clipKnee))
                x[i] = softClip (x[i]);
    };
    blend (l, dryL);
    if (r != nullptr)
        blend (r, dryR);
}

void QuorlAudioProcessor::mixMoving (float* l, float* r, const float* dryL, const float* dryR, int n,
                                     float mixTarget, float gainTarget, bool bypassOn) noexcept
{
    const float bypassGoal = bypassOn ? 1.0f : 0.0f;
    const float bypassStep = bypassOn ? bypassRampStep : -bypassRampStep;
    for (int i = 0; i < n; ++i)
    {
        mixStage = followTarget (mixStage, mixTarget, smoothingCoeff);
        currentMix = followTarget (currentMix, mixStage, smoothingCoeff);
        gainStage = followTarget (gainStage, gainTarget, smoothingCoeff);
        currentGain = followTarget (currentGain, gainStage, smoothingCoeff);

        const float dl = dryL[i];
        const float wetLeft = softClip ((dl + (l[i] - dl) * currentMix) * currentGain);
        float wetRight = wetLeft;
        const float dr = dryR[i];
        if (r != nullptr)
            wetRight = softClip ((dr + (r[i] - dr) * currentMix) * currentGain);

        bypassMix = juce::jlimit (0.0f, 1.0f, bypassMix + bypassStep);
        if (std::abs (bypassMix - bypassGoal) < 1.0e-4f)
            bypassMix = bypassGoal;

        // The cosine only while the crossfade runs: a mix or gain glide alone (bypassMix at 0)
        // takes none per sample. The shape is exactly 0 and 1 at its ends.
        const float towardsDry = bypassMix <= 0.0f ? 0.0f : bypassMix >= 1.0f ? 1.0f : raisedCosine (bypassMix);
        l[i] = wetLeft + (dl - wetLeft) * towardsDry;
        if (r != nullptr)
            r[i] = wetRight + (dr - wetRight) * towardsDry;
    }
}

void QuorlAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedValueSetter<bool> switchedOff (hostSwitchedOff, true);
    processBlock (buffer, midi);
}

bool QuorlAudioProcessor::bypassRequested() noexcept
{
    if (! bypassIsHostsSwitch())
        return hostSwitchedOff || readControl (pBypass) > 0.5f;
    hostSwitchedOffSeen.store (hostSwitchedOff, std::memory_order_relaxed);
    return hostSwitchedOff;
}

bool QuorlAudioProcessor::isBypassEngaged() const noexcept
{
    return bypassIsHostsSwitch() ? hostSwitchedOffSeen.load (std::memory_order_relaxed) : readRaw (pBypass) > 0.5f;
}

double QuorlAudioProcessor::getTailLengthSeconds() const
{
    // What the engine's settings can ring for, so that a host that stops processing once the
    // reported tail has passed never cuts off what is still audible; endless while frozen.
    if (readRaw (pFreeze) > 0.5f)
        return std::numeric_limits<double>::infinity();
    return CloudEngine::tailSeconds (clampUnit (readRaw (pBlur)), clampUnit (readRaw (pWash)), clampUnit (readRaw (pDecay)));
}

bool QuorlAudioProcessor::acceptsMidi() const { return false; }
bool QuorlAudioProcessor::producesMidi() const { return false; }
// None under an LV2 host: JUCE's LV2 client would otherwise set that parameter from the host's
// enable switch on every block and report it to the host each time, as a parameter the LV2
// description does not offer; without one it calls processBlockBypassed while the switch is off.
juce::AudioProcessorParameter* QuorlAudioProcessor::getBypassParameter() const
{
    return bypassIsHostsSwitch() ? nullptr : bypassParameter;
}
juce::AudioProcessorEditor* QuorlAudioProcessor::createEditor() { return createQuorlEditor (*this); }
bool QuorlAudioProcessor::hasEditor() const { return true; }
int QuorlAudioProcessor::getNumPrograms() { return 1; }
int QuorlAudioProcessor::getCurrentProgram() { return 0; }
void QuorlAudioProcessor::setCurrentProgram (int) {}

// VST3 hosts' conformance checks reject a program list whose only entry has no name.
const juce::String QuorlAudioProcessor::getProgramName (int) { return "Default"; }
void QuorlAudioProcessor::changeProgramName (int, const juce::String&) {}

void QuorlAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // The three instance properties go on the copy only, so the live tree stays as it was and
    // two saves in a row give identical blocks.
    auto state = parameters.copyState();
    replaceUnusableValues (state);   // what a host's broken automation may have left
    const auto record = presets.getCurrentPreset();
    state.setProperty (juce::Identifier (StateKeys::presetName), record.name, nullptr);
    state.setProperty (juce::Identifier (StateKeys::presetIsFactory), record.isFactory, nullptr);
    state.setProperty (juce::Identifier (StateKeys::uiScale), (double) uiScale.load(), nullptr);

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void QuorlAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Anything that is not our own packed "QuorlState" XML is ignored as a whole.
    const auto xml = unpackStateXml (data, sizeInBytes);
    // An exact match: the framework's hasTagName ignores case, and a "quorlstate" tree would
    // become the live tree under a type of its own.
    if (xml == nullptr || xml->getTagName() != parameters.state.getType().toString())
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;

    replaceUnusableValues (tree);
    parameters.replaceState (tree);
    settleHostValues();
    restorePending.store (true, std::memory_order_release);

    const auto& live = parameters.state;
    auto name = live.getProperty (juce::Identifier (StateKeys::presetName)).toString();
    if (name.isEmpty())
        name = "Init";
    const bool isFactory = live.getProperty (juce::Identifier (StateKeys::presetIsFactory), true);

    // Written as a NaN-safe clamp: a scale that is not a number becomes the smallest one.
    float scale = (float) (double) live.getProperty (juce::Identifier (StateKeys::uiScale), 1.0);
    constexpr float minScale = (float) StateKeys::minUiScale, maxScale = (float) StateKeys::maxUiScale;
    scale = scale >= minScale ? juce::jmin (scale, maxScale) : minScale;
    uiScale.store (scale);

    presets.setCurrentPreset (name, isFactory);

    // The reference values come from the preset's file, which is read on the message thread;
    // once this processor has gone, the call does nothing.
    juce::MessageManager::callAsync ([link = messageThreadLink] {
        const std::lock_guard<std::mutex> guard (link->lock);
        if (link->processor != nullptr)
            link->processor->presets.capturePresetSnapshotFromFile();
    });
}

void QuorlAudioProcessor::settleHostValues()
{
    // The framework leaves a parameter alone when its snapped value already equals the restored
    // one, but a switch keeps the raw value a host gave it (freeze at 0.16 is "off"), and the
    // host reads that back after the restore. Every parameter is set to exactly what the state
    // holds.
    for (auto* parameter : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        const auto* raw = ranged != nullptr ? parameters.getRawParameterValue (ranged->paramID) : nullptr;
        if (raw == nullptr)
            continue;

        const float restored = ranged->convertTo0to1 (raw->load());
        if (ranged->getValue() != restored)
            ranged->setValueNotifyingHost (restored);
    }
}

bool QuorlAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in.size() > 0 && in == out
           && (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo());
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuorlAudioProcessor();
}
