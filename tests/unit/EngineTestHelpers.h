#pragma once

#include "engine/CloudEngine.h"
#include "engine/Random.h"

#include <algorithm>
#include <cmath>
#include <vector>

// Shared fixtures for the engine tests.
namespace EngineTest
{
    constexpr double pi = 3.14159265358979323846;

    // The parameters as the processor hands them over, with every stage but the ones a test
    // looks at set to its identity.
    inline EngineParams neutralParams()
    {
        EngineParams p;
        p.amount = 0.0f;
        p.pitch = 0.0f;
        p.blur = 0.0f;
        p.wash = 0.0f;
        p.decay = 0.5f;
        p.tone = 0.5f;
        p.shimmer = 0.0f;
        p.freeze = false;
        p.drift = 0.0f;
        p.wetMix = 1.0f;
        p.outputGainDb = 0.0f;
        p.depth = 0.0f;
        return p;
    }

    inline std::vector<float> sine (double freq, double sr, int length, float amplitude)
    {
        std::vector<float> v ((size_t) length);
        for (int i = 0; i < length; ++i)
            v[(size_t) i] = amplitude * (float) std::sin (2.0 * pi * freq * i / sr);
        return v;
    }

    inline std::vector<float> noise (int length, float amplitude, int seed)
    {
        Random r (seed);
        std::vector<float> v ((size_t) length);
        for (auto& x : v)
            x = amplitude * (2.0f * r.nextFloat() - 1.0f);
        return v;
    }

    // Runs the engine over the two arrays in place, in blocks of `block` samples.
    inline void run (CloudEngine& engine, std::vector<float>& left, std::vector<float>& right, int block = 512)
    {
        const int total = (int) left.size();
        for (int pos = 0; pos < total; pos += block)
            engine.process (left.data() + pos, right.data() + pos, std::min (block, total - pos));
    }

    // Runs `samples` of silence and returns the mean square of both outputs.
    inline double runSilence (CloudEngine& engine, int samples)
    {
        std::vector<float> l ((size_t) samples, 0.0f), r ((size_t) samples, 0.0f);
        run (engine, l, r);
        double e = 0.0;
        for (int i = 0; i < samples; ++i)
            e += (double) l[(size_t) i] * l[(size_t) i] + (double) r[(size_t) i] * r[(size_t) i];
        return e / (2.0 * samples);
    }

    inline double rms (const float* x, int n)
    {
        double e = 0.0;
        for (int i = 0; i < n; ++i)
            e += (double) x[i] * x[i];
        return std::sqrt (e / n);
    }

    // Magnitude of the Hann-windowed spectrum of x at one frequency.
    inline double magnitudeAt (const std::vector<float>& x, double freq, double sr)
    {
        double re = 0.0, im = 0.0;
        const size_t n = x.size();
        for (size_t i = 0; i < n; ++i)
        {
            const double w = 0.5 - 0.5 * std::cos (2.0 * pi * (double) i / (double) (n - 1));
            const double ph = 2.0 * pi * freq * (double) i / sr;
            re += w * x[i] * std::cos (ph);
            im -= w * x[i] * std::sin (ph);
        }
        return std::sqrt (re * re + im * im);
    }

    // The frequency in [lo, hi] where the windowed spectrum peaks, searched in `step` Hz steps.
    inline double peakFrequency (const std::vector<float>& x, double sr, double lo, double hi, double step)
    {
        double best = lo, bestMag = -1.0;
        for (double f = lo; f <= hi; f += step)
        {
            const double m = magnitudeAt (x, f, sr);
            if (m > bestMag)
            {
                bestMag = m;
                best = f;
            }
        }
        return best;
    }
}
