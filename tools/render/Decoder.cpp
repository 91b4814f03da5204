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
}

Decoder::Decoder (int watchdogMilliseconds) : watchdog (watchdogMilliseconds) {}

juce::String Decoder::decoderName() const
{
    return kind.isEmpty() ? juce::String ("the decoder") : "the " + kind + " decoder";
}

Decoder::~Decoder()
{
    stop();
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

    int ends[2];
    if (::pipe2 (ends, O_CLOEXEC) != 0)
    {
        error = "cannot start the decoder for " + path + ": " + juce::String (std::strerror (errno));
        return Status::failed;
    }

    // Everything the child needs is made before fork(): after it, only async-signal-safe calls.
    const std::string sizeText = std::to_string (size), parentText = std::to_string (::getpid());
    std::vector<std::string> argStrings { "quorl-render (decoder)", DecoderProtocol::childMode, sizeText, parentText };
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp (*e, "ASAN_OPTIONS=", 13) != 0 && std::strncmp (*e, "UBSAN_OPTIONS=", 14) != 0)
            envStrings.emplace_back (*e);
    envStrings.push_back (withOption ("ASAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:abort_on_error=1"));
    envStrings.push_back (withOption ("UBSAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:abort_on_error=1"));
    std::vector<char*> argv, envp;
    for (auto& s : argStrings) argv.push_back (s.data());
    argv.push_back (nullptr);
    for (auto& s : envStrings) envp.push_back (s.data());
    envp.push_back (nullptr);
    const char* program = executable();

    pid = ::fork();
    if (pid == 0)
    {
        // The checked descriptor becomes standard input and the pipe standard output; nothing
        // else of the parent's (its output file above all) stays open in the child.
        if (::dup2 (descriptor, DecoderProtocol::inputDescriptor) < 0 || ::dup2 (ends[1], DecoderProtocol::outputDescriptor) < 0)
            ::_exit (127);
        ::close_range (3, ~0u, 0);
        ::execve (program, argv.data(), envp.data());
        ::_exit (127);
    }
    ::close (ends[1]);
    pipe = ends[0];
    if (pid < 0)
    {
        error = "cannot start the decoder for " + path + ": " + juce::String (std::strerror (errno));
        stop();
        return Status::failed;
    }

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
    if (reaped > 0 && WIFSIGNALED (status))
        error = who + (isCrash (WTERMSIG (status)) ? " crashed (" : " was ended by a signal (") + FileSafety::signalName (WTERMSIG (status)) + ") on " + path;
    else if (reaped > 0 && WIFEXITED (status) && WEXITSTATUS (status) != 0)
        error = who + " ended with exit code " + juce::String (WEXITSTATUS (status)) + " on " + path;
    else if (error.isEmpty())
        error = who + " stopped without finishing " + path;
    return Status::failed;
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
            error = decoderName() + " made no progress for " + juce::String (watchdog / 1000.0, watchdog % 1000 == 0 ? 0 : 1)
                    + " s on " + path;
            return Status::failed;
        }

        struct pollfd p { pipe, POLLIN, 0 };
        const auto waitStarted = now();
        const int ready = ::poll (&p, 1, pollMilliseconds);
        waitedInVain += juce::jlimit ((juce::int64) 0, (juce::int64) pollMilliseconds, now() - waitStarted);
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

    const auto invalid = [&] (const juce::String& what) {
        error = decoderName() + " sent " + what + " for " + path;
        stop();
        return Status::failed;
    };

    const bool text = head.type == Type::refusal || head.type == Type::warning || head.type == Type::failure;
    if ((text && head.size > DecoderProtocol::maxTextBytes) || head.size > DecoderProtocol::maxPayloadBytes)
        return invalid ("an oversized message");

    payload.resize (head.size); // within the capacity of earlier messages: no allocation per block
    if (auto status = readBytes (payload.data(), payload.size(), error); status != Status::ok)
        return status;

    switch (head.type)
    {
        case Type::format:
        {
            DecoderProtocol::Format format {};
            if (rate != 0 || payload.size() < sizeof (format) || payload.size() > sizeof (format) + 64)
                return invalid ("an invalid description");
            std::memcpy (&format, payload.data(), sizeof (format));
            format.kind[sizeof (format.kind) - 1] = 0;
            const juce::String name (format.kind);
            if (! (format.sampleRate >= AudioHeader::minimumRate && format.sampleRate <= AudioHeader::maximumRate)
                || format.channels < 1 || format.channels > 2 || format.fileChannels < format.channels
                || format.fileChannels > AudioHeader::maximumChannels
                || ! juce::StringArray { "WAV", "AIFF", "FLAC", "Ogg Vorbis" }.contains (name))
                return invalid ("an invalid description");
            rate = format.sampleRate;
            channels = format.channels;
            sourceChannels = format.fileChannels;
            estimate = juce::jlimit ((juce::int64) 0, fileSize * AudioHeader::maximumFramesPerByte, (juce::int64) format.estimatedFrames);
            kind = name;
            describedAs = printable (std::vector<char> (payload.begin() + (long) sizeof (format), payload.end()));
            waitedInVain = 0;
            return Status::ok;
        }
        case Type::refusal:
            if (rate != 0)
                return invalid ("a refusal after its description");
            error = printable (payload);
            stop();
            return Status::refused;
        case Type::warning:
            // A handful at most: a decoder cannot flood the terminal.
            if (++warnings <= maxWarnings)
                std::cerr << "quorl-render: warning: " << path << ": " << printable (payload) << std::endl;
            return Status::ok;
        case Type::failure:
            error = "cannot render " + path + ": " + printable (payload);
            stop();
            return Status::failed;
        case Type::audio:
        {
            if (rate == 0 || payload.empty() || payload.size() % (sizeof (float) * (size_t) channels) != 0)
                return invalid ("audio that is not whole frames");
            const auto frames = (juce::int64) (payload.size() / (sizeof (float) * (size_t) channels));
            if (delivered + frames > fileSize * AudioHeader::maximumFramesPerByte)
                return invalid ("more audio than a file of " + juce::String (fileSize) + " bytes can hold");
            // What is left over is moved to the front first, so the buffer never grows past a message.
            pending.erase (pending.begin(), pending.begin() + (long) pendingAt);
            pendingAt = 0;
            const auto at = pending.size();
            pending.resize (at + payload.size() / sizeof (float));
            std::memcpy (pending.data() + at, payload.data(), payload.size());
            for (auto i = at; i < pending.size(); ++i)
                if (! std::isfinite (pending[i]))
                    pending[i] = 0.0f;
            delivered += frames;
            waitedInVain = 0;
            return Status::ok;
        }
        case Type::end:
        {
            if (rate == 0 || ! payload.empty())
                return invalid ("an invalid end");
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
            return Status::ok;
        }
    }
    return invalid ("a message of unknown type");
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
