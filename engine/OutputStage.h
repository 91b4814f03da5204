#pragma once

#include "engine/ControlValues.h"
#include "engine/Smoother.h"

// The controls the output stage follows: tone within 0 ... 1, the engine's own wet share, the
// gain control as given in dB (which the gain snaps to on the first call after reset()) and the
// linear gain to follow.
struct OutputControls
{
    float tone = ControlValues::tone, wetMix = 1.0f, gainDb = ControlValues::gainDb, gainTarget = 1.0f;
};

// The output stage: a tilt equaliser around 800 Hz on the wet signal, the engine's own dry/wet
// mix and gain, a soft clipper into the caller's arrays, and the level meter the editor animates
// from.
class OutputStage
{
public:
    friend struct EngineInspector;

    // Works out the tilt and the smoothers' coefficients for the rate (the stage keeps no buffers).
    void prepare (double sampleRate);
    void reset() noexcept;

    // Makes the tilt gains jump to their targets on the next call, as they do after reset().
    void snapTilt() noexcept { tiltReady = false; }

    // The controls for the following calls.
    void setControls (const OutputControls& newControls) noexcept { controls = newControls; }

    // Reads the wet signal and the caller's dry input from left/right (which may be the same
    // array) and writes the result there: the one stage with two inputs, the wet and the dry.
    void process (const float* wetLeft, const float* wetRight, float* left, float* right, int numSamples) noexcept;

    // The meter: the tilted wet signal's RMS, scaled so that 0.4 reads full scale, smoothed
    // from call to call.
    float getOutputLevel() const noexcept { return outputLevel; }

    // The mean square of the tilted wet signal over the last call.
    float getLastMeanSquare() const noexcept { return lastMeanSquare; }

    // The meter for a call that had nothing to play: it falls as after a silent call.
    void decayLevel() noexcept;


private:
    // A call's samples through the tilt, the blend and the clipper; returns the tilted wet
    // signal's energy. With `settled`, no smoother moves.
    template <bool settled>
    float run (const float* wetL, const float* wetR, float* left, float* right, int numSamples) noexcept;

    OutputControls controls;
    float tiltCoef = 0.0f;
    float tiltTone = __builtin_nanf (""), lowTiltTarget = 1.0f, highTiltTarget = 1.0f;   // the tilt's gains for tiltTone
    float tiltLowpassLeft = 0.0f, tiltLowpassRight = 0.0f;
    Smoother lowGainSmoothed, highGainSmoothed, wetMixSmoothed, gainSmoothed;
    bool tiltReady = false, inputSmoothersReady = false;
    float outputLevel = 0.0f, levelState = 0.0f, lastMeanSquare = 0.0f;
};
