#include "tools/render/Decoder.h"

#include "tools/render/AudioHeader.h"
#include "tools/render/DecoderProtocol.h"
#include "tools/render/FileSafety.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <string>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
    using DecoderProtocol::Type;

    bool isCrash (int signalNumber)
    {
        return signalNumber == SIGSEGV || signalNumber == SIGFPE || signalNumber == SIGBUS || signalNumber == SIGILL
               || signalNumber == SIGABRT || signalNumber == SIGTRAP || signalNumber == SIGSYS;
    }

    // Text from the child, shown to the user: printable ASCII only.
    juce::String printable (const std::vector<char>& bytes)
    {
        std::string text;
        for (char c : bytes)
            text += (c >= 0x20 && c < 0x7f) ? c : '?';
        return juce::String (text);
    }

    // The sanitizer runtimes of an instrumented build turn a fatal signal into a report and an
    // exit code of their own: the child leaves those signals to the kernel, and ends a report
    // with abort(), so that its parent sees a crash as a crash in every build.
    std::string withOption (const char* name, const char* options)
    {
        const char* current = std::getenv (name);
        std::string value = name;
        value += "=";
        if (current != nullptr && *current != 0)
            value += std::string (current) + ":";
        return value + options;
    }

    juce::int64 now() { return (juce::int64) juce::Time::getMillisecondCounterHiRes(); }

    // How long one wait for the child lasts: the tool checks for an interruption this often.
    constexpr int pollMilliseconds = 100;

    juce::String seconds (juce::int64 milliseconds)
    {
        return juce::String ((double) milliseconds / 1000.0, milliseconds % 1000 == 0 ? 0 : 1) + " s";
    }

    // A descriptor moved above the ones the child is given, so that setting those up never
    // overwrites it; -1 stays -1.
    int aboveChildDescriptors (int fd)
    {
        if (fd < 0 || fd > DecoderProtocol::stateDescriptor)
            return fd;
        const int moved = ::fcntl (fd, F_DUPFD_CLOEXEC, DecoderProtocol::stateDescriptor + 1);
        ::close (fd);
        return moved;
    }

    // The executable the child is started from: this one, opened as the process starts (the
    // name it was started by is relative to the folder it was started in). Through /proc where
    // there is one, else by the name the kernel was given to start it (a chroot or a minimal
    // container has no /proc); -1 when neither can be opened.
    const int executableFile = [] {
        int fd = ::open ("/proc/self/exe", O_PATH | O_CLOEXEC);
        if (fd < 0)
            if (const auto* name = reinterpret_cast<const char*> (::getauxval (AT_EXECFN)); name != nullptr)
                fd = ::open (name, O_PATH | O_CLOEXEC);
        return aboveChildDescriptors (fd);
    }();

    // Leaves the child only the descriptors it is given (0, 1 and 3) once it runs the new
    // program; the executable's own stays open until then. Async-signal-safe.
    void closeOthersOnExec()
    {
        if (::close_range (DecoderProtocol::stateDescriptor + 1, ~0u, CLOSE_RANGE_CLOEXEC) == 0)
            return;
        struct rlimit files {};
        const int last = ::getrlimit (RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536 ? (int) files.rlim_cur : 65536;
        for (int fd = DecoderProtocol::stateDescriptor + 1; fd < last; ++fd)
            ::fcntl (fd, F_SETFD, FD_CLOEXEC);
    }
}

Decoder::Decoder (int watchdogMilliseconds) : watchdog (watchdogMilliseconds) {}

juce::String Decoder::decoderName() const
{
    return kind.isEmpty() ? juce::String ("the decoder") : "the " + kind + " decoder";
}

Decoder::~Decoder()
{
    stop();
    if (state != nullptr)
        ::munmap (state, sizeof (DecoderProtocol::State));
    if (stateFile >= 0)
        ::close (stateFile);
}

void Decoder::stop()
{
    if (pid > 0)
    {
        ::kill (pid, SIGKILL);
        while (::waitpid (pid, nullptr, 0) < 0 && errno == EINTR) {}
        pid = -1;
    }
    if (pipe >= 0)
        ::close (pipe);
    pipe = -1;
}

