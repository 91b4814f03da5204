#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

// How a batch spreads its files over several plug-in instances at once. Each job is one worker
// thread with an instance of its own that renders one file after another; the calling thread,
// the message thread, meanwhile runs the message loop, because the framework's VST3 hosting
// creates and prepares instances there (the VST3 rules ask for it), while processing may run on
// any one thread at a time.
namespace BatchJobs
{
    // The cores this process may run on (its CPU affinity, so a worker pinned by taskset or
    // GNU parallel counts only its own), at least 1.
    int availableCores();

    // How many jobs the address-space limit the tool runs under (ulimit -v) has room for, and
    // that limit as text ("4000 MB"); the largest int when there is none.
    int jobsTheAddressSpaceAllows (juce::String& limitText);

    // Calls fn on the message thread and waits until it has run; at once when called there.
    // What fn throws is thrown to the caller.
    void onMessageThread (const std::function<void()>& fn);

    // Calls render (job, item, line) for every item 0 ... items - 1 on `jobs` threads, each
    // taking the next item in input order; a job's items all run on the same thread. What an
    // item writes to std::cerr on its thread and the line it leaves for standard output are
    // printed together, in input order, as soon as every earlier item has been printed (with
    // one job, directly as they come). No new item starts once FileSafety::interruption() is
    // set; returns when every item started has ended and has been printed. Runs fewer jobs, and
    // says so, where the memory limit has no room for them or fewer threads can be started.
    void run (int jobs, int items, const std::function<void (int job, int item, std::string& line)>& render);
}
