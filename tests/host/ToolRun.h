#pragma once

#include <juce_core/juce_core.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace TestSupport
{
    // One run of a program as a process, its standard output and error captured in a log file
    // or a pipe that the test reads (and may close), and its standard input /dev/null.
    class ChildProcess
    {
    public:
        struct Setup
        {
            std::vector<std::string> argv;     // argv[0] is found on PATH unless it holds a '/'
            juce::File log;                    // where the output goes, unless pipeOutput
            bool pipeOutput = false;
            juce::File folder;                 // the working folder; none: the test's own
            juce::StringArray environment;     // extra "NAME=VALUE" entries; a bare "NAME" removes one
            bool defaultSignals = false;       // every signal at its default and none blocked, as from a shell
        };

        explicit ChildProcess (Setup s)
            : log (s.log), usesPipe (s.pipeOutput)
        {
            std::vector<char*> argv, envp;
            for (auto& a : s.argv)
                argv.push_back (a.data());
            argv.push_back (nullptr);

            std::vector<std::string> envStrings;
            for (char** e = environ; *e != nullptr; ++e)
            {
                const juce::String entry (*e);
                const auto name = entry.upToFirstOccurrenceOf ("=", false, false);
                bool replaced = false;
                for (auto& change : s.environment)
                    replaced = replaced || change.upToFirstOccurrenceOf ("=", false, false) == name;
                if (! replaced)
                    envStrings.push_back (*e);
            }
            for (auto& change : s.environment)
                if (change.contains ("="))
                    envStrings.push_back (change.toStdString());
            for (auto& e : envStrings)
                envp.push_back (e.data());
            envp.push_back (nullptr);

            int pipeEnds[2] { -1, -1 };
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            if (s.folder != juce::File())
                posix_spawn_file_actions_addchdir_np (&actions, s.folder.getFullPathName().toRawUTF8());
            if (usesPipe && ::pipe2 (pipeEnds, O_CLOEXEC) == 0)
            {
                posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], 1);
                posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], 2);
            }
            else
            {
                posix_spawn_file_actions_addopen (&actions, 1, log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                posix_spawn_file_actions_adddup2 (&actions, 1, 2);
            }
            posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);

            posix_spawnattr_t attributes;
            posix_spawnattr_init (&attributes);
            if (s.defaultSignals)
            {
                sigset_t all, none;
                sigfillset (&all);
                sigemptyset (&none);
                posix_spawnattr_setsigdefault (&attributes, &all);
                posix_spawnattr_setsigmask (&attributes, &none);
                posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
            }

            if (posix_spawnp (&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0)
                pid = -1;
            posix_spawnattr_destroy (&attributes);
            posix_spawn_file_actions_destroy (&actions);
            if (pipeEnds[1] >= 0)
                ::close (pipeEnds[1]);
            reader = pipeEnds[0];
        }

        ~ChildProcess()
        {
            closePipe();
            if (pid > 0 && ! finished)
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, &status, 0);
            }
            log.deleteFile();
        }

        ChildProcess (const ChildProcess&) = delete;
        ChildProcess& operator= (const ChildProcess&) = delete;

        // Waits for the program to end; false (and the program killed when this goes) when it is
        // still running after the time given.
        bool finish (int milliseconds = 60000)
        {
            const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
            while (pid > 0 && ! finished)
            {
                const auto r = ::wait4 (pid, &status, WNOHANG, &usage);
                if (r == pid)
                    finished = true;
                else if (juce::Time::getMillisecondCounter() > end)
                    return false;
                else
                    juce::Thread::sleep (5);
            }
            return finished;
        }

        // Waits until the text appears in what the program wrote (read from the pipe, or the
        // log); false when it ends or the time runs out first.
        bool waitFor (const juce::String& text, int milliseconds = 60000)
        {
            const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
            while (juce::Time::getMillisecondCounter() < end)
            {
                if (usesPipe)
                {
                    if (reader < 0)
                        return false;
                    char buffer[4096];
                    const auto got = ::read (reader, buffer, sizeof (buffer));
                    if (got <= 0)
                        return false;
                    piped += juce::String::fromUTF8 (buffer, (int) got);
                }
                else
                {
                    piped = log.loadFileAsString();
                    if (! piped.contains (text) && ::wait4 (pid, &status, WNOHANG, &usage) == pid)
                    {
                        finished = true;
                        return false;
                    }
                    juce::Thread::sleep (5);
                }
                if (piped.contains (text))
                    return true;
            }
            return false;
        }

        void closePipe()
        {
            if (reader >= 0)
                ::close (reader);
            reader = -1;
        }

        void signal (int signalNumber) const { ::kill (pid, signalNumber); }
        pid_t processId() const { return pid; }

        // The exit code, or -1 when the program did not end on its own (killed, crashed).
        int exitCode() const { return finished && WIFEXITED (status) ? WEXITSTATUS (status) : -1; }
        // The signal that ended it, or 0.
        int killedBy() const { return finished && WIFSIGNALED (status) ? WTERMSIG (status) : 0; }
        juce::String output() const { return usesPipe ? piped : log.loadFileAsString(); }

        // The most memory the program held at once, in KiB (its own, not that of other runs).
        long peakMemoryKiB() const { return finished ? usage.ru_maxrss : -1; }

    private:
        juce::File log;
        bool usesPipe;
        pid_t pid = -1;
        int status = 0;
        bool finished = false;
        struct rusage usage {};
        int reader = -1;
        juce::String piped;
    };

    // One run of the render tool, its output logged in a file in the folder given.
    class ToolRun : public ChildProcess
    {
    public:
        ToolRun (const juce::File& folder, const juce::StringArray& args, const juce::StringArray& environment = {})
            : ChildProcess ({ toolCommand (args), folder.getNonexistentChildFile ("tool-output", ".txt", false), false, {},
                              environment, false })
        {
        }

        // The tool's command line with these arguments.
        static std::vector<std::string> toolCommand (const juce::StringArray& args)
        {
            std::vector<std::string> argv { QUORL_RENDER_TOOL };
            for (auto& a : args)
                argv.push_back (a.toStdString());
            return argv;
        }
    };
}
