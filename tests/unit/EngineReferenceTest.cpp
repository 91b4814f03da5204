// The engine against a plain scalar evaluation of its four stages, written out here sample by
// sample in the documented order (one sine or cosine per use, nothing worked out ahead, the tank
// lines read and written through their own indexes). The engine is free to reorganise the work
// for speed; what it may not change is the sound beyond float rounding. Both run the same
// random sequence from the same seed, so every grain starts at the same sample with the same draw.

#include <gtest/gtest.h>

#include "EngineInspector.h"
#include "EngineTestHelpers.h"
#include "engine/VectorMath.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

using namespace EngineTest;

namespace
{
    namespace Reference
    {
        // Used in double, for the filter design and the LFO phases, so a phase is narrowed to
        // float once, at the sine call. Working in float earlier would round differently from the
        // comparison the bit-exact test makes.
        constexpr double twoPi = 6.283185307179586;

        // The sines and cosines taken once per sample (LFOs, sweeps, crossfades). Either the C
        // library's, or the engine's own vector functions, through the array forms the engine
        // takes them by, at the lane width it runs (VectorMath::wide): each lane's value depends on
        // that lane alone, so one value in a padded vector is what the engine gets for it. With the
        // latter, the two evaluations must agree to the bit.
        bool lanes = false;

        // Takes its argument by value because the array form writes its result over its input,
        // here the local copy. Only the LFO sines go through this and only the shimmer crossfade
        // through cosine(); windows, splice fades, pan gains and the wash pair call cosf and sinf
        // directly whatever `lanes` says.
        float sine (float x)
        {
            if (! lanes)
                return sinf (x);
            VectorMath::sinArray (&x, 1);
            return x;
        }

        float cosine (float x)
        {
            if (! lanes)
                return cosf (x);
            VectorMath::cosArray (&x, 1);
            return x;
        }

        // Where the engine takes a shorter way to the same value, up to float rounding: the grain
        // window as a polynomial, and the captures holding the mid of the input (the mean that a
        // grain reads, recorded and filtered once instead of per channel). With these forms, the
        // evaluation follows the engine's order of operations to the bit.
        bool engineForms = false;

        // Where the engine's eight-lane code fuses a product and a sum into one multiply-add,
        // rounded once (EngineMath::mulAdd), so does the evaluation with `fused`: a * b + c.
        bool fused = false;

        float mulAdd (float a, float b, float c)
        {
            // The flag is read at run time but the form is a template argument, so both versions
            // are built and the flag picks one per call.
            return fused ? EngineMath::mulAdd<true> (a, b, c) : EngineMath::mulAdd<false> (a, b, c);
        }

        // A grain's Hann window.
        float grainWindow (int age, int length)
        {
            // The engine's form takes a reciprocal of the length and the plain form below divides,
            // which can round differently; that is part of what `engineForms` switches. In the
            // plain form a 64-sample grain starts at 0 and reaches 1 at age 32. Age never equals
            // the length, since grains() stops the voice at that point.
            if (engineForms)
                return fused ? GrainCloud::window<true> ((float) age, 1.0f / (float) length)
                             : GrainCloud::window<false> ((float) age, 1.0f / (float) length);
            return 0.5f - 0.5f * cosf (((float) age / (float) length) * 6.2831855f);
        }

        // Input as the engine takes it: non-finite samples are silence, the rest held to +-1000.
        float bounded (float x) { return std::isfinite (x) ? std::clamp (x, -1000.0f, 1000.0f) : 0.0f; }

        // Everything the reference evaluation keeps from sample to sample, with the sizes and
        // coefficients worked out here from the rate as the engine documents them.
        struct State
        {
            // Taken from the engine, so that compare() can check the two sets of voices index by
            // index.
            static constexpr int numVoices = GrainCloud::numVoices;
            static constexpr int numTankLines = 14;
            static constexpr int numTaps = 7;

            EngineParams params;
            double sampleRate = 44100.0;
            // Drawn from only in spawn(). One draw more or less there shifts every later grain
            // away from the engine's.
            juce::Random rng;

            juce::AudioBuffer<float> captureRaw, captureBandLimited, work;
            float lowpassB0 = 0.0f, lowpassB1 = 0.0f, lowpassB2 = 0.0f, lowpassA1 = 0.0f, lowpassA2 = 0.0f;
            // Two states per channel: 0 and 1 for the left filter, 2 and 3 for the right.
            float lowpassState[4] {};
            int captureLength = 0, captureWritePos = 0;
            bool frozen = false;
            int frozenWritePos = 0;
            int resumeFadePos = -1;   // sample of the crossfade back into the input after a release
            bool retiring[numVoices] {};   // grains fading out since a release
            int retirePos = 0;
            float normSmoothed = 0.0f;
            GrainVoice voices[numVoices];
            int spawnCountdown = 0;

            juce::AudioBuffer<float> blurLines;
            int blurLength = 0;
            int blurWritePos[6] {};
            // Indexed by slot, not by line: an even line k uses k and an odd line uses k + 6, so
            // six of the twelve places are in use (0, 2, 4, 7, 9 and 11).
            float blurLowpass[12] {}, blurHighpass[12] {};
            float blurHighpassCoef = 0.0f;
            double blurLfoPhase = 0.25;
            float blurDriftSmoothed = 0.0f;
            // Marks a line that blur() has left out of the count, so that its filters are zeroed
            // once, on the sample it comes back.
            bool blurLineIdle[6] {};

            juce::AudioBuffer<float> tankLines;
            int tankDelay[numTankLines] {}, tankSize[numTankLines] {}, tankOffset[numTankLines] {};
            int tapLineLeft[numTaps] {}, tapLineRight[numTaps] {}, tapDelayLeft[numTaps] {}, tapDelayRight[numTaps] {};
            float excursion = 0.0f;
            double lfoPhase1 = 0.0, lfoPhase2 = 0.25, lfoInc1 = 0.0, lfoInc2 = 0.0;
            double lfoPhase3 = 0.5, lfoPhase4 = 0.75, lfoInc3 = 0.0, lfoInc4 = 0.0;
            float bandwidthState = 0.0f, dampLeft = 0.0f, dampRight = 0.0f, highpassLeft = 0.0f, highpassRight = 0.0f;
            float highpassCoef = 0.0f;
            juce::AudioBuffer<float> predelayLine;
            int predelaySize = 0, predelayWritePos = 0;
            // The predelay crossfades from one fixed tap (from) to the next (to) over 30 ms.
            float predelayFrom = 0.0f, predelayTo = 0.0f;
            // Zero means no fade is running; otherwise it counts the samples of the current one.
            // tank() takes a new predelay target only while this is zero.
            int predelayFadePos = 0;
            float predelayMax = 0.0f, earlySmoothed = 0.0f, lateSmoothed = 0.0f, outLowpassCoefSmoothed = 0.0f;
            float outLowpassLeft = 0.0f, outLowpassRight = 0.0f;
            float coef12k = 0.0f, coef5k = 0.0f;
            juce::AudioBuffer<float> shimmerLine;
            int shimmerSize = 0, shimmerWindow = 0, shimmerWritePos = 0;
            float shimmerPhase = 0.0f;
            float feedbackSmoothed = 0.0f, inputGainSmoothed = 0.0f, dampingSmoothed = 0.0f,
                  bandwidthSmoothed = 0.0f, shimmerSmoothed = 0.0f, washSmoothed = 0.0f;
            bool tankSmoothersReady = false;
            double grainLfoPhase = 0.0;

