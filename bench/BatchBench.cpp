// The render tool's batch speed with 1, 2 and 4 jobs (plug-in instances at once) and with one
// per core, and the peak memory of each run. It writes a set of WAV files (48 kHz stereo noise
// and tones, a few seconds each) into a temporary folder, runs the built quorl-render on them as
// a user does (`--out-dir`), and reports for each job count the median wall time of the rounds,
// the speed-up over one job, the seconds of audio rendered per second and the most memory the
// process held (max RSS, from wait4). Run it through scripts/bench.sh; never part of the tests.
//
//   quorl_batch_bench [--files N] [--seconds S] [--rounds R]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
    constexpr int rate = 48000;

    void put32 (std::FILE* f, std::uint32_t v) { for (int i = 0; i < 4; ++i) std::fputc ((int) ((v >> (8 * i)) & 0xff), f); }
    void put16 (std::FILE* f, std::uint16_t v) { std::fputc (v & 0xff, f); std::fputc (v >> 8, f); }

    // A 16-bit stereo WAV: a tone over pink-ish noise, different for each file.
    bool writeInput (const std::string& path, int frames, int index)
    {
        std::FILE* f = std::fopen (path.c_str(), "wb");
        if (f == nullptr)
            return false;
        const auto bytes = (std::uint32_t) frames * 4;
        std::fwrite ("RIFF", 1, 4, f);
        put32 (f, 36 + bytes);
        std::fwrite ("WAVEfmt ", 1, 8, f);
        put32 (f, 16);
        put16 (f, 1);
        put16 (f, 2);
        put32 (f, rate);
        put32 (f, rate * 4);
        put16 (f, 4);
        put16 (f, 16);
        std::fwrite ("data", 1, 4, f);
        put32 (f, bytes);

        std::mt19937 random ((unsigned) index + 1);
        std::uniform_real_distribution<double> white (-1.0, 1.0);
        double low = 0.0;
        const double hz = 110.0 * (1 + index % 7);
        for (int i = 0; i < frames; ++i)
        {
            low = 0.97 * low + 0.03 * white (random);
            const double v = 0.2 * std::sin (2.0 * M_PI * hz * i / rate) + 0.6 * low;
            for (int ch = 0; ch < 2; ++ch)
                put16 (f, (std::uint16_t) (std::int16_t) std::lround (std::clamp (v, -1.0, 1.0) * 32767.0));
        }
        return std::fclose (f) == 0;
    }

    struct Run
    {
        double seconds = 0;
        long maxRssKiB = 0;
        int exitCode = -1;
    };

    Run runTool (const std::vector<std::string>& args)
    {
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0); // the tail-cap notes
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);

        Run run;
        pid_t pid = -1;
        const auto start = std::chrono::steady_clock::now();
        if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
        {
            int status = 0;
            struct rusage usage {};
            ::wait4 (pid, &status, 0, &usage);
            run.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            run.maxRssKiB = usage.ru_maxrss;
            run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        }
        posix_spawn_file_actions_destroy (&actions);
        return run;
    }

    int cores()
    {
        cpu_set_t set;
        CPU_ZERO (&set);
        if (::sched_getaffinity (0, sizeof (set), &set) == 0)
            return CPU_COUNT (&set);
        return (int) std::thread::hardware_concurrency();
    }
}

int main (int argc, char** argv)
{
    int files = 16, rounds = 3;
    double seconds = 8.0;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp (argv[i], "--files") == 0)   files = std::max (1, std::atoi (argv[i + 1]));
        if (std::strcmp (argv[i], "--seconds") == 0) seconds = std::max (0.1, std::atof (argv[i + 1]));
        if (std::strcmp (argv[i], "--rounds") == 0)  rounds = std::max (1, std::atoi (argv[i + 1]));
    }

    char folderTemplate[] = "/tmp/quorl-batch-bench-XXXXXX";
    if (::mkdtemp (folderTemplate) == nullptr)
        return 1;
    const std::string folder = folderTemplate, out = folder + "/out";
    ::mkdir (out.c_str(), 0755);

    std::vector<std::string> inputs;
    for (int i = 0; i < files; ++i)
    {
        inputs.push_back (folder + "/take" + std::to_string (i) + ".wav");
        if (! writeInput (inputs.back(), (int) (seconds * rate), i))
            return 1;
    }

    const int machineCores = cores();
    std::printf ("quorl-render batch: %d files of %.1f s (48 kHz stereo), --tail-max 2, %d cores here, median of %d rounds\n",
                 files, seconds, machineCores, rounds);
    std::printf ("%6s %10s %9s %14s %12s\n", "jobs", "wall s", "speed-up", "input s / s", "max RSS MiB");

    std::vector<int> jobCounts { 1, 2, 4 };
    if (machineCores > 4)
        jobCounts.push_back (machineCores);

    double oneJob = 0;
    int status = 0;
    for (const int jobs : jobCounts)
    {
        std::vector<Run> runs;
        for (int r = 0; r < rounds; ++r)
        {
            std::vector<std::string> args { QUORL_RENDER_TOOL, "--quiet", "--tail-max", "2", "--jobs", std::to_string (jobs),
                                            "--out-dir", out };
            args.insert (args.end(), inputs.begin(), inputs.end());
            runs.push_back (runTool (args));
            if (runs.back().exitCode != 0)
            {
                std::printf ("quorl-render failed (exit %d) with --jobs %d\n", runs.back().exitCode, jobs);
                status = 1;
            }
        }
        std::sort (runs.begin(), runs.end(), [] (const Run& a, const Run& b) { return a.seconds < b.seconds; });
        const auto& median = runs[runs.size() / 2];
        long peak = 0;
        for (const auto& r : runs)
            peak = std::max (peak, r.maxRssKiB);
        if (jobs == 1)
            oneJob = median.seconds;
        std::printf ("%6d %10.3f %9.2f %14.1f %12.1f\n", jobs, median.seconds, oneJob / median.seconds,
                     files * seconds / median.seconds, peak / 1024.0);
    }

    for (const auto& input : inputs)
        ::unlink (input.c_str());
    for (int i = 0; i < files; ++i)
        ::unlink ((out + "/take" + std::to_string (i) + "-quorl.wav").c_str());
    ::rmdir (out.c_str());
    ::rmdir (folder.c_str());
    return status;
}
