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
    // One run of the render tool as a process, its standard output and error captured in a file.
    class ToolRun
    {
    public:
        // environment: extra "NAME=VALUE" entries; a bare "NAME" removes that variable.
        ToolRun (const juce::File& folder, const juce::StringArray& args, const juce::StringArray& environment = {})
            : log (folder.getNonexistentChildFile ("tool-output", ".txt", false))
        {
            std::vector<std::string> argStrings { QUORL_RENDER_TOOL };
            for (auto& a : args)
                argStrings.push_back (a.toStdString());

            std::vector<std::string> envStrings;
            for (char** e = environ; *e != nullptr; ++e)
            {
                const juce::String entry (*e);
                const auto name = entry.upToFirstOccurrenceOf ("=", false, false);
                bool replaced = false;
                for (auto& change : environment)
                    replaced = replaced || change.upToFirstOccurrenceOf ("=", false, false) == name;
                if (! replaced)
                    envStrings.push_back (*e);
            }
            for (auto& change : environment)
                if (change.contains ("="))
                    envStrings.push_back (change.toStdString());

            std::vector<char*> argv, envp;
            for (auto& s : argStrings) argv.push_back (s.data());
            argv.push_back (nullptr);
            for (auto& s : envStrings) envp.push_back (s.data());
            envp.push_back (nullptr);

            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            posix_spawn_file_actions_addopen (&actions, 1, log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            posix_spawn_file_actions_adddup2 (&actions, 1, 2);
            posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
            if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
                pid = -1;
            posix_spawn_file_actions_destroy (&actions);
        }

        ~ToolRun()
        {
            if (pid > 0 && ! finished)
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, &status, 0);
            }
            log.deleteFile();
        }

        // Waits for the tool to end; false (and the tool killed) when it is still running after
        // the time given.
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

        void signal (int signalNumber) const { ::kill (pid, signalNumber); }
        pid_t processId() const { return pid; }

        // The exit code, or -1 when the tool did not end on its own (killed, crashed).
        int exitCode() const { return finished && WIFEXITED (status) ? WEXITSTATUS (status) : -1; }
        juce::String output() const { return log.loadFileAsString(); }

        // The most memory the tool held at once, in KiB (its own, not that of other runs).
        long peakMemoryKiB() const { return finished ? usage.ru_maxrss : -1; }

    private:
        juce::File log;
        pid_t pid = -1;
        int status = 0;
        bool finished = false;
        struct rusage usage {};
    };
}