            float tiltLowpassLeft = 0.0f, tiltLowpassRight = 0.0f, tiltCoef = 0.0f, lowGainSmoothed = 0.0f, highGainSmoothed = 0.0f;
            bool tiltReady = false;
            float amountSmoothed = 0.0f, blurSmoothed = 0.0f, driftSmoothed = 0.0f, wetMixSmoothed = 0.0f, gainSmoothed = 0.0f;
            // Set by the first process() call and left alone by resetTank(): a tank reset snaps
            // the tank's and the tilt's smoothers again, while amount, blur, drift, mix and gain
            // keep gliding.
            bool inputSmoothersReady = false;
            float coef20ms = 0.0f, coef30ms = 0.0f, coef200ms = 0.0f;
            float outputLevel = 0.0f, levelState = 0.0f;

            // Cutoffs 2 pi f as single-precision angular frequencies; one-pole 1 - exp(-w / sr).
            static float onePole (float hz, double sr) { return 1.0f - expf (-(6.2831855f * hz) / (float) sr); }

            // Works out sizes and coefficients and clears the captures and blur lines. setSize()
            // does not clear what it allocates, and the tank, predelay and shimmer lines are
            // silenced only by resetTank(), so the caller must run the free function
            // Reference::resetTank() before the first process().
            void prepare (double sr)
            {
                sampleRate = sr;
                // The tank, predelay and shimmer rings are sized for at least 96 kHz, while the
                // delays read from them follow the real rate. At 48 kHz the longest predelay is
                // 3840 samples in a ring of more than 9600.
                const double fixedRate = std::max (96000.0, sr);
                // Two seconds plus a margin of 8 samples: 96008 at 48 kHz. The furthest a grain
                // starts behind the write position is well under one second, so a start wraps
                // round the ring at most once.
                captureLength = (int) std::ceil (2.0 * sr) + 8;
                captureRaw.setSize (2, captureLength);
                captureBandLimited.setSize (2, captureLength);
                captureRaw.clear();
                captureBandLimited.clear();
                // A second-order Butterworth low-pass with its corner at 0.21 of the sample rate.
                // A grain read an octave up doubles every frequency, so content above a quarter of
                // the rate would fold back; the corner sits below that point. All coefficients are
                // divided by a0 here, so the filter in grains() needs no division.
                const double w0 = twoPi * 0.21, k = std::cos (w0), alpha = std::sin (w0) / std::sqrt (2.0), a0 = 1.0 + alpha;
                lowpassB0 = lowpassB2 = (float) ((1.0 - k) * 0.5 / a0);
                lowpassB1 = (float) ((1.0 - k) / a0);
                lowpassA1 = (float) (-2.0 * k / a0);
                lowpassA2 = (float) ((1.0 - alpha) / a0);
                work.setSize (2, 512);

                blurLength = (int) std::ceil (0.12 * sr) + 8;
                blurLines.setSize (6, blurLength);
                blurLines.clear();
                blurHighpassCoef = onePole (60.0f, sr);

                const int lineBase[numTankLines] = { 142, 107, 379, 277, 672, 4453, 1800, 3720, 908, 4217, 2656, 3163, 141, 211 };
                const int tapLineL[numTaps] = { 9, 9, 10, 11, 5, 6, 7 }, tapBaseL[numTaps] = { 266, 2974, 1913, 1996, 1990, 187, 1066 };
                const int tapLineR[numTaps] = { 5, 5, 6, 7, 9, 10, 11 }, tapBaseR[numTaps] = { 353, 3627, 1228, 2673, 2111, 335, 121 };
                const double r = sr / 29761.0, rMax = fixedRate / 29761.0;
                excursion = (float) (16.0 * r);
                const int excursionMax = (int) std::ceil (16.0 * rMax) + 4;
                int total = 0;
                for (int j = 0; j < numTankLines; ++j)
                {
                    tankDelay[j] = std::max (4, (int) std::lround (lineBase[j] * r));
                    tankSize[j] = excursionMax + (int) std::ceil (lineBase[j] * rMax) + 8;
                    // The lines lie end to end in one buffer: each starts where the sizes before
                    // it add up to, and the final total is the buffer's length.
                    tankOffset[j] = total;
                    total += tankSize[j];
                }
                tankLines.setSize (1, total);
                for (int t = 0; t < numTaps; ++t)
                {
                    tapLineLeft[t] = tapLineL[t];
                    tapLineRight[t] = tapLineR[t];
                    tapDelayLeft[t] = std::max (1, (int) std::lround (tapBaseL[t] * r));
                    tapDelayRight[t] = std::max (1, (int) std::lround (tapBaseR[t] * r));
                }
                // Phase steps per sample for sweeps of 1, 0.95, 0.713 and 0.527 Hz. The phases
                // start a quarter of a cycle apart, so the two halves of the tank are swept
                // differently from the first sample.
                lfoInc1 = 1.0 / sr;
                lfoInc2 = 0.95 / sr;
                lfoInc3 = 0.713 / sr;
                lfoInc4 = 0.527 / sr;
                highpassCoef = onePole (95.0f, sr);
                coef12k = onePole (12000.0f, sr);
                coef5k = onePole (5000.0f, sr);

                predelaySize = (int) std::ceil (0.1 * fixedRate) + 8;
                predelayLine.setSize (1, predelaySize);
                predelayMax = (float) (0.08 * sr);
                // 60 ms, but at least 256 samples: 2880 at 48 kHz and 480 at 8 kHz. The shimmer
                // taps never reach further back than this window, and the ring holds 70 ms at 96
                // kHz or above.
                shimmerWindow = std::max (256, (int) std::lround (0.06 * sr));
                shimmerSize = (int) std::ceil (0.07 * fixedRate) + 8;
                shimmerLine.setSize (1, shimmerSize);

                // One-pole smoothing factors for a given time constant. At 48 kHz 20 ms is 960
                // samples, so each sample closes about 1/960 of the remaining distance to the
                // target.
                coef20ms = 1.0f - expf (-1.0f / (float) (0.02 * sr));
                coef30ms = 1.0f - expf (-1.0f / (float) (0.03 * sr));
                coef200ms = 1.0f - expf (-1.0f / (float) (0.2 * sr));
                tiltCoef = onePole (800.0f, sr);
            }

            // Silences the tank (and with it the tilt's smoothers), as the engine does when its
            // loop goes non-finite.
            void resetTank()
            {
                tankLines.clear();
                shimmerLine.clear();
                predelayLine.clear();
                lfoPhase1 = 0.0;
                lfoPhase2 = 0.25;
                lfoPhase3 = 0.5;
                lfoPhase4 = 0.75;
                shimmerWritePos = 0;
                shimmerPhase = 0.0f;
                predelayWritePos = 0;
                bandwidthState = dampLeft = dampRight = highpassLeft = highpassRight = 0.0f;
                outLowpassLeft = outLowpassRight = 0.0f;
                // The next tank() call then sets every smoother straight to its target instead of
                // gliding from the values before the reset.
                tankSmoothersReady = false;
                // output() runs after tank() in the same process() call, so the tilt gains snap to
                // their targets within the very call that reset the tank.
                tiltReady = false;
            }
        };

        // The length of every crossfade around a join in the held audio.
        int spliceLength (const State& e) { return std::max (1, (int) (0.008 * e.sampleRate)); }