Decoder::Status Decoder::start (int descriptor, juce::int64 size, const juce::String& filePath, juce::String& error)
{
    path = filePath;
    fileSize = size;
    const auto cannotStart = [&] (const juce::String& reason) {
        error = "cannot start the decoder for " + path + ": " + reason;
        stop();
        return Status::failed;
    };
    const auto systemReason = [] (int errorNumber) {
        juce::String reason (std::strerror (errorNumber));
        if (errorNumber == EAGAIN)
            reason << " (the processes this user may run, ulimit -u, are all in use)";
        return reason;
    };

    if (executableFile < 0)
        return cannotStart ("the tool cannot open its own executable (neither /proc/self/exe nor the name it was started by)");

    stateFile = aboveChildDescriptors (::memfd_create ("quorl-decoder-state", MFD_CLOEXEC));
    if (stateFile < 0 || ::ftruncate (stateFile, sizeof (DecoderProtocol::State)) != 0)
        return cannotStart (systemReason (errno));
    void* shared = ::mmap (nullptr, sizeof (DecoderProtocol::State), PROT_READ | PROT_WRITE, MAP_SHARED, stateFile, 0);
    if (shared == MAP_FAILED)
        return cannotStart (systemReason (errno));
    state = new (shared) DecoderProtocol::State();

    int ends[2];
    if (::pipe2 (ends, O_CLOEXEC) != 0)
        return cannotStart (systemReason (errno));
    ends[1] = aboveChildDescriptors (ends[1]);

    // Everything the child needs is made before fork(): after it, only async-signal-safe calls.
    const std::string sizeText = std::to_string (size), parentText = std::to_string (::getpid());
    std::vector<std::string> argStrings { "quorl-render (decoder)", DecoderProtocol::childMode, sizeText, parentText };
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp (*e, "ASAN_OPTIONS=", 13) != 0 && std::strncmp (*e, "UBSAN_OPTIONS=", 14) != 0)
            envStrings.emplace_back (*e);
    // An instrumented child sets no address-space limit (the sanitizer's shadow memory alone
    // takes terabytes of it): its runtime bounds the memory instead, at four times the limit for
    // the instrumentation's own (quarantined blocks and guard zones), and ends a child past it.
    const auto rssLimit = ":hard_rss_limit_mb=" + std::to_string (4 * DecoderProtocol::memoryLimitMegabytes);
    envStrings.push_back (withOption ("ASAN_OPTIONS", ("handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:abort_on_error=1" + rssLimit).c_str()));
    envStrings.push_back (withOption ("UBSAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:abort_on_error=1"));
    std::vector<char*> argv, envp;
    for (auto& s : argStrings) argv.push_back (s.data());
    argv.push_back (nullptr);
    for (auto& s : envStrings) envp.push_back (s.data());
    envp.push_back (nullptr);
    auto* const childState = state;

    // Where the processes this user may run are all in use, one that ends soon (another job's
    // decoder) makes room: a failed start is tried again for a while.
    const auto giveUp = now() + 2000;
    while ((pid = ::fork()) < 0 && errno == EAGAIN && now() < giveUp && FileSafety::interruption() == 0)
        ::usleep (10000);
    if (pid == 0)
    {
        // The checked descriptor becomes standard input, the pipe standard output and the
        // shared state descriptor 3; nothing else of the parent's (its output file above all)
        // stays open in the child. Started from the executable's descriptor, so that no path
        // (nor /proc) is needed; why it could not be started is left in the shared state.
        // fexecve() takes the descriptor itself where the kernel can (execveat), and goes by its
        // /proc/self/fd name where only execve is there (qemu's user-mode emulation of aarch64).
        if (::dup2 (descriptor, DecoderProtocol::inputDescriptor) < 0 || ::dup2 (ends[1], DecoderProtocol::outputDescriptor) < 0
            || ::dup2 (stateFile, DecoderProtocol::stateDescriptor) < 0)
            ::_exit (127);
        closeOthersOnExec();
        ::fexecve (executableFile, argv.data(), envp.data());
        childState->startFailure.store (errno);
        ::_exit (127);
    }
    const int forkError = errno;
    ::close (ends[1]);
    pipe = ends[0];
    if (pid < 0)
        return cannotStart (systemReason (forkError));
    haveChildClock = ::clock_getcpuclockid (pid, &childClock) == 0;

    waitedInVain = 0;
    while (rate == 0)
    {
        const auto status = receive (error);
        if (status != Status::ok)
            return status;
        if (ended)
        {
            error = "the decoder ended before it described " + path;
            stop();
            return Status::failed;
        }
    }
    return Status::ok;
}

