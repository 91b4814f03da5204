// Where the engine's time goes, without a profiler, and what many instances cost, both as ratios
// taken in the same run on the one core the process is pinned to (48 kHz, 512-sample blocks or
// those --block names, noise in, after three seconds that fill the grain pool and start the tails):
// - each stage's share of the engine's time (grain cloud, blur network, wash tank, output stage,
//   and the engine's own copies, controls and idle check), at the default, heaviest and freeze
//   settings, with the eight-lane and the four-lane code. Beside them, the measured call's time
//   against the plain call's over alternating rounds (the clock reads between the stages should
//   cost next to nothing: a clock read's share of a block is printed too);
// - N instances (32 by default) fed in turn block by block, as a host runs N tracks, against one
//   instance alone: the cost per instance and block, N against one, for the whole engine and for
//   each stage, in alternating rounds;
// - what short blocks cost: at the default setting, the whole engine's and each stage's cost per
//   sample in blocks of 32 and 64 samples against its cost in blocks of 512, one instance for
//   each length, played in turn round by round. A cost that a call carries whatever its length
//   shows as a ratio above 1 at 32 samples, about twice what it is at 64.
//
//   quorl_stage_bench [--rounds R] [--seconds S] [--instances N] [--block B]
//     S: seconds of audio per instance and round among the N (the one alone plays N times S)
//     B: the block length of the shares and of the instances, 16 ... 4096 (512 by default)