        // When freeze engages: the newest fade samples of both captures crossfade (raised cosine)
        // into the fade samples starting 3 fade before the held write position, and the oldest
        // fade samples crossfade from those starting 2 fade before it into themselves.
        void spliceAtFreeze (State& e)
        {
            // W is the held write position: the newest sample lies at W - 1 and the oldest at W,
            // so this is the join a looping grain crosses.
            const int M = e.captureLength, W = e.frozenWritePos;
            const int fade = spliceLength (e);
            // The double modulo brings a negative index into range. With M = 96008, index -374
            // stays -374 after the first %, and adding M gives 95634.
            const auto ring = [M] (int i) { return ((i % M) + M) % M; };
            for (auto* capture : { &e.captureRaw, &e.captureBandLimited })
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < fade; ++i)
                    {
                        // The half-sample offset keeps f strictly between 0 and 1 and makes the
                        // curve symmetrical, so the first and last blended samples differ slightly
                        // from their neighbours' plain values.
                        const float f = 0.5f - 0.5f * cosf (((float) i + 0.5f) * (3.1415927f / (float) fade));
                        const float newest = capture->getSample (ch, ring (W - fade + i));
                        const float earlier = capture->getSample (ch, ring (W - 3 * fade + i));
                        // After both blends, the sample before the join leans almost wholly on W -
                        // 2 fade - 1 and the one after it on W - 2 fade. Those two were recorded
                        // one after the other, so a read crossing the join hears continuous audio.
                        // The source stretches lie outside the stretches being written, so the
                        // blends do not feed on each other.
                        capture->setSample (ch, ring (W - fade + i), newest + (earlier - newest) * f);
                        const float oldest = capture->getSample (ch, ring (W + i));
                        const float following = capture->getSample (ch, ring (W - 2 * fade + i));
                        capture->setSample (ch, ring (W + i), following + (oldest - following) * f);
                    }
        }

        float knee (float x, float k, float width)
        {
            // Leaves x alone up to k and then bends it towards k + width, with a slope of 1 at the
            // knee so that the curve has no corner. For x = 1, k = 0.7 and width = 0.29 the result
            // is about 0.925. A NaN fails this comparison and is returned as it came.
            if (std::fabs (x) > k)
            {
                const float shaped = k + width * tanhf ((std::fabs (x) - k) / width);
                return x > 0.0f ? shaped : -shaped;
            }
            return x;
        }

        // Starts a grain in the first idle voice; returns its index, or -1 when all are playing.
        int spawn (State& e, float a, float pitch, float d, float w)
        {
            int index = 0;
            while (index < State::numVoices && e.voices[index].active)
                ++index;
            // Returns before any draw, so a start that finds no idle voice leaves the random
            // sequence where it was.
            if (index == State::numVoices)
                return -1;
            GrainVoice* v = &e.voices[index];

            // The order of the draws is fixed: length, scatter, interval chance, the interval
            // itself only if one is chosen, detune, pan. That makes five or six draws per grain.
            // Reordering them, or drawing r4 every time, would give every later grain different
            // values from the engine's.
            const float r1 = e.rng.nextFloat();
            // Between 40 and just under 200 ms, from a draw in [0, 1).
            v->length = std::max (64, (int) ((double) (r1 * 0.16f + 0.04f) * e.sampleRate));
            v->age = 0;
            const float r2 = e.rng.nextFloat();
            const float r3 = e.rng.nextFloat();
            int interval = 0;
            // Pitch is the probability of an interval. At 0 the test cannot pass, since r3 is
            // never negative, and at 1 it always does. Of the chosen intervals 45% are an octave
            // up, 35% a fifth up and 20% an octave down.
            if (pitch > r3)
            {
                const float r4 = e.rng.nextFloat();
                interval = r4 < 0.45f ? 12 : (r4 < 0.8f ? 7 : -12);
            }
            const float r5 = e.rng.nextFloat();
            // Drift detunes by up to 30 cents, scaled by the LFO value at the start and by a
            // random half to full share. With d = 1, w = 1 and r5 near 1 that adds about 0.3
            // semitone to the interval.
            const float semitones = (r5 * 0.5f + 0.5f) * (d * 30.0f * w) * 0.01f + (float) interval;
            v->rate = powf (2.0f, semitones / 12.0f);

            const int base = e.frozen ? e.frozenWritePos : e.captureWritePos;
            const float scatter = std::max (a * 0.4f * (float) e.sampleRate, 1.0f) * r2;
            // A grain pitched up reads faster than the input is recorded, so it starts further
            // back to avoid overtaking the write position. An octave up over 4800 samples gives (2
            // * 1.03 - 1) * 4800 + 8 = 5096 samples extra. The 1.03 leaves room for the sway that
            // grains() adds to the speed.
            const float extra = interval > 0 ? (v->rate * 1.03f - 1.0f) * (float) v->length + 8.0f : 0.0f;
            float position = (float) base - (scatter + (float) v->length * 0.25f + extra);
            // Adding the length to a tiny negative position can round to exactly captureLength,
            // which is why the reads in grains() still compare the integer part with M.
            while (position < 0.0f)
                position += (float) e.captureLength;
            v->position = position;

            // An angle between 0 and a quarter turn gives a constant-power pan: the squares of the
            // two gains add up to 1 wherever the grain lands.
            const float theta = e.rng.nextFloat() * 1.5707964f;
            v->gainLeft = cosf (theta);
            v->gainRight = sinf (theta);
            v->active = true;
            return index;
        }