juce::String Decoder::outOfMemory() const
{
    if (state == nullptr || state->allocationFailed.load() == 0)
        return {};
    return decoderName() + " needs more than " + juce::String (DecoderProtocol::memoryLimitMegabytes) + " MB to decode " + path
           + " (the most memory the tool gives one file's decoder)";
}

Decoder::Status Decoder::childFailed (juce::String& error)
{
    // The pipe closed or the data made no sense: see how the child ended.
    int status = 0;
    pid_t reaped = 0;
    const auto until = now() + 2000;
    while ((reaped = ::waitpid (pid, &status, WNOHANG)) == 0 && now() < until && FileSafety::interruption() == 0)
        ::usleep (2000);
    if (FileSafety::interruption() != 0)
    {
        stop();
        return Status::interrupted;
    }
    if (reaped == pid)
        pid = -1;
    stop();

    const auto who = decoderName();
    if (const auto memory = outOfMemory(); memory.isNotEmpty())
        error = memory;
    else if (reaped > 0 && WIFEXITED (status) && WEXITSTATUS (status) == 127 && state->startFailure.load() != 0)
        error = "cannot start the decoder for " + path + ": the tool cannot run its own executable again ("
                + juce::String (std::strerror (state->startFailure.load())) + ")";
    else if (reaped > 0 && WIFSIGNALED (status))
        error = who + (isCrash (WTERMSIG (status)) ? " crashed (" : " was ended by a signal (") + FileSafety::signalName (WTERMSIG (status)) + ") on " + path;
    else if (reaped > 0 && WIFEXITED (status) && WEXITSTATUS (status) != 0)
        error = who + " ended with exit code " + juce::String (WEXITSTATUS (status)) + " on " + path;
    else if (error.isEmpty())
        error = who + " stopped without finishing " + path;
    return Status::failed;
}

void Decoder::account (juce::int64 waited)
{
    // Progress without audio yet: the child has read further into its file than ever before
    // (it checks the links of an Ogg chain, or skips damaged data).
    if (const auto furthest = state->furthestRead.load(); furthest > furthestReadSeen)
    {
        furthestReadSeen = furthest;
        waitedInVain = 0;
    }

    // Waiting for the file: a read has been going on since the last look, and the child has
    // used next to no processor time meanwhile (a child that spins in its reads is spinning).
    const auto readsEnded = state->readsEnded.load();
    const bool reading = state->readsStarted.load() != readsEnded;
    if (readsEnded != readsEndedSeen)
    {
        readsEndedSeen = readsEnded;
        waitedForFile = 0;
    }
    juce::int64 cpu = -1;
    struct timespec t {};
    if (haveChildClock && ::clock_gettime (childClock, &t) == 0)
        cpu = (juce::int64) t.tv_sec * 1000000000 + t.tv_nsec;
    const bool busy = cpu >= 0 && childCpuNanoseconds >= 0 && cpu - childCpuNanoseconds > waited * 1000000 / 4;
    childCpuNanoseconds = cpu;

    if (reading && ! busy)
        waitedForFile += waited;
    else
        waitedInVain += waited;
}

