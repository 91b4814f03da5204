#include "tools/render/FileSafety.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileSafety
{
    namespace
    {
        //==========================================================================================
        // The signals that end a process by default and can be caught. The first four are the
        // ones a user sends to stop a program; a second one of them ends the tool at once.
        struct CaughtSignal
        {
            int number;
            const char* name;
            bool sentToStop;
        };

        const CaughtSignal caughtSignals[] {
            { SIGINT, "SIGINT", true },   { SIGTERM, "SIGTERM", true },   { SIGHUP, "SIGHUP", true },
            { SIGQUIT, "SIGQUIT", true }, { SIGPIPE, "SIGPIPE", false },  { SIGXFSZ, "SIGXFSZ", false },
            { SIGXCPU, "SIGXCPU", false }, { SIGUSR1, "SIGUSR1", false }, { SIGUSR2, "SIGUSR2", false },
            { SIGALRM, "SIGALRM", false }, { SIGVTALRM, "SIGVTALRM", false }, { SIGPROF, "SIGPROF", false },
            { SIGIO, "SIGIO", false },     { SIGPWR, "SIGPWR", false },
           #ifdef SIGSTKFLT
            { SIGSTKFLT, "SIGSTKFLT", false },
           #endif
        };

        static_assert (std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free atomic");
        std::atomic<int> receivedSignal { 0 };

        //==========================================================================================
        // The names of the hidden temporary files being written (or, for an instant, linked),
        // which a signal that ends the process at once removes. Fixed slots, so that the handler
        // reads them without locks or allocation: 0 free, 1 being filled, 2 in use.
        struct NamedTemporary
        {
            std::atomic<int> state { 0 };
            int folder = -1;
            char name[NAME_MAX + 1] {};
        };

        NamedTemporary namedTemporaries[64];

        int registerTemporary (int folder, const std::string& name)
        {
            if (name.size() > NAME_MAX)
                return -1;
            for (int i = 0; i < (int) std::size (namedTemporaries); ++i)
            {
                auto& slot = namedTemporaries[i];
                int expected = 0;
                if (slot.state.compare_exchange_strong (expected, 1))
                {
                    slot.folder = folder;
                    std::memcpy (slot.name, name.c_str(), name.size() + 1);
                    slot.state.store (2);
                    return i;
                }
            }
            return -1; // all slots in use: such a file is still removed by discard()
        }

        void unregisterTemporary (int& slot)
        {
            if (slot >= 0)
                namedTemporaries[slot].state.store (0);
            slot = -1;
        }

        void removeNamedTemporaries() noexcept
        {
            for (auto& slot : namedTemporaries)
                if (slot.state.load() == 2)
                    ::unlinkat (slot.folder, slot.name, 0);
        }

        void writeText (const char* text) noexcept
        {
            const auto ignored = ::write (STDERR_FILENO, text, std::strlen (text));
            (void) ignored;
        }

        extern "C" void recordSignal (int signalNumber)
        {
            const int savedErrno = errno;
            int expected = 0;
            if (! receivedSignal.compare_exchange_strong (expected, signalNumber))
            {
                for (const auto& s : caughtSignals)
                    if (s.number == signalNumber && s.sentToStop)
                    {
                        // Asked twice: stop now, from here, with only async-signal-safe calls.
                        removeNamedTemporaries();
                        writeText ("\nquorl-render: ");
                        writeText (s.name);
                        writeText (" again; stopped at once, nothing was written\n");
                        ::_exit (128 + signalNumber);
                    }
            }
            errno = savedErrno;
        }

        // A crash (or abort) removes the hidden files too, then goes on as it would have: to
        // the handler there was before (a sanitizer's) or the default, which ends the process.
        const int fatalSignals[] { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS };
        struct sigaction previousFatal[std::size (fatalSignals)] {};

        extern "C" void removeAndPassOn (int signalNumber, siginfo_t* info, void*)
        {
            const int savedErrno = errno;
            removeNamedTemporaries();
            for (size_t i = 0; i < std::size (fatalSignals); ++i)
                if (fatalSignals[i] == signalNumber)
                    ::sigaction (signalNumber, &previousFatal[i], nullptr);
            // A fault comes again when the instruction runs again; a signal that was sent (kill,
            // abort) is sent again.
            if (info == nullptr || info->si_code <= 0)
                ::raise (signalNumber);
            errno = savedErrno;
        }

        // Reads errno, so it has to be called before another system call can overwrite it.
        juce::String lastError()
        {
            return juce::String::fromUTF8 (std::strerror (errno));
        }

        juce::String describeError (int errorNumber)
        {
            return juce::String::fromUTF8 (std::strerror (errorNumber));
        }

        // The longest file name the folder takes, in bytes.
        long nameLimitOf (int folderFd, const juce::File& folder)
        {
            auto limit = folderFd >= 0 ? ::fpathconf (folderFd, _PC_NAME_MAX) : -1;
            if (limit <= 0)
                limit = ::pathconf (folder.getFullPathName().toRawUTF8(), _PC_NAME_MAX);
            return limit > 0 ? limit : NAME_MAX;
        }

        // ".NAME.quorl-XXXXXXXXXXXXXXXX<suffix>", NAME shortened (on a character boundary) so
        // that the whole stays within the folder's name limit.
        std::string hiddenNameFor (const juce::String& targetName, const char* suffix, long nameLimit)
        {
            juce::uint64 random = 0;
            if (::getrandom (&random, sizeof (random), 0) != (ssize_t) sizeof (random))
                random = (juce::uint64) juce::Time::getHighResolutionTicks() ^ ((juce::uint64) ::getpid() << 32);
            char tail[64];
            std::snprintf (tail, sizeof (tail), ".quorl-%016llx%s", (unsigned long long) random, suffix);

            std::string name (targetName.toRawUTF8());
            const auto budget = (size_t) juce::jmax (0L, nameLimit - 1 - (long) std::strlen (tail));
            if (name.size() > budget)
            {
                auto cut = budget;
                while (cut > 0 && (static_cast<unsigned char> (name[cut]) & 0xc0) == 0x80)
                    --cut;
                name.resize (cut);
            }
            return "." + name + tail;
        }

        // The file a path names once its symbolic links are followed, as a shell's ">" follows
        // them: a link's target, and that target's if it is a link again, which need not exist
        // yet. The path itself when it is no link; empty, with the reason, for a loop.
        juce::File followLinks (const juce::File& file, juce::String& problem)
        {
            auto path = file.getFullPathName();
            for (int hops = 0; hops < 40; ++hops)
            {
                struct stat st {};
                if (::lstat (path.toRawUTF8(), &st) != 0 || ! S_ISLNK (st.st_mode))
                    return juce::File (path);
                char buffer[PATH_MAX];
                const auto length = ::readlink (path.toRawUTF8(), buffer, sizeof (buffer) - 1);
                if (length <= 0)
                    return juce::File (path);
                const auto destination = juce::String::fromUTF8 (buffer, (int) length);
                // Relative to the link's folder; joined by hand, since getChildFile would take a
                // name beginning with '~' for a home folder.
                path = destination.startsWithChar ('/') ? destination
                                                        : juce::File::addTrailingSeparator (juce::File (path).getParentDirectory().getFullPathName())
                                                              + destination;
            }
            problem = "cannot write " + describePath (file) + ": its symbolic links lead round in a loop (or through too many links)";
            return {};
        }

        // Device and inode together name one file on the system, so hard links and different
        // spellings of a path compare as the same file.
        Identity identityFrom (const struct stat& st)
        {
            return { st.st_dev, st.st_ino, true };
        }

        // The folder a path lies in, with every link resolved, and then its parents in turn:
        // what the file really lies inside, however the path is spelt.
        std::vector<Identity> foldersAround (const juce::File& file)
        {
            std::vector<Identity> result;
            // Links are resolved first because getParentDirectory only shortens the path's text,
            // which gives the true parent only once no links are left. With nullptr, realpath
            // allocates the result, which must be freed after it is copied.
            char* real = ::realpath (file.getParentDirectory().getFullPathName().toRawUTF8(), nullptr);
            if (real == nullptr)
                return result;
            juce::File folder (juce::String::fromUTF8 (real));
            std::free (real);

            // For /a/b/c.wav this collects /a/b, /a and then /, whose parent is itself and ends
            // the loop. The depth cap bounds the walk in any case.
            for (int depth = 0; depth < 256; ++depth)
            {
                result.push_back (identityOf (folder));
                const auto parent = folder.getParentDirectory();
                if (parent == folder)
                    break;
                folder = parent;
            }
            return result;
        }
    }

    Identity identityOf (const juce::File& file)
    {
        // stat follows links, so a link gets the identity of the file it points to. An empty File
        // or a failed stat gives a default Identity.
        struct stat st {};
        if (file == juce::File() || ::stat (file.getFullPathName().toRawUTF8(), &st) != 0)
            return {};
        return identityFrom (st);
    }

    juce::String describeFileType (mode_t mode)
    {
        if (S_ISREG (mode))  return "a regular file";
        if (S_ISDIR (mode))  return "a directory";
        if (S_ISFIFO (mode)) return "a FIFO (named pipe)";
        if (S_ISCHR (mode))  return "a character device";
        if (S_ISBLK (mode))  return "a block device";
        if (S_ISSOCK (mode)) return "a socket";
        return "not a regular file";
    }

    juce::String describePath (const juce::String& path)
    {
        juce::String result;
        result.preallocateBytes (path.getNumBytesAsUTF8());
        for (auto p = path.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            if (c == '\\')
                result << "\\\\";
            else if (c == '\n')
                result << "\\n";
            else if (c == '\t')
                result << "\\t";
            else if (c == '\r')
                result << "\\r";
            else if (c < 0x20 || c == 0x7f)
                result << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
            else if (c >= 0x80 && c <= 0x9f)
                result << "\\u00" << juce::String::toHexString ((int) c);
            else
                result += c;
        }
        return result;
    }

    juce::String describePath (const juce::File& file)
    {
        return describePath (file.getFullPathName());
    }

    void catchInterruptions()
    {
        struct sigaction action {};
        action.sa_handler = recordSignal;
        sigfillset (&action.sa_mask); // one handler at a time
        action.sa_flags = SA_RESTART;

        const auto catchOne = [&] (int signalNumber) {
            struct sigaction previous {};
            if (::sigaction (signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN
                && (previous.sa_flags & SA_SIGINFO) == 0)
                return; // ignored by whoever started the tool (nohup): keep it so
            ::sigaction (signalNumber, &action, nullptr);
        };
        for (const auto& s : caughtSignals)
            catchOne (s.number);
        for (int n = SIGRTMIN; n <= SIGRTMAX; ++n)
            catchOne (n);

        static std::atomic<bool> fatalCaught { false };
        if (fatalCaught.exchange (true))
            return;
        struct sigaction fatal {};
        fatal.sa_sigaction = removeAndPassOn;
        sigfillset (&fatal.sa_mask);
        fatal.sa_flags = SA_SIGINFO | SA_ONSTACK;
        for (size_t i = 0; i < std::size (fatalSignals); ++i)
            ::sigaction (fatalSignals[i], &fatal, &previousFatal[i]);
    }

    int interruption() noexcept
    {
        return receivedSignal.load();
    }

    juce::String signalName (int signalNumber)
    {
        for (const auto& s : caughtSignals)
            if (s.number == signalNumber)
                return s.name;
        if (signalNumber >= SIGRTMIN && signalNumber <= SIGRTMAX)
            return signalNumber == SIGRTMIN ? juce::String ("SIGRTMIN") : "SIGRTMIN+" + juce::String (signalNumber - SIGRTMIN);
        if (const char* abbreviation = ::sigabbrev_np (signalNumber))
            return "SIG" + juce::String (abbreviation);
        return "signal " + juce::String (signalNumber);
    }

    juce::String signalCause (int signalNumber)
    {
        struct rlimit limit {};
        if (signalNumber == SIGXCPU)
            return ::getrlimit (RLIMIT_CPU, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                       ? "the tool used up its CPU-time limit of " + juce::String ((juce::int64) limit.rlim_cur) + " s, set by ulimit -t"
                       : juce::String ("the CPU-time limit was reached");
        if (signalNumber != SIGXFSZ)
            return {};
        if (::getrlimit (RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            return "the output reached this process's file-size limit of " + juce::String ((juce::int64) limit.rlim_cur)
                   + " bytes, set by ulimit -f";
        return "the output reached a file-size limit";
    }

    //==============================================================================================
    InputFile::~InputFile()
    {
        if (fd >= 0)
            ::close (fd);
    }

    bool InputFile::open (const juce::File& file, juce::int64 maxBytes, juce::String& error)
    {
        const auto path = file.getFullPathName();
        struct stat st {};

        const auto shown = describePath (path);
        const auto cannotOpen = [&] {
            const int reason = errno;
            struct stat link {};
            if (reason == ELOOP)
                error = "cannot open " + shown + ": its symbolic links lead round in a loop (or through too many links): "
                        + describeError (reason);
            else if (reason == ENOENT && ::lstat (path.toRawUTF8(), &link) == 0 && S_ISLNK (link.st_mode))
                error = "cannot open " + shown + ": it is a symbolic link to a file that does not exist";
            else
                error = "cannot open " + shown + ": " + describeError (reason);
        };

        // Devices are not even opened (opening some has effects of its own); the decision that
        // counts is made on the open handle below.
        if (::stat (path.toRawUTF8(), &st) != 0)
        {
            cannotOpen();
            return false;
        }
        if (! S_ISREG (st.st_mode))
        {
            error = shown + " is " + describeFileType (st.st_mode) + ", not a regular file";
            return false;
        }

        // Non-blocking, so that a FIFO put in its place meanwhile cannot hang the open.
        fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
        {
            cannotOpen();
            return false;
        }
        if (::fstat (fd, &st) != 0 || ! S_ISREG (st.st_mode))
        {
            error = shown + " is " + describeFileType (st.st_mode) + ", not a regular file";
            ::close (fd);
            fd = -1;
            return false;
        }
        if ((juce::int64) st.st_size > maxBytes)
        {
            error = shown + " is " + juce::String ((juce::int64) st.st_size) + " bytes; the limit is "
                    + juce::String (maxBytes) + " bytes";
            ::close (fd);
            fd = -1;
            return false;
        }

        ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) & ~O_NONBLOCK);
        bytes = (juce::int64) st.st_size;
        id = identityFrom (st);
        return true;
    }

    //==============================================================================================
    int DescriptorInputStream::read (void* destBuffer, int maxBytesToRead)
    {
        if (maxBytesToRead <= 0)
            return 0;

        const auto wanted = (juce::int64) maxBytesToRead;
        const auto allowed = juce::jmax ((juce::int64) 0, juce::jmin (wanted, length - position));
        auto* out = static_cast<char*> (destBuffer);
        juce::int64 done = 0;

        while (done < allowed)
        {
            const auto got = ::pread (fd, out + done, (size_t) (allowed - done), (off_t) (position + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
            {
                shrank = true; // an error, or the file shrank since it was opened
                break;
            }
            done += got;
        }

        position += done;
        return (int) done;
    }

    bool DescriptorInputStream::setPosition (juce::int64 newPosition)
    {
        // An out-of-range request still moves, to the nearest end, but returns false.
        position = juce::jlimit ((juce::int64) 0, length, newPosition);
        return position == newPosition;
    }

    //==============================================================================================
    // Writes to the new file's descriptor; the first failed write is remembered for commit().
    class ReplacingOutput::Stream : public juce::OutputStream
    {
    public:
        // Borrows both the descriptor and the error variable from ReplacingOutput. Destroying the
        // stream closes nothing, so a writer may delete it before commit(), but it must not be
        // used after commit() or discard().
        Stream (int descriptor, int& errorNumber) : fd (descriptor), failed (errorNumber) {}

        // Nothing is buffered here: write() passes its data straight to the system.
        void flush() override {}

        bool setPosition (juce::int64 newPosition) override
        {
            if (::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
            {
                remember (errno);
                return false;
            }
            position = newPosition;
            return true;
        }

        juce::int64 getPosition() override { return position; }

        bool write (const void* data, size_t numBytes) override
        {
            const auto* in = static_cast<const char*> (data);
            size_t done = 0;
            while (done < numBytes)
            {
                const auto written = ::write (fd, in + done, numBytes - done);
                if (written < 0 && errno == EINTR)
                    continue;
                if (written <= 0)
                {
                    remember (written < 0 ? errno : ENOSPC);
                    return false;
                }
                done += (size_t) written;
            }
            position += (juce::int64) numBytes;
            return true;
        }

    private:
        int fd;
        int& failed;
        juce::int64 position = 0;

        void remember (int errorNumber)
        {
            if (failed == 0)
                failed = errorNumber;
        }
    };

    ReplacingOutput::ReplacingOutput (const juce::File& targetFile, std::vector<Protected> protectedFiles)
        : target (followLinks (targetFile, linkProblem)), keep (std::move (protectedFiles))
    {
    }

    ReplacingOutput::~ReplacingOutput()
    {
        discard();
    }

    void ReplacingOutput::closeDescriptor()
    {
        if (fd >= 0)
            ::close (fd);
        // Makes a second call do nothing, which matters because commit(), discard() and the
        // destructor can follow one another.
        fd = -1;
    }

    void ReplacingOutput::discard()
    {
        closeDescriptor(); // an unnamed file is gone with its last descriptor
        if (temporaryName.isNotEmpty())
            ::unlinkat (folderFd, temporaryName.toRawUTF8(), 0);
        unregisterTemporary (registration);
        temporaryName = {};
        if (folderFd >= 0)
            ::close (folderFd);
        folderFd = -1;
    }

    juce::String ReplacingOutput::writeFailure() const
    {
        if (writeError == 0)
            return {};
        auto message = "writing " + describePath (target) + " failed: ";
        struct rlimit limit {};
        if (writeError == EFBIG && ::getrlimit (RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            return message + signalCause (SIGXFSZ);
        if (writeError == EFBIG)
            return message + "the file grew larger than " + describePath (target.getParentDirectory())
                   + " takes (" + describeError (writeError) + ")";
        return message + describeError (writeError);
    }

    bool ReplacingOutput::check (juce::String& error) const
    {
        if (linkProblem.isNotEmpty())
        {
            error = linkProblem;
            return false;
        }
        const auto path = target.getFullPathName();
        const auto shown = describePath (path);
        const auto folder = target.getParentDirectory();
        if (! folder.isDirectory())
        {
            error = "the output folder does not exist: " + describePath (folder);
            return false;
        }

        const auto nameBytes = (long) target.getFileName().getNumBytesAsUTF8();
        const auto nameLimit = nameLimitOf (-1, folder);
        if (nameBytes > nameLimit)
        {
            error = "cannot write " + shown + ": its name is " + juce::String (nameBytes) + " bytes long, and "
                    + describePath (folder) + " takes names of at most " + juce::String (nameLimit) + " bytes";
            return false;
        }

        struct stat st {};
        Identity existing;
        if (::stat (path.toRawUTF8(), &st) == 0)
        {
            if (! S_ISREG (st.st_mode))
            {
                error = "refusing to replace " + shown + ": it is " + describeFileType (st.st_mode);
                return false;
            }
            // As a shell's ">" refuses it; and even for root, whom the shell would let through,
            // a file its owner has made read-only is not replaced without a word.
            if ((st.st_mode & S_IWUSR) == 0)
            {
                error = "refusing to replace " + shown + ": it is write-protected (its owner may not write it); "
                        "make it writable (chmod u+w) to replace it";
                return false;
            }
            if (::faccessat (AT_FDCWD, path.toRawUTF8(), W_OK, AT_EACCESS) != 0 && errno == EACCES)
            {
                error = "refusing to replace " + shown + ": it is write-protected for you (" + lastError() + ")";
                return false;
            }
            // In a folder with the sticky bit (/tmp) only the file's owner, the folder's owner and
            // root may replace it; the rename at the end would fail, after the whole render.
            struct stat folderStat {};
            const auto user = ::geteuid();
            if (::stat (folder.getFullPathName().toRawUTF8(), &folderStat) == 0 && (folderStat.st_mode & S_ISVTX) != 0
                && user != 0 && st.st_uid != user && folderStat.st_uid != user)
            {
                error = "refusing to replace " + shown + ": it belongs to another user, and " + describePath (folder)
                        + " has the sticky bit set (as /tmp has), where only a file's owner may replace it";
                return false;
            }
            existing = identityFrom (st);
        }

        const auto folders = foldersAround (target);
        for (const auto& p : keep)
        {
            bool inside = false;
            if (p.wholeFolder)
                for (const auto& f : folders)
                    inside = inside || f == p.identity;

            if (existing == p.identity)
            {
                error = "refusing to overwrite " + p.what + ": " + shown + " names that same file";
                return false;
            }
            if (inside)
            {
                error = "refusing to write inside " + p.what + ": " + shown;
                return false;
            }
        }
        return true;
    }

    bool ReplacingOutput::openUnnamed()
    {
        fd = ::openat (folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0)
            return false;

        // It is linked into place through /proc/self/fd (which needs no privilege, unlike
        // AT_EMPTY_PATH); without /proc a named file is used instead.
        char procPath[64];
        std::snprintf (procPath, sizeof (procPath), "/proc/self/fd/%d", fd);
        struct stat viaProc {}, direct {};
        if (::stat (procPath, &viaProc) != 0 || ::fstat (fd, &direct) != 0 || viaProc.st_ino != direct.st_ino
            || viaProc.st_dev != direct.st_dev)
        {
            closeDescriptor();
            errno = EOPNOTSUPP;
            return false;
        }
        return true;
    }

    bool ReplacingOutput::openNamed (juce::String& error)
    {
        const auto nameLimit = nameLimitOf (folderFd, target.getParentDirectory());
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            const auto name = hiddenNameFor (target.getFileName(), ".part", nameLimit);
            // Known to the signal handler before it exists, so that no instant leaves it behind.
            registration = registerTemporary (folderFd, name);
            // Created only if nothing of that name exists, never through a link, readable as any
            // new file is (the umask applies).
            fd = ::openat (folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0)
            {
                temporaryName = juce::String::fromUTF8 (name.c_str());
                return true;
            }
            const int reason = errno;
            unregisterTemporary (registration);
            if (reason != EEXIST)
            {
                errno = reason;
                break;
            }
        }
        error = "cannot create a temporary file in " + describePath (target.getParentDirectory()) + ": " + lastError();
        return false;
    }

    std::unique_ptr<juce::OutputStream> ReplacingOutput::create (juce::String& error)
    {
        if (! check (error))
            return {};

        discard();
        writeError = 0;
        const auto folder = target.getParentDirectory();
        folderFd = ::open (folder.getFullPathName().toRawUTF8(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folderFd < 0)
        {
            error = "cannot open the output folder " + describePath (folder) + ": " + lastError();
            return {};
        }

        if (! openUnnamed())
        {
            // File systems without unnamed files say so in one of these ways (EISDIR: kernels
            // that predate them); any other failure is the folder's own and is reported.
            const int reason = errno;
            if (reason != EOPNOTSUPP && reason != ENOTSUP && reason != EISDIR && reason != EINVAL)
            {
                error = "cannot create " + describePath (target) + ": " + describeError (reason);
                discard();
                return {};
            }
            if (! openNamed (error))
            {
                discard();
                return {};
            }
        }
        return std::make_unique<Stream> (fd, writeError);
    }

    bool ReplacingOutput::linkIntoPlace (juce::String& error)
    {
        const auto targetName = target.getFileName();
        const auto cannotMove = [&] (int reason) {
            error = "cannot move the finished file to " + describePath (target) + ": " + describeError (reason);
            return false;
        };

        if (temporaryName.isNotEmpty())
        {
            if (::renameat (folderFd, temporaryName.toRawUTF8(), folderFd, targetName.toRawUTF8()) != 0)
                return cannotMove (errno);
            temporaryName = {};
            unregisterTemporary (registration);
            return true;
        }

        char procPath[64];
        std::snprintf (procPath, sizeof (procPath), "/proc/self/fd/%d", fd);
        const auto nameLimit = nameLimitOf (folderFd, target.getParentDirectory());

        // No signal handler of this thread runs between the link and the rename; one on another
        // thread that ends the process removes the hidden name (it is registered first).
        sigset_t all, previous;
        sigfillset (&all);
        pthread_sigmask (SIG_BLOCK, &all, &previous);

        int reason = 0;
        if (::linkat (AT_FDCWD, procPath, folderFd, targetName.toRawUTF8(), AT_SYMLINK_FOLLOW) != 0)
        {
            reason = errno;
            // A file is there: linked under a hidden name and renamed over it, since a link
            // never replaces anything.
            for (int attempt = 0; reason == EEXIST && attempt < 100; ++attempt)
            {
                const auto name = hiddenNameFor (targetName, ".new", nameLimit);
                int slot = registerTemporary (folderFd, name);
                if (::linkat (AT_FDCWD, procPath, folderFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                {
                    reason = ::renameat (folderFd, name.c_str(), folderFd, targetName.toRawUTF8()) == 0 ? 0 : errno;
                    if (reason != 0)
                        ::unlinkat (folderFd, name.c_str(), 0);
                    unregisterTemporary (slot);
                    break;
                }
                reason = errno;
                unregisterTemporary (slot);
                if (reason == EEXIST)
                    continue; // that hidden name was taken; another one
                break;
            }
        }
        pthread_sigmask (SIG_SETMASK, &previous, nullptr);
        return reason == 0 || cannotMove (reason);
    }

    bool ReplacingOutput::commit (juce::String& error)
    {
        if (fd < 0)
        {
            error = "nothing was written to " + describePath (target);
            return false;
        }

        if (writeError != 0)
        {
            error = writeFailure();
            discard();
            return false;
        }

        // Checked again: the target may have changed while the render ran.
        if (! check (error))
        {
            discard();
            return false;
        }

        struct stat st {};
        if (::stat (target.getFullPathName().toRawUTF8(), &st) == 0 && S_ISREG (st.st_mode))
            ::fchmod (fd, st.st_mode & 07777 & ~(mode_t) (S_ISUID | S_ISGID));

        // On disk before it takes the target's place, so a crash never leaves an empty file there.
        if (::fsync (fd) != 0)
        {
            error = "writing " + describePath (target) + " failed: " + lastError();
            discard();
            return false;
        }

        if (! linkIntoPlace (error))
        {
            discard();
            return false;
        }
        closeDescriptor();

        const int folderForSync = ::openat (folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folderForSync >= 0)
        {
            ::fsync (folderForSync);
            ::close (folderForSync);
        }
        discard();
        return true;
    }
}