        // Each sample goes through the same order: controls and LFO, recording, a possible new
        // grain, then the mix of the voices. Recording comes first, so a grain started on this
        // sample measures its position from just past the newest input. The result goes to e.work
        // for blur(); left and right stay untouched because output() reads them again as the dry
        // signal.
        void grains (State& e, const float* left, const float* right, int numSamples, bool firstCall)
        {
            const auto& p = e.params;
            const int M = e.captureLength;
            // Density N runs from 8 to 32, from the amount as it stood when the call began, so
            // spacing and level target hold for the whole call. At amount 0.5 N is 20; 0.12f lies
            // slightly below 0.12, so at 48 kHz the spacing truncates to 287 samples, not 288.
            // Writing 0.12 as a double could move a grain by one sample.
            const int N = 8 - (int) (-24.0f * e.amountSmoothed);
            const int S = std::max (32, (int) (e.sampleRate * (double) 0.12f / (double) std::max (1, N)));
            // The more grains overlap, the lower the level: 1 / sqrt(10), about 0.316, for N = 20.
            // normSmoothed glides towards it, so a change of density between calls makes no step.
            const float g = 1.0f / sqrtf (0.5f * (float) std::max (4, N));
            if (firstCall)
                e.normSmoothed = g;
            const int fade = spliceLength (e);

            for (int n = 0; n < numSamples; ++n)
            {
                const float inL = bounded (left[n]), inR = bounded (right[n]);
                e.amountSmoothed += (p.amount - e.amountSmoothed) * e.coef20ms;
                e.grainLfoPhase += 0.23 / e.sampleRate;
                if (e.grainLfoPhase >= 1.0)
                    e.grainLfoPhase -= 1.0;
                e.driftSmoothed += (p.drift - e.driftSmoothed) * e.coef20ms;
                const float w = sine ((float) (e.grainLfoPhase * twoPi));

                // While frozen neither the captures nor the filter states nor the write position
                // move, so the grains keep replaying the spliced two seconds.
                if (! e.frozen)
                {
                    // With the engine's forms both channels record the mid (their filters then run alike).
                    const float mid = 0.5f * (inL + inR);
                    const float recordL = engineForms ? mid : inL, recordR = engineForms ? mid : inR;
                    float* z = e.lowpassState;
                    // Transposed direct form II: the output uses z[0] from the previous sample,
                    // and z[0] must be updated before z[1] because it reads the old z[1].
                    const float yL = e.lowpassB0 * recordL + z[0];
                    z[0] = e.lowpassB1 * recordL - e.lowpassA1 * yL + z[1];
                    z[1] = e.lowpassB2 * recordL - e.lowpassA2 * yL;
                    const float yR = e.lowpassB0 * recordR + z[2];
                    z[2] = e.lowpassB1 * recordR - e.lowpassA1 * yR + z[3];
                    z[3] = e.lowpassB2 * recordR - e.lowpassA2 * yR;
                    // After a release, the first stretch crossfades from the held audio it
                    // overwrites into the input.
                    const bool fading = e.resumeFadePos >= 0;
                    float f = 1.0f;
                    if (fading)
                    {
                        f = 0.5f - 0.5f * cosf (((float) e.resumeFadePos + 0.5f) * (3.1415927f / (float) fade));
                        if (++e.resumeFadePos >= fade)
                            e.resumeFadePos = -1;
                    }
                    // All four captures take the same crossfade, so the raw and the band-limited
                    // audio stay aligned and a grain can read either at the same position.
                    const float written[4] = { recordL, recordR, yL, yR };
                    for (int c = 0; c < 4; ++c)
                    {
                        auto& capture = c < 2 ? e.captureRaw : e.captureBandLimited;
                        const float held = capture.getSample (c % 2, e.captureWritePos);
                        capture.setSample (c % 2, e.captureWritePos, fading ? held + (written[c] - held) * f : written[c]);
                    }
                    if (++e.captureWritePos >= M)
                        e.captureWritePos = 0;
                }

                // The countdown starts at zero, so the first sample of all is already due a grain.
                // It keeps running while the amount is too low to start one, and no draw is made
                // then.
                if (--e.spawnCountdown <= 0)
                {
                    e.spawnCountdown = S;
                    if (e.amountSmoothed > 0.001f)
                    {
                        const int started = spawn (e, e.amountSmoothed, p.pitch, e.driftSmoothed, w);
                        // The voice may have been one fading out that reached its own end first.
                        // Without clearing its mark, the new grain would take over the remaining
                        // fade and be stopped with it.
                        if (started >= 0)
                            e.retiring[started] = false;
                    }
                }

                // Grains fading out since a release: a raised cosine from 1 to 0 over the fade.
                const bool anyRetiring = std::any_of (std::begin (e.retiring), std::end (e.retiring), [] (bool b) { return b; });
                float retireGain = 1.0f;
                // The position is advanced before use, so the gain is already a little below 1 on
                // the first sample and reaches 0 exactly when retirePos equals the fade. It stands
                // still when nothing is retiring.
                if (anyRetiring)
                    retireGain = 0.5f + 0.5f * cosf ((float) ++e.retirePos * (3.1415927f / (float) fade));

                float accL = 0.0f, accR = 0.0f;
                for (int index = 0; index < State::numVoices; ++index)
                {
                    auto& v = e.voices[index];
                    if (! v.active)
                        continue;
                    // Linear interpolation between two neighbouring samples, both wrapped at M, so
                    // a grain can run across the end of the ring.
                    const int ip = (int) v.position;
                    const int i0 = ip < M ? ip : ip - M;
                    const float frac = v.position - (float) ip;
                    const int i1 = i0 + 1 < M ? i0 + 1 : 0;
                    // Both upward intervals stay above this limit even when detuned, at about 1.47
                    // or more, while drift alone gives at most about 1.02 and reads the raw
                    // capture. Slower grains cannot fold frequencies back, so they need no filter.
                    const auto& source = v.rate > 1.05f ? e.captureBandLimited : e.captureRaw;
                    const float* L = source.getReadPointer (0);
                    const float* R = source.getReadPointer (1);
                    const float s = engineForms ? mulAdd (L[i1] - L[i0], frac, L[i0])
                                                : 0.5f * ((L[i0] + (L[i1] - L[i0]) * frac) + (R[i0] + (R[i1] - R[i0]) * frac));
                    const float win = grainWindow (v.age, v.length);
                    const float gainLeft = e.retiring[index] ? v.gainLeft * retireGain : v.gainLeft;
                    const float gainRight = e.retiring[index] ? v.gainRight * retireGain : v.gainRight;
                    accL += win * s * gainLeft;
                    accR += win * s * gainRight;
                    // The shared LFO sways the reading speed by up to about 0.5% at full drift, on
                    // top of the detune fixed at the start.
                    v.position = v.position + (w * e.driftSmoothed * 0.0173f * 0.3f + 1.0f) * v.rate;
                    if (v.position >= (float) M)
                        v.position -= (float) M;
                    if (++v.age >= v.length)
                        v.active = false;
                }
                // Voices that outlast the fade are stopped here, after being mixed at zero gain,
                // so stopping them makes no step.
                if (anyRetiring && e.retirePos >= fade)
                    for (int index = 0; index < State::numVoices; ++index)
                        if (e.retiring[index])
                        {
                            e.voices[index].active = false;
                            e.retiring[index] = false;
                        }

                e.normSmoothed += (g - e.normSmoothed) * e.coef20ms;
                // Crossfades from the input to the normalised grains by the smoothed amount; at 0
                // the input passes through unchanged.
                e.work.setSample (0, n, inL + (e.normSmoothed * accL - inL) * e.amountSmoothed);
                e.work.setSample (1, n, inR + (e.normSmoothed * accR - inR) * e.amountSmoothed);
            }
        }

        // Six delay lines work on e.work in place: even lines take and feed the left channel, odd
        // lines the right. The blur amount sets how many lines are heard, how strongly they feed
        // back and how much of their sum is mixed in.
        void blur (State& e, int numSamples)
        {
            const int L = e.blurLength;
            for (int n = 0; n < numSamples; ++n)
            {
                const float xL = e.work.getSample (0, n), xR = e.work.getSample (1, n);
                e.blurSmoothed += (e.params.blur - e.blurSmoothed) * e.coef20ms;
                e.blurDriftSmoothed += (e.params.drift - e.blurDriftSmoothed) * e.coef200ms;
                e.blurLfoPhase += 0.23 / e.sampleRate;
                if (e.blurLfoPhase >= 1.0)
                    e.blurLfoPhase -= 1.0;
                const float H = sine ((float) (e.blurLfoPhase * twoPi)) * 3.1f;
                const float count = e.blurSmoothed * 3.999f + 2.0f;
                // The feedback rises from 0.3 and is capped at 0.85, where the formula alone would
                // give 0.9 at full blur.
                const float fb = juce::jlimit (0.0f, 0.85f, e.blurSmoothed * 0.6f + 0.3f);
                float sumL = 0.0f, sumR = 0.0f, wL = 0.0f, wR = 0.0f;
                for (int k = 0; k < 6; ++k)
                {
                    float u = count - (float) k;
                    const int slot = k % 2 == 0 ? k : k + 6;
                    const float x = (k % 2 == 0) ? xL : xR;
                    if (u < 0.0f || std::min (1.0f, u) <= 0.0001f)
                    {
                        // Out of the count: takes the input alone, unheard.
                        e.blurLines.setSample (k, e.blurWritePos[k], x);
                        if (++e.blurWritePos[k] >= L)
                            e.blurWritePos[k] = 0;
                        // An idle line still records the input and moves its write index, so it
                        // holds recent audio when it comes back and all six indexes stay in step.
                        e.blurLineIdle[k] = true;
                        continue;
                    }
                    u = std::min (1.0f, u);
                    if (e.blurLineIdle[k])
                    {
                        // Back in the count: its filters start from silence.
                        e.blurLowpass[slot] = e.blurHighpass[slot] = 0.0f;
                        e.blurLineIdle[k] = false;
                    }
                    // Base delays are 30, 42, 54, 66, 78 and 90 ms, swept by up to 4 ms at full
                    // drift. The offset of 1.7 radians per line keeps the lines from sweeping
                    // together.
                    float d = ((sine ((float) k * 1.7f + H) * (e.blurDriftSmoothed * 4.0f) + ((float) k * 60.0f / 5.0f + 30.0f)) * 0.001f)
                              * (float) e.sampleRate;
                    // The lower limit keeps both interpolated samples among those already written,
                    // and the upper one keeps the read from reaching round to the write position.
                    d = d < 4.0f ? 4.0f : std::min (d, (float) (L - 4));
                    float* line = e.blurLines.getWritePointer (k);
                    float rp = (float) e.blurWritePos[k] - d;
                    if (rp < 0.0f)
                        rp += (float) L;
                    const int ip = (int) rp;
                    const int i0 = ip < L ? ip : ip - L;
                    const float frac = rp - (float) ip;
                    const int i1 = i0 + 1 < L ? i0 + 1 : 0;
                    const float y = line[i0] + (line[i1] - line[i0]) * frac;
                    float& lp = e.blurLowpass[slot];
                    float& hp = e.blurHighpass[slot];
                    // Only the recirculated signal is filtered, while y itself is heard. The
                    // low-pass darkens each round, and subtracting the slow average hp takes out
                    // the lowest frequencies and any constant offset, which would otherwise build
                    // up through the feedback.
                    lp = lp + (y - lp) * 0.35f;
                    hp = hp + (lp - hp) * e.blurHighpassCoef;
                    // The feedback is scaled by the line's weight u as well, so a line that is
                    // fading in also builds up its repeats gradually.
                    line[e.blurWritePos[k]] = (lp - hp) * fb * u + x;
                    if (++e.blurWritePos[k] >= L)
                        e.blurWritePos[k] = 0;
                    (k % 2 == 0 ? sumL : sumR) += u * y;
                    (k % 2 == 0 ? wL : wR) += u;
                }
                // Adds the weighted mean of the side's lines while taking away up to half of the
                // direct signal. At blur 0.5 the direct part is 1 - 0.5 * 0.5 * 0.5 = 0.875 and
                // the mean comes in at 0.5.
                e.work.setSample (0, n, xL + (sumL / std::max (1.0f, wL) - xL * 0.5f * e.blurSmoothed) * e.blurSmoothed);
                e.work.setSample (1, n, xR + (sumR / std::max (1.0f, wR) - xR * 0.5f * e.blurSmoothed) * e.blurSmoothed);
            }
        }

