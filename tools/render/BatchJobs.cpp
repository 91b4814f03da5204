#include "tools/render/BatchJobs.h"

#include "tools/render/FileSafety.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <exception>
#include <iostream>
#include <limits>
#include <mutex>
#include <sched.h>
#include <sys/resource.h>
#include <streambuf>
#include <thread>
#include <vector>

namespace BatchJobs
{
    namespace
    {
        // Where the current thread's std::cerr text goes while it renders an item of a batch
        // with several jobs; nowhere else (straight to standard error) when null.
        thread_local std::string* captured = nullptr;

        // Stands in for std::cerr's buffer during such a batch: a worker's text goes to the
        // item it renders, every other thread's text to standard error as before. It holds no
        // buffer of its own, so threads never share state in it.
        class RoutingBuffer : public std::streambuf
        {
        public:
            explicit RoutingBuffer (std::streambuf* standardError) : original (standardError) {}

        protected:
            int_type overflow (int_type c) override
            {
                if (traits_type::eq_int_type (c, traits_type::eof()))
                    return traits_type::not_eof (c);
                if (captured != nullptr)
                {
                    captured->push_back (traits_type::to_char_type (c));
                    return c;
                }
                return original->sputc (traits_type::to_char_type (c));
            }

            std::streamsize xsputn (const char* text, std::streamsize count) override
            {
                if (captured != nullptr)
                {
                    captured->append (text, (size_t) count);
                    return count;
                }
                return original->sputn (text, count);
            }

            int sync() override { return captured != nullptr ? 0 : original->pubsync(); }

        private:
            std::streambuf* original;
        };

        void* callFunction (void* function)
        {
            (*static_cast<const std::function<void()>*> (function))();
            return nullptr;
        }
    }


    int availableCores()
    {
        cpu_set_t set;
        CPU_ZERO (&set);
        if (::sched_getaffinity (0, sizeof (set), &set) == 0 && CPU_COUNT (&set) > 0)
            return CPU_COUNT (&set);
        return (int) std::max (1u, std::thread::hardware_concurrency());
    }

