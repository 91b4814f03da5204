/*
 * Builds five seconds of stereo sound by mixing separate notes into one cleared buffer.
 * makeDemoPhrase holds the schedule and calls three generators, which turn a start time into a
 * sample index and add to what is already there, so overlapping sounds sum. Lengths are cut at the
 * buffer's end, so timings can be given in seconds at any rate.
 */
#include "tools/render/DemoPhrase.h"

#include <cmath>

namespace
{
    void addPluck (juce::AudioBuffer<float>& buffer, double sampleRate, double startSeconds, double frequency,
                   double lengthSeconds, float level, float pan)
    {
        const int start = (int) (startSeconds * sampleRate);
        // A start beyond the buffer's end gives a negative length, and the loop then does not run.
        const int length = juce::jmin ((int) (lengthSeconds * sampleRate), buffer.getNumSamples() - start);
        // Cosine and sine keep the total power constant across the pan range: 0 is left, 1 is
        // right, and 0.5 gives both sides about 0.707 of the level.
        const float gainL = level * std::cos (pan * juce::MathConstants<float>::halfPi);
        const float gainR = level * std::sin (pan * juce::MathConstants<float>::halfPi);

        for (int i = 0; i < length; ++i)
        {
            const double t = i / sampleRate;
            // The linear rise lasts 2.5 ms (t * 400 reaches 1), so the note does not start with a
            // jump.
            const double env = std::exp (-t * 4.0) * juce::jmin (1.0, t * 400.0);
            double s = 0;
            // Higher harmonics start weaker and die sooner: with env included, the first falls as
            // exp(-6t) and the fourth as exp(-12t), so the tone dulls as it rings.
            for (int h = 1; h <= 4; ++h)
                s += std::sin (2.0 * juce::MathConstants<double>::pi * frequency * h * t) * std::exp (-t * 2.0 * h) / h;
            buffer.addSample (0, start + i, (float) (s * env) * gainL);
            buffer.addSample (1, start + i, (float) (s * env) * gainR);
        }
    }

    void addClick (juce::AudioBuffer<float>& buffer, double sampleRate, double startSeconds, float level)
    {
        const int start = (int) (startSeconds * sampleRate);
        // The fixed seed gives the same noise on every call, so renders can be compared.
        juce::Random noise (42);
        const int length = juce::jmin ((int) (0.03 * sampleRate), buffer.getNumSamples() - start);
        for (int i = 0; i < length; ++i)
        {
            const float env = std::exp (-(float) i / (float) (0.004 * sampleRate));
            const float s = (noise.nextFloat() * 2.0f - 1.0f) * env * level;
            buffer.addSample (0, start + i, s);
            buffer.addSample (1, start + i, s * 0.8f);
        }
    }

    void addChord (juce::AudioBuffer<float>& buffer, double sampleRate, double startSeconds, double lengthSeconds)
    {
        const double notes[] = { 220.0, 277.18, 329.63, 440.0 };
        const int start = (int) (startSeconds * sampleRate);
        const int length = juce::jmin ((int) (lengthSeconds * sampleRate), buffer.getNumSamples() - start);
        for (int i = 0; i < length; ++i)
        {
            const double t = i / sampleRate;
            // Rises over 50 ms and falls over the last 5 ms, which is 240 samples at 48 kHz. The
            // fall counts back from the clamped length, so it completes even when the chord is cut
            // short.
            const double env = juce::jmin (1.0, t * 20.0) * juce::jmin (1.0, (length - i) / (0.005 * sampleRate));
            double l = 0, r = 0;
            // Even notes go left (220 and 329.63 Hz), odd ones right (277.18 and 440 Hz), which
            // makes the chord wide.
            for (int n = 0; n < 4; ++n)
            {
                const double phase = 2.0 * juce::MathConstants<double>::pi * notes[n] * t;
                const double saw = std::sin (phase) + 0.3 * std::sin (2 * phase) + 0.1 * std::sin (3 * phase);
                (n % 2 == 0 ? l : r) += saw;
            }
            buffer.addSample (0, start + i, (float) (l * env * 0.12));
            buffer.addSample (1, start + i, (float) (r * env * 0.12));
        }
    }
}

juce::AudioBuffer<float> makeDemoPhrase (double sampleRate)
{
    juce::AudioBuffer<float> buffer (2, (int) std::ceil (5.0 * sampleRate));
    // A new AudioBuffer's samples are not initialised, and the generators only add to them.
    buffer.clear();

    const double arpeggio[] = { 261.63, 329.63, 392.0, 523.25, 392.0, 329.63 };
    // Each pluck lasts 1.2 s but the next starts after 0.3 s, so up to four sound together while
    // the pan moves from 0.2 to 0.8.
    for (int i = 0; i < 6; ++i)
        addPluck (buffer, sampleRate, 0.05 + 0.3 * i, arpeggio[i], 1.2, 0.35f, 0.2f + 0.12f * (float) i);

    addClick (buffer, sampleRate, 2.0, 0.6f);
    // Ends at 4.0 s, which leaves 0.2 s without a note before the last pluck.
    addChord (buffer, sampleRate, 2.4, 1.6);
    addPluck (buffer, sampleRate, 4.2, 659.25, 0.8, 0.3f, 0.5f);
    return buffer;
}