        // Line j of the tank: tankSize[j] samples of its own from tankOffset[j], with its own
        // write index (one reference engine at a time).
        int tankWritePos[State::numTankLines] {};

        // The write indexes live outside State, so calling the member function alone would silence
        // the lines but leave the indexes wherever the previous rate or the failed loop left them.
        // Use this one.
        void resetTank (State& e)
        {
            e.resetTank();
            std::fill (std::begin (tankWritePos), std::end (tankWritePos), 0);
        }

        float* tankLine (State& e, int j) { return e.tankLines.getWritePointer (0) + e.tankOffset[j]; }

        // Counts back from the slot about to be written: 1 is the newest sample. Read before this
        // sample's write, `behind` is the true delay; read after it, the same delay needs one
        // more. A single wrap is made, so `behind` must not exceed the line's size.
        float tankRead (State& e, int j, int behind)
        {
            int i = tankWritePos[j] - behind;
            if (i < 0)
                i += e.tankSize[j];
            return tankLine (e, j)[i];
        }

        void tankWrite (State& e, int j, float v)
        {
            tankLine (e, j)[tankWritePos[j]] = v;
            if (++tankWritePos[j] >= e.tankSize[j])
                tankWritePos[j] = 0;
        }

        // The delayed value has to be read before v is written, or the delay would come out one
        // sample short. An impulse with g = 0.5 gives -0.5 at once and 0.75 after the delay.
        float allpass (State& e, int j, float x, float g)
        {
            const float d = tankRead (e, j, e.tankDelay[j]);
            const float v = x + g * d;
            tankWrite (e, j, v);
            return d - g * v;
        }

        // The same structure with both signs of g turned round: an impulse with g = 0.45 starts
        // with +0.45 where allpass() gives -0.45, and both give 0.7975 after the delay. tank()
        // uses one on each output.
        float invertedAllpass (State& e, int j, float x, float g)
        {
            const float d = tankRead (e, j, e.tankDelay[j]);
            const float v = x - g * d;
            tankWrite (e, j, v);
            return d + g * v;
        }

        // An inverted allpass with its gain fixed at 0.7 and a delay that moves by fractions of a
        // sample. `at` wraps only below zero, and at (b + 1) is one sample newer than the delay
        // asks for, so the whole part of the delay must be at least 2; the two lines used here are
        // far longer than the sweep.
        float modulated (State& e, int j, float x, float mod)
        {
            const float D = (float) e.tankDelay[j] + mod;
            const int ip = (int) D;
            const float f = D - (float) ip;
            const int b = tankWritePos[j] - ip;
            auto at = [&] (int i) { return tankLine (e, j)[i < 0 ? i + e.tankSize[j] : i]; };
            const float ym = at (b + 1), y0 = at (b), y1 = at (b - 1), y2 = at (b - 2);
            // A cubic through four neighbours: f = 0 gives y0 and f = 1 gives y1, so nothing jumps
            // when the delay crosses a whole sample. Linear reading would dull the sound again on
            // every lap.
            const float a = y0 + 0.5f * f * ((y1 - ym) + f * ((2.0f * ym - 5.0f * y0 + 4.0f * y1 - y2) + f * (3.0f * (y0 - y1) + y2 - ym)));
            const float v = x - 0.7f * a;
            tankWrite (e, j, v);
            return a + 0.7f * v;
        }

        // Shifts up by nearly an octave: two taps half a window apart shorten their delay as fast
        // as time passes, so they read at almost twice the speed. At 48 kHz the window is 2880 and
        // the delay falls by 2878 / 2880 of a sample each time.
        float shimmer (State& e, float s, float inc)
        {
            float* line = e.shimmerLine.getWritePointer (0);
            const int size = e.shimmerSize;
            line[e.shimmerWritePos] = s;
            if (++e.shimmerWritePos >= size)
                e.shimmerWritePos = 0;
            const float wp = (float) e.shimmerWritePos;
            e.shimmerPhase += inc;
            if (e.shimmerPhase >= 1.0f)
                e.shimmerPhase -= 1.0f;
            const float phi = e.shimmerPhase;
            float phi2 = phi + 0.5f;
            if (phi2 >= 1.0f)
                phi2 -= 1.0f;
            // Tap A jumps from the shortest delay back to the longest when phi wraps, and its
            // weight is 0 just there; half a window later the same holds for tap B. The two
            // weights always add up to 1.
            const float hA = 0.5f - 0.5f * cosine (phi * 6.2831855f);
            auto tap = [&] (float phase)
            {
                float r = wp - ((1.0f - phase) * (float) (e.shimmerWindow - 2) + 2.0f);
                if (r < 0.0f)
                    r += (float) size;
                const int ip = (int) r;
                const int i0 = ip < size ? ip : ip - size;
                const int i1 = i0 + 1 < size ? i0 + 1 : 0;
                return line[i0] + (line[i1] - line[i0]) * (r - (float) ip);
            };
            const float sA = tap (phi), sB = tap (phi2);
            return sB * (1.0f - hA) + hA * sA;
        }