Decoder::Status Decoder::readBytes (void* destination, size_t count, juce::String& error)
{
    auto* out = static_cast<char*> (destination);
    while (count > 0)
    {
        if (FileSafety::interruption() != 0)
        {
            stop();
            return Status::interrupted;
        }
        if (waitedInVain > watchdog)
        {
            stop();
            error = decoderName() + " made no progress for " + seconds (watchdog) + " on " + path;
            return Status::failed;
        }
        if (waitedForFile > (juce::int64) watchdog * fileWaitFactor)
        {
            stop();
            error = decoderName() + " waited " + seconds ((juce::int64) watchdog * fileWaitFactor) + " for a read of " + path
                    + " that did not return (the disk or network share that holds it stopped answering)";
            return Status::failed;
        }
        if (waitedForFile > watchdog && ! saidWaiting)
        {
            saidWaiting = true;
            std::cerr << "quorl-render: waiting for " << path << ": a read of it has not returned for " << seconds (watchdog)
                      << " (a network share, or a disk spinning up?); the tool waits up to "
                      << seconds ((juce::int64) watchdog * fileWaitFactor) << std::endl;
        }

        struct pollfd p { pipe, POLLIN, 0 };
        const auto waitStarted = now();
        const int ready = ::poll (&p, 1, pollMilliseconds);
        account (juce::jlimit ((juce::int64) 0, (juce::int64) pollMilliseconds, now() - waitStarted));
        if (ready < 0 && errno != EINTR)
            return childFailed (error);
        if (ready <= 0)
            continue;

        const auto got = ::read (pipe, out, count);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return childFailed (error);
        out += got;
        count -= (size_t) got;
    }
    return Status::ok;
}

Decoder::Status Decoder::receive (juce::String& error)
{
    DecoderProtocol::Head head {};
    if (auto status = readBytes (&head, sizeof (head), error); status != Status::ok)
        return status;

    const bool text = head.type == Type::refusal || head.type == Type::warning || head.type == Type::failure;
    if ((text && head.size > DecoderProtocol::maxTextBytes) || head.size > DecoderProtocol::maxPayloadBytes)
        return invalidMessage ("an oversized message", error);

    payload.resize (head.size); // within the capacity of earlier messages: no allocation per block
    if (auto status = readBytes (payload.data(), payload.size(), error); status != Status::ok)
        return status;

    switch (head.type)
    {
        case Type::format:
            return takeFormat (error);
        case Type::refusal:
            if (rate != 0)
                return invalidMessage ("a refusal after its description", error);
            error = printable (payload);
            stop();
            return Status::refused;
        case Type::warning:
            // A handful at most: a decoder cannot flood the terminal.
            if (++warnings <= maxWarnings)
                std::cerr << "quorl-render: warning: " << path << ": " << printable (payload) << std::endl;
            return Status::ok;
        case Type::failure:
            error = outOfMemory().isNotEmpty() ? outOfMemory() : "cannot render " + path + ": " + printable (payload);
            stop();
            return Status::failed;
        case Type::audio:
            return takeAudio (error);
        case Type::end:
            return takeEnd (error);
    }
    return invalidMessage ("a message of unknown type", error);
}

Decoder::Status Decoder::invalidMessage (const juce::String& what, juce::String& error)
{
    error = decoderName() + " sent " + what + " for " + path;
    stop();
    return Status::failed;
}

Decoder::Status Decoder::takeFormat (juce::String& error)
{
    DecoderProtocol::Format format {};
    if (rate != 0 || payload.size() < sizeof (format) || payload.size() > sizeof (format) + 64)
        return invalidMessage ("an invalid description", error);
    std::memcpy (&format, payload.data(), sizeof (format));
    format.kind[sizeof (format.kind) - 1] = 0;
    const juce::String name (format.kind);
    if (! (format.sampleRate >= AudioHeader::minimumRate && format.sampleRate <= AudioHeader::maximumRate)
        || format.channels < 1 || format.channels > 2 || format.fileChannels < format.channels
        || format.fileChannels > AudioHeader::maximumChannels
        || ! juce::StringArray { "WAV", "AIFF", "FLAC", "Ogg Vorbis" }.contains (name))
        return invalidMessage ("an invalid description", error);
    rate = format.sampleRate;
    channels = format.channels;
    sourceChannels = format.fileChannels;
    estimate = juce::jlimit ((juce::int64) 0, fileSize * AudioHeader::maximumFramesPerByte, (juce::int64) format.estimatedFrames);
    kind = name;
    describedAs = printable (std::vector<char> (payload.begin() + (long) sizeof (format), payload.end()));
    waitedInVain = 0;
    return Status::ok;
}

