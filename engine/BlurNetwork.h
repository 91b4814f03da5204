#pragma once

#include "engine/ControlValues.h"
#include "engine/EngineMath.h"
#include "engine/Smoother.h"

#include <cstddef>
#include <vector>

// The controls the blur network follows, already within 0 ... 1.
struct BlurControls
{
    float blur = ControlValues::blur, drift = ControlValues::drift;
};

// The blur network: six swept feedback delays of 30 ... 90 ms, even lines on the left channel,
// odd lines on the right, averaged per side and mixed into the signal in place. The blur control
// sets how many lines play (two to six, the last one faded in) and their feedback.
class BlurNetwork
{
public:
    friend struct EngineInspector;

    static constexpr int numLines = 6;

    // The longest line's delay, 90 ms, with the most its sweep adds (4 ms at drift 1).
    static constexpr double longestDelaySeconds = 0.094;

    // What each line feeds back at a blur setting.
    static float feedbackFor (float blur) noexcept { return EngineMath::limit (0.0f, 0.85f, blur * 0.6f + 0.3f); }

    void prepare (double sampleRate);
    void reset() noexcept;

    // Every buffer the stage keeps audio in, for a caller that clears them a piece at a time;
    // resetState() is reset() without touching them.
    template <typename Visit>
    void forEachBuffer (Visit&& visit)
    {
        for (auto& l : blurLines)
            visit (l);
    }
    void resetState() noexcept;

    // The controls for the following calls.
    void setControls (const BlurControls& newControls) noexcept { controls = newControls; }

    // In place over both channels. Drift sets the depth of the delay sweep, followed sample by
    // sample (over 200 ms). The smoothers jump to blur and drift on the first call after
    // reset().
    void process (float* left, float* right, int numSamples) noexcept;

    std::size_t bufferBytes() const noexcept;

private:
    static constexpr int tileSize = 256;

    BlurControls controls;
    double sampleRate = 44100.0;
    int blurLength = 0;   // samples in each line: the longest delay plus its sweep, rounded up
    std::vector<float> blurLines[numLines];
    int blurWritePos = 0;
    float blurLowpass[numLines] {}, blurHighpass[numLines] {};
    float blurHighpassCoef = 0.0f;
    double blurLfoPhase = 0.25, lfoIncrement = 0.0;
    Smoother blurSmoothed, driftSmoothed;
    bool inputSmoothersReady = false;

    // The lines from here on are out of the count (and their filters start from silence when
    // they come back).
    int idleFrom = numLines;

    // Each line's swept delay for a tile of samples (rows 0 ... 5), the shared LFO (row 6) and
    // the sweep depth (row 7), worked out ahead so that their sines run through the vector maths.
    alignas (32) float tile[numLines + 2][tileSize] {};

    // While blur moves, what it makes of the lines sample by sample for the tile.
    struct WeightingTile
    {
        float count[tileSize], feedback[tileSize], smoothed[tileSize];
        float left[tileSize], right[tileSize];   // each side's summed weight
        int inPlay[tileSize];                    // how many lines play
    };
    alignas (32) WeightingTile weightingTile {};

    // The steps of a tile in process(): the shared LFO's sines and the sweep's depth for `count`
    // samples (rows 6 and 7 of the tile), and, while blur moves, the weighting sample by sample
    // (returns whether the smoother was settled, in which case the weighting holds throughout).
    void sweepTile (int count) noexcept;
    bool weighTile (Smoother& s, int count) noexcept;
};