        // Per sample: glide the controls, delay and diffuse the mono sum of e.work, run the two
        // cross-fed halves of the loop, gather the output taps and mix them over e.work. Targets
        // are worked out once per call, and the check at the end decides whether the tank has to
        // be silenced.
        void tank (State& e, int numSamples)
        {
            const auto& p = e.params;
            const float D = juce::jlimit (0.0f, 1.0f, p.decay), T = juce::jlimit (0.0f, 1.0f, p.tone);
            const float P = juce::jlimit (0.0f, 1.0f, p.depth), Sh = juce::jlimit (0.0f, 1.0f, p.shimmer);
            // Decay maps to a loop gain from 0 to 0.92, with 0.57 at the middle. Freeze raises it
            // to almost 1 and shuts the input, so that the loop keeps what it holds.
            const float feedbackT = p.freeze ? 0.9995f : 1.36f * D - 0.44f * D * D;
            // This is the share of the old state the damping filter keeps, so a larger value is
            // darker: 0.3005 at tone 0, 0.038 at 0.5 and 0.0005 at 1. Freeze takes the smallest
            // value, since a loss repeated on every lap would wear the held sound down.
            const float dampingT = p.freeze ? 0.0005f : 0.3f * (1.0f - T) * (1.0f - T) * (1.0f - T) + 0.0005f;
            const float inputT = p.freeze ? 0.0f : 1.0f;
            const float bandwidthT = 0.9995f, shimmerT = 0.9f * Sh, washT = juce::jlimit (0.0f, 1.0f, p.wash);
            // Depth trades the early sound for the late: at 0 both are 0.55, at 0.5 early is
            // 0.1375 and late 0.775, and at 1 early is gone and late is 1.
            const float predelayT = P * e.predelayMax, earlyT = 0.55f * (1.0f - P) * (1.0f - P), lateT = 0.55f + 0.45f * P;
            const float lowpassT = e.coef12k + (e.coef5k - e.coef12k) * P;
            if (! e.tankSmoothersReady)
            {
                e.feedbackSmoothed = feedbackT;
                e.dampingSmoothed = dampingT;
                e.inputGainSmoothed = inputT;
                e.bandwidthSmoothed = bandwidthT;
                e.shimmerSmoothed = shimmerT;
                e.washSmoothed = washT;
                e.predelayFrom = e.predelayTo = predelayT;
                e.predelayFadePos = 0;
                e.earlySmoothed = earlyT;
                e.lateSmoothed = lateT;
                e.outLowpassCoefSmoothed = lowpassT;
                e.tankSmoothersReady = true;
            }
            const float inc = 1.0f / (float) e.shimmerWindow;
            float* pre = e.predelayLine.getWritePointer (0);

            for (int n = 0; n < numSamples; ++n)
            {
                e.feedbackSmoothed += (feedbackT - e.feedbackSmoothed) * e.coef30ms;
                e.inputGainSmoothed += (inputT - e.inputGainSmoothed) * e.coef30ms;
                e.dampingSmoothed += (dampingT - e.dampingSmoothed) * e.coef20ms;
                e.bandwidthSmoothed += (bandwidthT - e.bandwidthSmoothed) * e.coef20ms;
                e.shimmerSmoothed += (shimmerT - e.shimmerSmoothed) * e.coef20ms;
                e.washSmoothed += (washT - e.washSmoothed) * e.coef20ms;
                e.earlySmoothed += (earlyT - e.earlySmoothed) * e.coef20ms;
                e.lateSmoothed += (lateT - e.lateSmoothed) * e.coef20ms;
                e.outLowpassCoefSmoothed += (lowpassT - e.outLowpassCoefSmoothed) * e.coef20ms;

                const float x = (e.work.getSample (1, n) + e.work.getSample (0, n)) * 0.5f;
                // Written before the predelay is read, so a predelay of 0 gives the current
                // sample.
                pre[e.predelayWritePos] = x;
                auto readPredelay = [&] (float delay)
                {
                    float rp = (float) e.predelayWritePos - delay;
                    if (rp < 0.0f)
                        rp += (float) e.predelaySize;
                    const int ip = (int) rp;
                    const int i0 = ip < e.predelaySize ? ip : ip - e.predelaySize;
                    const int i1 = i0 + 1 < e.predelaySize ? i0 + 1 : 0;
                    return pre[i0] + (pre[i1] - pre[i0]) * (rp - (float) ip);
                };
                float toShare = 0.0f;
                // A new target is taken only when no fade is running. If depth moves again during
                // a fade, that fade finishes first and the next one goes to wherever the target is
                // by then.
                const bool startFade = e.predelayFadePos == 0 && e.predelayFrom != predelayT;
                if (startFade)
                    e.predelayTo = predelayT;
                if (startFade || e.predelayFadePos > 0)
                {
                    const int fadeLength = std::max (1, (int) (0.03 * e.sampleRate));
                    // On its last step the fade hands over: the new tap becomes `from`, and with
                    // toShare left at 0 it is read alone at full level.
                    if (++e.predelayFadePos >= fadeLength)
                    {
                        e.predelayFrom = e.predelayTo;
                        e.predelayFadePos = 0;
                    }
                    else
                    {
                        toShare = (float) e.predelayFadePos * (1.0f / (float) fadeLength);
                    }
                }
                float value = readPredelay (e.predelayFrom);
                if (toShare != 0.0f)
                    value = value + (readPredelay (e.predelayTo) - value) * toShare;
                if (++e.predelayWritePos >= e.predelaySize)
                    e.predelayWritePos = 0;
                const float y = value * e.inputGainSmoothed;

                e.bandwidthState = y + (e.bandwidthState - y) * (1.0f - e.bandwidthSmoothed);
                float diffused = e.bandwidthState * e.bandwidthSmoothed;
                diffused = allpass (e, 0, diffused, 0.75f);
                diffused = allpass (e, 1, diffused, 0.75f);
                diffused = allpass (e, 2, diffused, 0.625f);
                const float ed = allpass (e, 3, diffused, 0.625f);

                // The ends of both halves are read before either half writes this sample, so both
                // see the previous state whichever is worked out first.
                float qL = tankRead (e, 7, e.tankDelay[7]);
                float qR = tankRead (e, 11, e.tankDelay[11]);
                const float ps = shimmer (e, 0.5f * (qL + qR), inc);
                qL = qL + (ps - qL) * e.shimmerSmoothed;
                qR = qR + (ps - qR) * e.shimmerSmoothed;

                double* phases[4] = { &e.lfoPhase1, &e.lfoPhase2, &e.lfoPhase3, &e.lfoPhase4 };
                const double incs[4] = { e.lfoInc1, e.lfoInc2, e.lfoInc3, e.lfoInc4 };
                float s[4];
                for (int i = 0; i < 4; ++i)
                {
                    *phases[i] += incs[i];
                    if (*phases[i] >= 1.0)
                        *phases[i] -= 1.0;
                    s[i] = sine ((float) (twoPi * *phases[i]));
                }
                // The weights add up to 1, so the sweep stays within plus or minus the excursion
                // that the line sizes allow for.
                const float modL = (0.7f * s[0] + 0.3f * s[2]) * e.excursion;
                const float modR = (0.7f * s[1] + 0.3f * s[3]) * e.excursion;

                auto half = [&] (int first, float mod, float cross, float& damp, float& highpass)
                {
                    // Each half is fed by the end of the other one (`cross`), so a sound crosses
                    // sides on every pass. Its four lines are a modulated allpass, a delay, a
                    // second allpass and a closing delay.
                    const float o = modulated (e, first, e.feedbackSmoothed * cross + ed, mod);
                    tankWrite (e, first + 1, o);
                    // The line was written on the step before, so its index has already moved on,
                    // and the delay needs one more to mean the same length.
                    const float d = tankRead (e, first + 1, e.tankDelay[first + 1] + 1);
                    damp = d + (damp - d) * e.dampingSmoothed;
                    highpass += (damp - highpass) * e.highpassCoef;
                    const float h = (damp - highpass) * e.feedbackSmoothed;
                    // The knee sits inside the loop and keeps what enters the closing delay below
                    // 0.99, so a loud input with high feedback cannot grow from lap to lap. A NaN
                    // passes through it and is caught after the call.
                    tankWrite (e, first + 3, knee (allpass (e, first + 2, h, 0.5f), 0.8f, 0.19f));
                };
                half (4, modL, qR, e.dampLeft, e.highpassLeft);
                half (8, modR, qL, e.dampRight, e.highpassRight);

                float t[2][7];
                // Both halves have written by now, so a tap delay of 1 is the sample just stored;
                // this is why prepare() keeps every tap at 1 or more.
                for (int k = 0; k < 7; ++k)
                {
                    t[0][k] = tankRead (e, e.tapLineLeft[k], e.tapDelayLeft[k]);
                    t[1][k] = tankRead (e, e.tapLineRight[k], e.tapDelayRight[k]);
                }
                const float L = 0.6f * (t[0][0] + t[0][1] - t[0][2] + t[0][3] - t[0][4] - t[0][5] - t[0][6]);
                const float R = 0.6f * (t[1][0] + t[1][1] - t[1][2] + t[1][3] - t[1][4] - t[1][5] - t[1][6]);
                const float yL = allpass (e, 12, L, 0.45f);
                const float yR = invertedAllpass (e, 13, R, 0.45f);
                e.outLowpassLeft += (yL * e.lateSmoothed + ed * e.earlySmoothed - e.outLowpassLeft) * e.outLowpassCoefSmoothed;
                e.outLowpassRight += (yR * e.lateSmoothed + ed * e.earlySmoothed - e.outLowpassRight) * e.outLowpassCoefSmoothed;

                // A constant-power mix of the direct and the tank signal: at wash 0.5 both gains
                // are about 0.707. Overwriting e.work here is fine because the mono sum was taken
                // at the top of the loop.
                const float theta = e.washSmoothed * 1.5707964f;
                e.work.setSample (0, n, cosf (theta) * e.work.getSample (0, n) + sinf (theta) * e.outLowpassLeft);
                e.work.setSample (1, n, cosf (theta) * e.work.getSample (1, n) + sinf (theta) * e.outLowpassRight);
            }

            // These three states feed on themselves, so a non-finite value that reaches one stays
            // there until the end of the call. One check per call is therefore enough to find it.
            if (! std::isfinite (e.dampLeft) || ! std::isfinite (e.dampRight) || ! std::isfinite (e.bandwidthState))
                resetTank (e);
        }