#include "EngineSettings.h"
#include "engine/CloudEngine.h"
#include "engine/VectorMath.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
    using namespace EngineSettings;

    constexpr double rate = 48000.0;
    constexpr int defaultBlock = 512;

    using Clock = std::chrono::steady_clock;

    double nanosecondsSince (Clock::time_point start)
    {
        return (double) std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now() - start).count();
    }

    double median (std::vector<double> v)
    {
        std::sort (v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    }

    // One engine as a host's track runs it: its own block buffers, fed from a shared looped input
    // at an offset of its own, warmed up on a setting.
    struct Track
    {
        CloudEngine engine;
        const std::vector<float>& inL;
        const std::vector<float>& inR;
        const int blockSize;
        std::vector<float> l, r;
        int pos;

        Track (const std::vector<float>& left, const std::vector<float>& right, int offset, int block)
            : inL (left), inR (right), blockSize (block), l ((size_t) block), r ((size_t) block), pos (offset % ((int) left.size() - block))
        {
            engine.prepare (rate, blockSize);
        }

        void feed()
        {
            if (pos + blockSize > (int) inL.size())
                pos = 0;
            std::memcpy (l.data(), inL.data() + pos, sizeof (float) * (size_t) blockSize);
            std::memcpy (r.data(), inR.data() + pos, sizeof (float) * (size_t) blockSize);
            pos += blockSize;
        }

        void block() { feed(); engine.process (l.data(), r.data(), blockSize); }
        void block (StageTimes& times) { feed(); engine.processMeasured (l.data(), r.data(), blockSize, times); }
    };

    // The parts of a call, as the engine measures them.
    struct Part
    {
        const char* name;
        std::int64_t StageTimes::* member;
    };
    const Part parts[] = { { "grains", &StageTimes::grains }, { "blur", &StageTimes::blur }, { "tank", &StageTimes::tank },
                           { "output", &StageTimes::output }, { "engine", &StageTimes::engine } };
    constexpr int numParts = (int) std::size (parts);

    // The clock's own cost: nanoseconds a read.
    double clockReadNanoseconds()
    {
        constexpr int reads = 200000;
        const auto start = Clock::now();
        auto last = start;
        for (int i = 0; i < reads; ++i)
            last = Clock::now();
        return (double) std::chrono::duration_cast<std::chrono::nanoseconds> (last - start).count() / reads;
    }

    struct Figures
    {
        double shares[numParts] {};           // of one instance's measured time
        double measuredToPlain = 0.0;         // the measured call's time over the plain call's
        double plainBlockNanoseconds = 0.0;   // one instance's plain call
        double manyToOne = 0.0;               // per instance and block, N instances over one
        double partManyToOne[numParts] {};
    };

    // The tracks' input: four seconds of noise, looped.
    constexpr int inputLength = (int) (4.0 * rate);

    // Tracks seeded apart, with inputs apart, after three seconds of the setting's warm-up.
    std::vector<std::unique_ptr<Track>> warmTracks (Setting setting, const std::vector<int>& blockSizes,
                                                    const std::vector<float>& inL, const std::vector<float>& inR)
    {
        std::vector<std::unique_ptr<Track>> tracks;
        for (size_t i = 0; i < blockSizes.size(); ++i)
        {
            tracks.push_back (std::make_unique<Track> (inL, inR, (int) i * 7919, blockSizes[i]));
            tracks.back()->engine.setSeed (1 + (int) i);
            tracks.back()->engine.setControls (warmUpParamsFor (setting));
        }
        for (auto& track : tracks)
            for (int done = 0; done < (int) (3.0 * rate); done += track->blockSize)
                track->block();
        for (auto& track : tracks)
            track->engine.setControls (paramsFor (setting));
        return tracks;
    }

    Figures measure (Setting setting, int instances, int rounds, int blocksPerRound, int blockSize)
    {
        juce::ScopedNoDenormals noDenormals;   // as the processor runs the engine
        const auto inL = noise (inputLength, 1), inR = noise (inputLength, 2);
        auto tracks = warmTracks (setting, std::vector<int> ((size_t) instances, blockSize), inL, inR);

        // The one instance alone plays as many blocks in a round as the N together, so that the
        // caches it finds cold after their round weigh as little in its figures. The plain and
        // the measured rounds change places every round.
        Track& one = *tracks.front();
        const int oneBlocks = blocksPerRound * instances;
        std::vector<double> plainOne, measuredToPlain, manyToOne;
        std::vector<double> shares[numParts], partManyToOne[numParts];
        for (int round = 0; round < rounds; ++round)
        {
            double plain = 0.0, many = 0.0;
            StageTimes oneTimes, manyTimes;
            for (const bool measured : { round % 2 == 0, round % 2 != 0 })
            {
                const auto start = Clock::now();
                for (int b = 0; b < oneBlocks; ++b)
                    measured ? one.block (oneTimes) : one.block();
                if (! measured)
                    plain = nanosecondsSince (start);

                const auto manyStart = Clock::now();
                for (int b = 0; b < blocksPerRound; ++b)
                    for (auto& track : tracks)
                        measured ? track->block (manyTimes) : track->block();
                if (! measured)
                    many = nanosecondsSince (manyStart);
            }

            plainOne.push_back (plain / oneBlocks);
            measuredToPlain.push_back ((double) oneTimes.total() / plain);
            manyToOne.push_back (many / plain);
            for (int p = 0; p < numParts; ++p)
            {
                const double oneTime = (double) (oneTimes.*parts[p].member);
                shares[p].push_back (oneTime / (double) oneTimes.total());
                partManyToOne[p].push_back ((double) (manyTimes.*parts[p].member) / std::max (1.0, oneTime));
            }
        }

        Figures f;
        f.measuredToPlain = median (measuredToPlain);
        f.plainBlockNanoseconds = median (plainOne);
        f.manyToOne = median (manyToOne);
        for (int p = 0; p < numParts; ++p)
        {
            f.shares[p] = median (shares[p]);
            f.partManyToOne[p] = median (partManyToOne[p]);
        }
        return f;
    }

    // What short blocks cost against long ones, at the default setting: per sample, the whole
    // engine's plain call and each stage's measured part at each length over that at the last
    // (the longest), medians of the rounds. In each round every length plays the same stretch of
    // audio on an instance of its own, plain and measured in turn, the lengths in a rotating order.
    // Each part of a call takes one clock read's time with it (the engine's own part two: before
    // the grains and after the output), which at 32 samples is a fifth of the output stage's
    // time: it is taken off, as `clockRead` nanoseconds a read.
    struct BlockFigures
    {
        double whole = 0.0;
        double parts[numParts] {};
    };

    std::vector<BlockFigures> measureBlocks (const std::vector<int>& lengths, int rounds, double seconds, double clockRead)
    {
        juce::ScopedNoDenormals noDenormals;
        const auto inL = noise (inputLength, 1), inR = noise (inputLength, 2);
        auto tracks = warmTracks (defaults, lengths, inL, inR);
        const size_t numLengths = lengths.size();
        const int samplesPerRound = (int) (seconds * rate);

        std::vector<std::vector<double>> whole (numLengths), partTimes (numLengths * numParts);
        for (int round = 0; round < rounds; ++round)
        {
            std::vector<double> plain (numLengths);
            std::vector<StageTimes> times (numLengths);
            for (size_t k = 0; k < numLengths; ++k)
            {
                const size_t i = (k + (size_t) round) % numLengths;
                Track& track = *tracks[i];
                const int blocks = std::max (1, samplesPerRound / track.blockSize);
                for (const bool measured : { round % 2 == 0, round % 2 != 0 })
                {
                    const auto start = Clock::now();
                    for (int b = 0; b < blocks; ++b)
                        measured ? track.block (times[i]) : track.block();
                    if (! measured)
                        plain[i] = nanosecondsSince (start) / ((double) blocks * track.blockSize);
                }
                const double samples = (double) blocks * track.blockSize;
                for (int p = 0; p < numParts; ++p)
                {
                    const int reads = parts[p].member == &StageTimes::engine ? 2 : 1;
                    const double spent = (double) (times[i].*parts[p].member) - clockRead * reads * blocks;
                    partTimes[i * numParts + (size_t) p].push_back (spent / samples);
                }
            }
            for (size_t i = 0; i < numLengths; ++i)
                whole[i].push_back (plain[i] / plain.back());
        }

        // Each part's ratio is taken round by round too.
        std::vector<BlockFigures> figures (numLengths);
        for (size_t i = 0; i < numLengths; ++i)
        {
            figures[i].whole = median (whole[i]);
            for (int p = 0; p < numParts; ++p)
            {
                std::vector<double> ratios;
                for (int round = 0; round < rounds; ++round)
                    ratios.push_back (partTimes[i * numParts + (size_t) p][(size_t) round]
                                      / std::max (1.0e-9, partTimes[(numLengths - 1) * numParts + (size_t) p][(size_t) round]));
                figures[i].parts[p] = median (ratios);
            }
        }
        return figures;
    }
}

