// Cost of the sound engine and of the whole processor block, as a real-time factor: seconds of
// stereo audio processed per CPU second on one core ("x_realtime"), in 512-sample blocks (and, for
// the default setting, in blocks of 32 to 2048 samples: the cost per sample should not depend on
// the block size).
// Also the memory one engine instance holds in its buffers at 48 and 96 kHz.

#include <benchmark/benchmark.h>

#include "EngineSettings.h"
#include "engine/CloudEngine.h"
#include "engine/VectorMath.h"
#include "processor/QuorlAudioProcessor.h"

#include <vector>

namespace
{
    using namespace EngineSettings;

    // The processor and memory benchmarks use this size throughout; engineBench takes it as a
    // default that a registration can override.
    constexpr int blockSize = 512;

    // The index is not checked, so it must stay within 0 to 6. processorBench loops over exactly
    // these seven, so a change to the table needs the same change to that loop's bound.
    const char* idFor (int index)
    {
        static const char* ids[] = { "qu_quorl", "qu_pitch", "qu_blur", "qu_shimmer", "qu_wash", "qu_decay", "qu_drift" };
        return ids[index];
    }

    // Call this after the timed loop, when the iteration count is final. kIsRate makes the library
    // divide the audio seconds by the measured CPU time: 1000 iterations of 512 samples at 48 kHz
    // are 10.67 s of audio, which over 0.1 s of CPU gives about 107.
    void reportRealtime (benchmark::State& state, double sampleRate, int samplesPerIteration = blockSize)
    {
        const double audioSeconds = (double) state.iterations() * samplesPerIteration / sampleRate;
        state.counters["x_realtime"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    }

    // Warm-up, the switch to the measured setting and any run into silence all happen before the
    // timed loop, so only steady blocks count. The library may call this several times with
    // growing iteration counts, and each call starts from a fresh engine with the same seed and
    // noise.
    void engineBench (benchmark::State& state, Setting setting, double sampleRate, int samplesPerBlock = blockSize)
    {
        juce::ScopedNoDenormals noDenormals;   // as the processor runs the engine
        CloudEngine engine;
        engine.prepare (sampleRate, samplesPerBlock);
        engine.setSeed (1);   // the same grains on every run, so that runs compare
        engine.setControls (warmUpParamsFor (setting));

        const int total = (int) sampleRate;   // one second of input, cycled
        const auto inL = noise (total, 1), inR = noise (total, 2);
        std::vector<float> l ((size_t) samplesPerBlock), r ((size_t) samplesPerBlock);
        int pos = 0;
        bool silent = false;
        auto block = [&]
        {
            // A remainder shorter than a block is skipped, so no copy reads past the end. At 48
            // kHz with 512 samples, 93 blocks reach 47616; another would end at 48128, so reading
            // restarts at 0. A block must not be longer than one second.
            if (pos + samplesPerBlock > total)
                pos = 0;
            // Refilled before every call because process is handed these very buffers. The copies
            // are part of the measured time.
            std::copy (inL.begin() + pos, inL.begin() + pos + samplesPerBlock, l.begin());
            std::copy (inR.begin() + pos, inR.begin() + pos + samplesPerBlock, r.begin());
            if (silent)
            {
                std::fill (l.begin(), l.end(), 0.0f);
                std::fill (r.begin(), r.end(), 0.0f);
            }
            pos += samplesPerBlock;
            engine.process (l.data(), r.data(), samplesPerBlock);
        };

        // Three seconds first, so the grain pool is full and the tails are running.
        for (int i = 0; i < (int) (3.0 * sampleRate) / samplesPerBlock; ++i)
            block();
        // Only the frozen setting changes here, from freeze off to on; the others receive the same
        // values again.
        engine.setControls (paramsFor (setting));

        // Silence for longer than the tail: the engine falls asleep.
        if (setting == silentAfterTail)
        {
            // The block lambda captures this flag by reference, so every later block, the timed
            // ones included, is silent.
            silent = true;
            const auto& p = engine.getControls();
            const double tail = CloudEngine::tailSeconds (p.blur, p.wash, p.decay) + 1.0;
            // The division drops a partial block, which the extra second more than covers: 7 s at
            // 48 kHz in blocks of 512 is 656.25, run as 656.
            for (int i = 0; i < (int) (tail * sampleRate) / samplesPerBlock; ++i)
                block();
        }

        for (auto _ : state)
        {
            block();
            benchmark::DoNotOptimize (l.data());
        }
        reportRealtime (state, sampleRate, samplesPerBlock);
    }

    // The same on a processor without AVX2: every vector path four lanes wide.
    void engineBenchFourLanes (benchmark::State& state, Setting setting, double sampleRate)
    {
        // The flag is shared by the whole process, so it is put back afterwards; otherwise the
        // benchmarks that run later would be four lanes wide too. It is cleared before engineBench
        // builds its engine, so preparation and warm-up also run with it off.
        const bool saved = VectorMath::wide;
        VectorMath::wide = false;
        engineBench (state, setting, sampleRate);
        VectorMath::wide = saved;
    }

    void processorBench (benchmark::State& state, Setting setting)
    {
        const double sampleRate = 48000.0;
        QuorlAudioProcessor processor;
        processor.prepareToPlay (sampleRate, blockSize);
        auto set = [&] (const char* id, float value)
        {
            // Callers pass values in the parameter's own range, while setValueNotifyingHost
            // expects 0 to 1, hence the conversion.
            auto* param = processor.parameters.getParameter (id);
            param->setValueNotifyingHost (param->convertTo0to1 (value));
        };
        // Frozen takes this path as well: it warms up at the heaviest values, and freeze follows
        // once the warm-up blocks have run.
        if (setting != defaults)
            for (int i = 0; i < 7; ++i)
                set (idFor (i), 1.0f);

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const auto inL = noise (48000, 1), inR = noise (48000, 2);
        int pos = 0;
        auto block = [&]
        {
            if (pos + blockSize > 48000)
                pos = 0;
            buffer.copyFrom (0, 0, inL.data() + pos, blockSize);
            buffer.copyFrom (1, 0, inR.data() + pos, blockSize);
            pos += blockSize;
            processor.processBlock (buffer, midi);
        };
        for (int i = 0; i < 3 * 48000 / blockSize; ++i)
            block();
        if (setting == frozen)
            set ("qu_freeze", 1.0f);

        for (auto _ : state)
        {
            block();
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }
        reportRealtime (state, sampleRate);
    }

    void engineMemory (benchmark::State& state, double sampleRate)
    {
        // Kept outside the loop because the engine is destroyed at the end of each iteration,
        // before the counters are filled in.
        std::size_t bytes = 0;
        for (auto _ : state)
        {
            CloudEngine engine;
            engine.prepare (sampleRate, blockSize);
            bytes = engine.bufferBytes() + sizeof (CloudEngine);
        }
        // Divided by 1024 twice, so 1048576 bytes show as 1.
        state.counters["MB"] = (double) bytes / (1024.0 * 1024.0);
        state.counters["bytes"] = (double) bytes;
    }
}

BENCHMARK_CAPTURE (engineBench, default_48k, defaults, 48000.0)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (engineBench, heaviest_48k, heaviest, 48000.0)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (engineBench, freeze_48k, frozen, 48000.0)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (engineBench, silence_after_tail_48k, silentAfterTail, 48000.0)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (engineBench, default_44k1, defaults, 44100.0)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (engineBench, default_96k, defaults, 96000.0)->Unit (benchmark::kMicrosecond);
// Time per iteration grows with the block size, so compare these rows by x_realtime, which takes
// the block length into account.
BENCHMARK_CAPTURE (engineBench, default_48k_blocks_of_32, defaults, 48000.0, 32)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (engineBench, default_48k_blocks_of_64, defaults, 48000.0, 64)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (engineBench, default_48k_blocks_of_2048, defaults, 48000.0, 2048)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (engineBenchFourLanes, default_48k, defaults, 48000.0)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (engineBenchFourLanes, heaviest_48k, heaviest, 48000.0)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (processorBench, default_48k, defaults)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (processorBench, heaviest_48k, heaviest)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (processorBench, freeze_48k, frozen)->Unit (benchmark::kMicrosecond);
// One iteration is enough, as the result is a size and not a time.
BENCHMARK_CAPTURE (engineMemory, at_48k, 48000.0)->Iterations (1);
BENCHMARK_CAPTURE (engineMemory, at_96k, 96000.0)->Iterations (1);

BENCHMARK_MAIN();