        // Takes the wet signal from e.work and the dry one from left and right, which it then
        // overwrites with the result.
        void output (State& e, float* left, float* right, int numSamples, float gainTarget)
        {
            // Tone 0.5 gives a gain of 1 on both sides of the corner. At tone 1 the highs are
            // multiplied by 2^1.2, about 2.3, and the lows by about 0.44; tone 0 swaps the two.
            const float tau = (juce::jlimit (0.0f, 1.0f, e.params.tone) - 0.5f) * 2.0f;
            const float lowT = powf (2.0f, -1.2f * tau), highT = powf (2.0f, 1.2f * tau);
            if (! e.tiltReady)
            {
                e.lowGainSmoothed = lowT;
                e.highGainSmoothed = highT;
                e.tiltReady = true;
            }
            float energy = 0.0f;
            for (int n = 0; n < numSamples; ++n)
            {
                e.lowGainSmoothed += (lowT - e.lowGainSmoothed) * e.coef20ms;
                e.highGainSmoothed += (highT - e.highGainSmoothed) * e.coef20ms;
                e.wetMixSmoothed += (e.params.wetMix - e.wetMixSmoothed) * e.coef20ms;
                e.gainSmoothed += (gainTarget - e.gainSmoothed) * e.coef20ms;
                const float wL = e.work.getSample (0, n), wR = e.work.getSample (1, n);
                e.tiltLowpassLeft += (wL - e.tiltLowpassLeft) * e.tiltCoef;
                e.tiltLowpassRight += (wR - e.tiltLowpassRight) * e.tiltCoef;
                const float tL = (wL - e.tiltLowpassLeft) * e.highGainSmoothed + e.lowGainSmoothed * e.tiltLowpassLeft;
                const float tR = (wR - e.tiltLowpassRight) * e.highGainSmoothed + e.lowGainSmoothed * e.tiltLowpassRight;
                energy += tL * tL + tR * tR;
                const float inL = bounded (left[n]), inR = bounded (right[n]);
                left[n] = knee (((tL - inL) * e.wetMixSmoothed + inL) * e.gainSmoothed, 0.7f, 0.29f);
                right[n] = knee (((tR - inR) * e.wetMixSmoothed + inR) * e.gainSmoothed, 0.7f, 0.29f);
            }
            // The mean runs over both channels, hence 2 * numSamples, and a call needs at least
            // one sample. The factor 2.5 makes an RMS of 0.4 read as full scale, and the meter
            // then moves a quarter of the way per call, whatever the call's length.
            const float level = juce::jlimit (0.0f, 1.0f, sqrtf (energy / (float) (2 * numSamples)) * 2.5f);
            e.levelState += (level - e.levelState) * 0.25f;
            e.outputLevel = e.levelState;
        }