int main (int argc, char* argv[])
{
    int rounds = 7, instances = 32, blockSize = defaultBlock;
    double seconds = 0.5;
    for (int i = 1; i < argc; ++i)
    {
        const std::string option (argv[i]);
        if (i + 1 >= argc || (option != "--rounds" && option != "--seconds" && option != "--instances" && option != "--block"))
        {
            std::fprintf (stderr, "usage: quorl_stage_bench [--rounds R] [--seconds S] [--instances N] [--block B]\n");
            return 2;
        }
        const std::string value (argv[++i]);
        if (option == "--rounds")
            rounds = std::clamp (std::atoi (value.c_str()), 1, 101);
        else if (option == "--seconds")
            seconds = std::clamp (std::atof (value.c_str()), 0.05, 60.0);
        else if (option == "--instances")
            instances = std::clamp (std::atoi (value.c_str()), 2, 256);
        else
            blockSize = std::clamp (std::atoi (value.c_str()), 16, 4096);
    }
    const int blocksPerRound = std::max (1, (int) (seconds * rate / blockSize));

    struct Named
    {
        const char* name;
        Setting setting;
    };
    const Named settings[] = { { "default", defaults }, { "heaviest", heaviest }, { "freeze", frozen } };
    std::vector<bool> laneChoices { VectorMath::wide };
    if (VectorMath::wide)
        laneChoices.push_back (false);   // the same code as on a processor without AVX2

    struct Row
    {
        std::string label;
        Figures figures;
    };
    std::vector<Row> rows;
    for (const bool wide : laneChoices)
        for (const auto& s : settings)
        {
            const bool saved = VectorMath::wide;
            VectorMath::wide = wide;
            rows.push_back ({ std::string (s.name) + (wide ? ", 8 lanes" : ", 4 lanes"), measure (s.setting, instances, rounds, blocksPerRound, blockSize) });
            VectorMath::wide = saved;
        }

    std::printf ("The engine's time by stage, one instance, 48 kHz, %d-sample blocks, noise, median of %d rounds of %.2f s\n",
                 blockSize, rounds, blocksPerRound * instances * blockSize / rate);
    std::printf ("%-20s", "setting");
    for (const auto& part : parts)
        std::printf ("%9s", part.name);
    std::printf ("%17s\n", "measured/plain");
    for (const auto& row : rows)
    {
        std::printf ("%-20s", row.label.c_str());
        for (const double share : row.figures.shares)
            std::printf ("%8.1f%%", 100.0 * share);
        std::printf ("%17.3f\n", row.figures.measuredToPlain);
    }
    // Seven reads a block: one at the start, one after each part of the sub-block, one at the end.
    std::printf ("A clock read costs %.3f%% of a default block (seven reads a measured block)\n\n",
                 100.0 * clockReadNanoseconds() / rows.front().figures.plainBlockNanoseconds);

    std::printf ("%d instances fed in turn against one alone: cost per instance and block, %d/1, median of %d rounds\n",
                 instances, instances, rounds);
    std::printf ("%-20s%9s", "setting", "whole");
    for (const auto& part : parts)
        std::printf ("%9s", part.name);
    std::printf ("\n");
    for (const auto& row : rows)
    {
        std::printf ("%-20s%9.3f", row.label.c_str(), row.figures.manyToOne);
        for (const double ratio : row.figures.partManyToOne)
            std::printf ("%9.3f", ratio);
        std::printf ("\n");
    }

    const std::vector<int> lengths { 32, 64, 512 };
    const double clockRead = clockReadNanoseconds();
    std::printf ("\nShort blocks: cost per sample at each block length over that at %d, default setting, median of %d rounds of %.2f s\n",
                 lengths.back(), rounds, seconds);
    std::printf ("%-20s%9s", "block", "whole");
    for (const auto& part : parts)
        std::printf ("%9s", part.name);
    std::printf ("\n");
    for (const bool wide : laneChoices)
    {
        const bool saved = VectorMath::wide;
        VectorMath::wide = wide;
        const auto figures = measureBlocks (lengths, rounds, seconds, clockRead);
        VectorMath::wide = saved;
        for (size_t i = 0; i + 1 < lengths.size(); ++i)
        {
            std::printf ("%-20s%9.3f", (std::to_string (lengths[i]) + (wide ? ", 8 lanes" : ", 4 lanes")).c_str(), figures[i].whole);
            for (const double ratio : figures[i].parts)
                std::printf ("%9.3f", ratio);
            std::printf ("\n");
        }
    }
    std::printf ("(each part without its clock read: %.1f ns, %.3f%% of a %d-sample default block)\n", clockRead,
                 100.0 * clockRead / (rows.front().figures.plainBlockNanoseconds * lengths.front() / blockSize), lengths.front());
    return 0;
}