    int jobsTheAddressSpaceAllows (juce::String& limitText)
    {
        // Measured: the tool with one job takes 380 MB of address space at its peak, and each
        // further job about 72 MB (its thread's stack, its allocator arena, its instance).
        constexpr rlim_t megabyte = 1 << 20, base = 400 * megabyte, perJob = 80 * megabyte;
        struct rlimit limit {};
        if (::getrlimit (RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
            return std::numeric_limits<int>::max();
        limitText = juce::String ((juce::int64) (limit.rlim_cur / megabyte)) + " MB";
        return limit.rlim_cur <= base + perJob ? 1 : (int) std::min ((rlim_t) 4096, (limit.rlim_cur - base) / perJob);
    }

    namespace
    {
        // What each item of a batch wrote to std::cerr and the line it left for standard output,
        // printed in input order as soon as every earlier item has been printed; with `capture`
        // off (one job) each as it comes, its text having gone straight to standard error.
        struct InOrder
        {
            struct Report
            {
                std::string messages, line;
                bool done = false;
            };

            InOrder (int numItems, bool captureText) : reports ((size_t) numItems), items (numItems), capture (captureText) {}

            std::vector<Report> reports;
            std::mutex printing;
            int items, nextToPrint = 0;
            bool capture;

            static void print (Report& r)
            {
                std::cerr << r.messages << std::flush;
                std::cout << r.line << std::flush;
                r = Report { {}, {}, true };
            }

            void finished (int item, std::string&& text, std::string&& line)
            {
                const std::lock_guard<std::mutex> lock (printing);
                auto& report = reports[(size_t) item];
                report.messages = std::move (text);
                report.line = std::move (line);
                report.done = true;
                if (! capture)
                    print (report);
                while (nextToPrint < items && reports[(size_t) nextToPrint].done)
                {
                    if (capture)
                        print (reports[(size_t) nextToPrint]);
                    ++nextToPrint;
                }
            }

            // After an interruption, the items that did end, still in input order.
            void printTheRestThatEnded()
            {
                for (; nextToPrint < items; ++nextToPrint)
                    if (reports[(size_t) nextToPrint].done && capture)
                        print (reports[(size_t) nextToPrint]);
            }
        };

        // A memory limit (ulimit -v) that has no room for the jobs asked for leaves a job whose
        // instance cannot be made, which the framework does not survive: fewer run.
        int jobsWithinMemoryLimit (int jobs)
        {
            juce::String limitText;
            const int allowed = jobsTheAddressSpaceAllows (limitText);
            if (allowed >= jobs)
                return jobs;
            std::cerr << "quorl-render: the memory limit of " << limitText << " (ulimit -v) leaves room for " << allowed
                      << (allowed == 1 ? " job" : " jobs") << ", not " << jobs << "; rendering with " << allowed << std::endl;
            return allowed;
        }
    }

    void onMessageThread (const std::function<void()>& fn)
    {
        auto* messages = juce::MessageManager::getInstanceWithoutCreating();
        if (messages == nullptr || messages->isThisTheMessageThread())
            return fn();

        // What fn throws (memory that ran out) is thrown here, on the caller's thread, instead
        // of ending the message loop.
        std::exception_ptr thrown;
        const std::function<void()> guarded = [&] {
            try
            {
                fn();
            }
            catch (...)
            {
                thrown = std::current_exception();
            }
        };
        messages->callFunctionOnMessageThread (callFunction, const_cast<std::function<void()>*> (&guarded));
        if (thrown)
            std::rethrow_exception (thrown);
    }

    void run (int jobs, int items, const std::function<void (int job, int item, std::string& line)>& render)
    {
        if (items <= 0 || jobs <= 0)
            return;
        jobs = jobsWithinMemoryLimit (jobs);

        InOrder printer (items, jobs > 1);
        RoutingBuffer router (std::cerr.rdbuf());
        std::streambuf* const standardError = std::cerr.rdbuf();
        if (printer.capture)
            std::cerr.rdbuf (&router);

        std::atomic<int> nextItem { 0 };
        auto* messages = juce::MessageManager::getInstance();

        // One job's loop: the next item in input order until there are none.
        const auto work = [&] (int job) {
            for (;;)
            {
                if (FileSafety::interruption() != 0)
                    break;
                const int item = nextItem++;
                if (item >= items)
                    break;

                std::string text, line;
                captured = printer.capture ? &text : nullptr;
                render (job, item, line);
                captured = nullptr;
                printer.finished (item, std::move (text), std::move (line));
            }
        };

        // Every thread is started before any takes an item. Where the system gives fewer than
        // asked (a process or memory limit), half of those it gave work, so that each job keeps
        // room for the decoder process and the plug-in instance it needs; the others end at once.
        std::mutex starting;
        std::unique_lock<std::mutex> gate (starting);
        int working = jobs;
        std::atomic<int> running { 0 };
        std::vector<std::thread> workers;
        juce::String refusal;
        for (int job = 0; job < jobs; ++job)
        {
            try
            {
                workers.emplace_back ([&, job] {
                    {
                        const std::lock_guard<std::mutex> started (starting);
                    }
                    if (job < working)
                        work (job);
                    if (--running == 0 && working > 0)
                        messages->stopDispatchLoop();
                });
                ++running;
            }
            catch (const std::system_error& e)
            {
                refusal = e.what();
                break;
            }
        }
        const int started = (int) workers.size();
        if (started < jobs)
        {
            working = started / 2;
            std::cerr << "quorl-render: only " << started << " of the " << jobs << " jobs asked for could start (" << refusal
                      << "; a process or memory limit, ulimit -u or -v?); "
                      << (working > 0 ? "rendering with " + juce::String (working) + (working == 1 ? " job" : " jobs")
                                      : juce::String ("rendering one file at a time on the main thread"))
                      << std::endl;
        }
        gate.unlock();

        if (working == 0)
        {
            // Not even two threads: this thread renders, as with one job (the framework's calls
            // for the message thread run here at once).
            for (auto& worker : workers)
                worker.join();
            workers.clear();
            std::cerr.rdbuf (standardError);
            printer.capture = false;
            work (0);
            return;
        }

        messages->runDispatchLoop();
        for (auto& worker : workers)
            worker.join();
        printer.printTheRestThatEnded();
        std::cerr.rdbuf (standardError);
    }
}