        void process (State& e, float* left, float* right, int numSamples)
        {
            const auto& p = e.params;
            const bool firstCall = ! e.inputSmoothersReady;
            if (firstCall)
            {
                e.amountSmoothed = p.amount;
                e.blurSmoothed = p.blur;
                e.driftSmoothed = e.blurDriftSmoothed = p.drift;
                e.wetMixSmoothed = p.wetMix;
                // Dividing by 20 here and multiplying by 0.05f for the target below may round
                // differently; the comparison to the bit depends on each staying in its own form.
                e.gainSmoothed = p.outputGainDb > -100.0f ? powf (10.0f, p.outputGainDb / 20.0f) : 0.0f;
                e.inputSmoothersReady = true;
            }
            const float gainTarget = powf (10.0f, 0.05f * juce::jlimit (-24.0f, 12.0f, p.outputGainDb));
            // Acts only on the change, not on every frozen call: a second splice would blend audio
            // that has already been blended.
            if (p.freeze && ! e.frozen)
            {
                // Taken before the splice, which works round this position; spawn() measures from
                // it for as long as the hold lasts.
                e.frozenWritePos = e.captureWritePos;
                e.frozen = true;
                e.resumeFadePos = -1;
                spliceAtFreeze (e);
            }
            else if (! p.freeze && e.frozen)
            {
                e.frozen = false;
                e.resumeFadePos = 0;
                // Grains ahead of the write position, or less than two fades behind it, fade out.
                e.retirePos = 0;
                const float M = (float) e.captureLength;
                for (int v = 0; v < State::numVoices; ++v)
                {
                    // The distance forward from the write position to the grain, round the ring.
                    // With M = 96008 and a fade of 384, a grain 1000 behind has 95008, below the
                    // limit of 95240, and plays on; one 500 behind has 95508 and fades out, as
                    // does one 1000 ahead, whose audio is about to be overwritten.
                    float ahead = e.voices[v].position - (float) e.captureWritePos;
                    if (ahead < 0.0f)
                        ahead += M;
                    e.retiring[v] = e.voices[v].active && (ahead < 0.5f * M || ahead > M - 2.0f * (float) spliceLength (e));
                }
            }
            grains (e, left, right, numSamples, firstCall);
            blur (e, numSamples);
            tank (e, numSamples);
            output (e, left, right, numSamples, gainTarget);
        }
    }

    // The number of draws varies, since mix and gain take a second one only half the time. That
    // does no harm, because the same set of values is handed to both the engine and the reference.
    EngineParams randomParams (juce::Random& r)
    {
        EngineParams p;
        p.amount = r.nextFloat();
        p.pitch = r.nextFloat();
        p.blur = r.nextFloat();
        p.wash = r.nextFloat();
        p.decay = r.nextFloat();
        p.tone = r.nextFloat();
        p.shimmer = r.nextFloat();
        p.freeze = r.nextFloat() < 0.2f;
        p.drift = r.nextFloat();
        p.depth = r.nextFloat();
        p.wetMix = r.nextFloat() < 0.5f ? 1.0f : r.nextFloat();
        p.outputGainDb = r.nextFloat() < 0.5f ? 0.0f : -24.0f + 36.0f * r.nextFloat();
        return p;
    }

    // Blocks of random length, every control changed every few blocks (freeze included), at rates
    // from 8 to 192 kHz (the engine's runs of samples are as long as its shortest delays allow,
    // which scale with the rate); noise, a sine and silence as input, and one non-finite sample;
    // with `loud`, one stretch of it 16 dB louder, which drives the tank's loop into its clipper.
    // Returns the largest difference between the two outputs at each rate.
    std::vector<double> compare (bool loud)
    {
        std::vector<double> worstByRate;
        for (const double rate : { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        {
            CloudEngine engine;
            Reference::State reference;
            engine.prepare (rate, 512);
            reference.prepare (rate);
            // Needed for each rate: prepare() leaves the tank's memory as allocated, and the write
            // indexes still stand where the previous rate ended.
            Reference::resetTank (reference);
            engine.setSeed (99);
            reference.rng.setSeed (99);

            juce::Random r (7);
            const int total = (int) (3.0 * rate);
            const auto noiseL = noise (total, 0.6f, 31), noiseR = noise (total, 0.6f, 32);
            const auto tone = sine (311.0, rate, total, 0.5f);
            std::vector<float> a (512), b (512), c (512), d (512);
            double worst = 0.0;
            int blocks = 0;

            for (int pos = 0; pos < total; ++blocks)
            {
                if (blocks % 6 == 0)
                {
                    reference.params = randomParams (r);
                    engine.setControls (reference.params);
                }
                const int n = std::min (total - pos, 1 + r.nextInt (512));
                for (int i = 0; i < n; ++i)
                {
                    const int t = pos + i;
                    // Three seconds fall into stretches of 0.4 s. Numbers 2 and 5 are silent, so
                    // tails and the loop are compared on their own, and the loud one is number 4,
                    // followed directly by silence.
                    const int stretch = t / (int) (0.4 * rate);
                    const bool quiet = stretch % 3 == 2;
                    const float level = loud && stretch == 4 ? 6.0f : 1.0f;
                    a[(size_t) i] = c[(size_t) i] = quiet ? 0.0f : level * noiseL[(size_t) t];
                    b[(size_t) i] = d[(size_t) i] = quiet ? 0.0f : level * (tone[(size_t) t] + 0.3f * noiseR[(size_t) t]);
                }
                if (blocks == 100)
                    a[0] = c[0] = std::numeric_limits<float>::quiet_NaN();

                engine.process (a.data(), b.data(), n);
                Reference::process (reference, c.data(), d.data(), n);

                for (int i = 0; i < n; ++i)
                {
                    // Checked separately because a NaN difference loses every comparison inside
                    // std::max and would leave `worst` as it was.
                    EXPECT_TRUE (std::isfinite (a[(size_t) i]) && std::isfinite (b[(size_t) i]));
                    worst = std::max ({ worst, (double) std::abs (a[(size_t) i] - c[(size_t) i]),
                                        (double) std::abs (b[(size_t) i] - d[(size_t) i]) });
                }
                worst = std::max (worst, (double) std::abs (engine.getOutputLevel() - reference.outputLevel));
                pos += n;
            }

            // The same grains at the end: the same draws at the same samples all along.
            const auto grains = inspect (engine).grainCloud();
            // A voice that differs here shows that the random sequences have come apart, which a
            // large sample difference alone would not explain.
            for (int v = 0; v < GrainCloud::numVoices; ++v)
            {
                EXPECT_EQ (grains.voice (v).active, reference.voices[v].active) << "voice " << v;
                EXPECT_EQ (grains.voice (v).length, reference.voices[v].length) << "voice " << v;
            }
            EXPECT_EQ (grains.getWritePosition(), reference.captureWritePos);
            worstByRate.push_back (worst);
        }
        return worstByRate;
    }
}

namespace
{
    // The lane widths this processor runs the engine in: four, and eight where it has them (as
    // the engine found at load time, before any test switched it).
    std::vector<bool> widths()
    {
        // Read once, on the first call. Both tests call widths() before
        // compareWithTheEnginesSines() changes the switch, so the stored value is the one from
        // load time.
        static const bool eight = VectorMath::wide;
        return eight ? std::vector<bool> { false, true } : std::vector<bool> { false };
    }

    // compare() with the engine held to four lanes (or eight: `wide`) and the reference on the
    // engine's own sines, in the engine's forms or the plain ones.
    std::vector<double> compareWithTheEnginesSines (bool engineForms, bool wide = false)
    {
        // The switch and the three flags are globals shared with the other tests. The EXPECT
        // checks in compare() do not leave the function, so the lines that put everything back are
        // reached even when a comparison fails.
        const bool saved = VectorMath::wide;
        VectorMath::wide = wide;
        Reference::lanes = true;
        Reference::engineForms = engineForms;
        // Fusing is followed only together with the engine's forms, and only if the chosen lane
        // width fuses. The plain evaluation always rounds the product and the sum separately.
        Reference::fused = engineForms && (wide ? EngineMath::fusedIn<VectorMath::wideLanes> : EngineMath::fusedIn<4>);
        const auto worst = compare (true);
        Reference::lanes = false;
        Reference::engineForms = false;
        Reference::fused = false;
        VectorMath::wide = saved;
        return worst;
    }
}

TEST (EngineReference, SameSinesGiveTheSameSoundToTheBit)
{
    // The largest difference covers every output sample and the meter, so 0 means that all of them
    // are equal. +0 and -0 count as equal here.
    for (const bool wide : widths())
        for (const double w : compareWithTheEnginesSines (true, wide))
            EXPECT_EQ (w, 0.0) << (wide ? "eight lanes" : "four lanes");
}

TEST (EngineReference, EnginesShorterFormsDifferOnlyByRounding)
{
    // The polynomial window and the mid captures against the cosine and the two channels, and
    // the eight-lane code's fused multiply-adds against a product and a sum: float rounding,
    // orders of magnitude below anything audible.
    for (const bool wide : widths())
    {
        const auto worst = compareWithTheEnginesSines (false, wide);
        for (const double w : worst)
            EXPECT_LE (w, 2e-4) << (wide ? "eight lanes" : "four lanes");
        // Scaled by a million because std::to_string prints six decimals, and a difference this
        // small would lose most of its digits.
        RecordProperty (wide ? "worstTimes1e6EightLanes" : "worstTimes1e6",
                        std::to_string (*std::max_element (worst.begin(), worst.end()) * 1e6));
    }
}

TEST (EngineReference, LibrarySinesDifferOnlyByRounding)
{
    // The C library's sinf and the vector functions differ by an ulp or so. Where a sine sets a
    // swept delay, that moves the read position by one float step (1/4096 of a sample at 90 ms),
    // which on full-band noise changes a sample by up to about 1e-3: a time shift of
    // nanoseconds, far below hearing, and not a difference that grows. (It grows with the level:
    // so at the input's usual level, without the loud stretch.)
    const auto worst = compare (false);
    // Here the reference runs in its plain forms and the engine at the width it chose at load, so
    // this bound takes in the window, capture and fusing differences of the previous test as well
    // as the sines.
    for (const double w : worst)
        EXPECT_LT (w, 2e-3);
    RecordProperty ("worstTimes1e6", std::to_string (*std::max_element (worst.begin(), worst.end()) * 1e6));
}