Decoder::Status Decoder::takeAudio (juce::String& error)
{
    if (rate == 0 || payload.empty() || payload.size() % (sizeof (float) * (size_t) channels) != 0)
        return invalidMessage ("audio that is not whole frames", error);
    const auto frames = (juce::int64) (payload.size() / (sizeof (float) * (size_t) channels));
    if (delivered + frames > fileSize * AudioHeader::maximumFramesPerByte)
        return invalidMessage ("more audio than a file of " + juce::String (fileSize) + " bytes can hold", error);
    // What is left over is moved to the front first, so the buffer never grows past a message.
    pending.erase (pending.begin(), pending.begin() + (long) pendingAt);
    pendingAt = 0;
    const auto at = pending.size();
    pending.resize (at + payload.size() / sizeof (float));
    std::memcpy (pending.data() + at, payload.data(), payload.size());
    for (auto i = at; i < pending.size(); ++i)
    {
        const float magnitude = std::abs (pending[i]);
        if (! std::isfinite (magnitude))
        {
            pending[i] = 0.0f;
            ++nonFinite;
            continue;
        }
        peak = juce::jmax (peak, magnitude);
        farBeyond += magnitude > farBeyondFullScale ? 1 : 0;
    }
    delivered += frames;
    waitedInVain = 0;
    waitedForFile = 0;
    return Status::ok;
}

Decoder::Status Decoder::takeEnd (juce::String& error)
{
    if (rate == 0 || ! payload.empty())
        return invalidMessage ("an invalid end", error);
    // The child exits right after its last message; how it exits still counts.
    int status = 0;
    pid_t reaped = 0;
    const auto until = now() + watchdog;
    while ((reaped = ::waitpid (pid, &status, WNOHANG)) == 0 && now() < until && FileSafety::interruption() == 0)
        ::usleep (1000);
    if (FileSafety::interruption() != 0)
    {
        stop();
        return Status::interrupted;
    }
    if (reaped != pid || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
    {
        if (reaped == pid)
        {
            pid = -1;
            error = WIFSIGNALED (status) ? decoderName() + " crashed (" + FileSafety::signalName (WTERMSIG (status)) + ") after the end of " + path
                                         : decoderName() + " ended with exit code " + juce::String (WEXITSTATUS (status)) + " on " + path;
        }
        else
            error = decoderName() + " did not end after the end of " + path;
        stop();
        return Status::failed;
    }
    pid = -1;
    stop();
    ended = true;
    reportSamples();
    return Status::ok;
}

void Decoder::reportSamples() const
{
    if (nonFinite > 0)
        std::cerr << "quorl-render: warning: " << path << ": " << nonFinite << " of its samples "
                  << (nonFinite == 1 ? "is" : "are") << " not a number or infinite; rendered as silence" << std::endl;
    if (farBeyond > 0)
        std::cerr << "quorl-render: warning: " << path << ": " << farBeyond << " of its samples "
                  << (farBeyond == 1 ? "lies" : "lie") << " far beyond full scale (peak +" << juce::String (juce::Decibels::gainToDecibels (peak), 1)
                  << " dBFS; damaged or unscaled float data?): rendered as they are, they can hold the output near full scale for seconds"
                  << std::endl;
}

Decoder::Status Decoder::read (juce::AudioBuffer<float>& buffer, int numSamples, int& frames, juce::String& error)
{
    frames = 0;
    buffer.clear();
    while (frames < numSamples)
    {
        const auto available = (int) ((pending.size() - pendingAt) / (size_t) channels);
        if (available > 0)
        {
            const int n = juce::jmin (available, numSamples - frames);
            for (int ch = 0; ch < juce::jmin (channels, buffer.getNumChannels()); ++ch)
            {
                auto* dest = buffer.getWritePointer (ch, frames);
                for (int i = 0; i < n; ++i)
                    dest[i] = pending[pendingAt + (size_t) (i * channels + ch)];
            }
            pendingAt += (size_t) (n * channels);
            frames += n;
            continue;
        }
        if (ended)
            break;
        if (auto status = receive (error); status != Status::ok)
            return status;
    }
    return Status::ok;
}
