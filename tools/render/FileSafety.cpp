#include "tools/render/FileSafety.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileSafety
{
    namespace
    {
        volatile std::sig_atomic_t receivedSignal = 0;

        extern "C" void recordSignal (int signalNumber)
        {
            receivedSignal = signalNumber;
        }

        juce::String lastError()
        {
            return juce::String::fromUTF8 (std::strerror (errno));
        }

        Identity identityFrom (const struct stat& st)
        {
            return { st.st_dev, st.st_ino, true };
        }

        // The folder a path lies in, with every link resolved, and then its parents in turn:
        // what the file really lies inside, however the path is spelt.
        std::vector<Identity> foldersAround (const juce::File& file)
        {
            std::vector<Identity> result;
            char* real = ::realpath (file.getParentDirectory().getFullPathName().toRawUTF8(), nullptr);
            if (real == nullptr)
                return result;
            juce::File folder (juce::String::fromUTF8 (real));
            std::free (real);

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

    void catchInterruptions()
    {
        struct sigaction action {};
        action.sa_handler = recordSignal;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int signalNumber : { SIGINT, SIGTERM, SIGHUP })
            ::sigaction (signalNumber, &action, nullptr);
    }

    int interruption() noexcept
    {
        return (int) receivedSignal;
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

        // Devices are not even opened (opening some has effects of its own); the decision that
        // counts is made on the open handle below.
        if (::stat (path.toRawUTF8(), &st) != 0)
        {
            error = "cannot open " + path + ": " + lastError();
            return false;
        }
        if (! S_ISREG (st.st_mode))
        {
            error = path + " is " + describeFileType (st.st_mode) + ", not a regular file";
            return false;
        }

        // Non-blocking, so that a FIFO put in its place meanwhile cannot hang the open.
        fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
        {
            error = "cannot open " + path + ": " + lastError();
            return false;
        }
        if (::fstat (fd, &st) != 0 || ! S_ISREG (st.st_mode))
        {
            error = path + " is " + describeFileType (st.st_mode) + ", not a regular file";
            ::close (fd);
            fd = -1;
            return false;
        }
        if ((juce::int64) st.st_size > maxBytes)
        {
            error = path + " is " + juce::String ((juce::int64) st.st_size) + " bytes; the limit is "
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
                break; // an error, or the file shrank since it was opened
            done += got;
        }

        position += done;
        if (done < wanted)
            shortRead = true;
        return (int) done;
    }

    bool DescriptorInputStream::setPosition (juce::int64 newPosition)
    {
        position = juce::jlimit ((juce::int64) 0, length, newPosition);
        return position == newPosition;
    }

    //==============================================================================================
    // Writes to the temporary file's descriptor; a failed write is remembered for commit().
    class ReplacingOutput::Stream : public juce::OutputStream
    {
    public:
        Stream (int descriptor, int& errorNumber) : fd (descriptor), failed (errorNumber) {}

        void flush() override {}

        bool setPosition (juce::int64 newPosition) override
        {
            if (::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
            {
                failed = errno;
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
                    failed = written < 0 ? errno : ENOSPC;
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
    };

    ReplacingOutput::ReplacingOutput (const juce::File& targetFile, std::vector<Protected> protectedFiles)
        : target (targetFile), keep (std::move (protectedFiles))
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
        fd = -1;
    }

    void ReplacingOutput::discard()
    {
        closeDescriptor();
        if (temporary != juce::File())
            ::unlink (temporary.getFullPathName().toRawUTF8());
        temporary = juce::File();
    }

    bool ReplacingOutput::check (juce::String& error) const
    {
        const auto path = target.getFullPathName();
        if (! target.getParentDirectory().isDirectory())
        {
            error = "the output folder does not exist: " + target.getParentDirectory().getFullPathName();
            return false;
        }

        struct stat st {};
        Identity existing;
        if (::stat (path.toRawUTF8(), &st) == 0)
        {
            if (! S_ISREG (st.st_mode))
            {
                error = "refusing to replace " + path + ": it is " + describeFileType (st.st_mode);
                return false;
            }
            existing = identityFrom (st);
        }

        const auto folders = foldersAround (target);
        for (const auto& p : keep)
        {
            bool inside = false;
            if (p.wholeFolder)
                for (const auto& folder : folders)
                    inside = inside || folder == p.identity;

            if (existing == p.identity)
            {
                error = "refusing to overwrite " + p.what + ": " + path + " names that same file";
                return false;
            }
            if (inside)
            {
                error = "refusing to write inside " + p.what + ": " + path;
                return false;
            }
        }
        return true;
    }

    std::unique_ptr<juce::OutputStream> ReplacingOutput::create (juce::String& error)
    {
        if (! check (error))
            return {};

        discard();
        writeError = 0;
        const auto folder = target.getParentDirectory();
        juce::Random random; // its own: the jobs of a batch create outputs at once

        // Created only if nothing of that name exists, never through a link, readable as any
        // new file is (the umask applies).
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            const auto candidate = folder.getChildFile ("." + target.getFileName() + ".quorl-"
                                                        + juce::String::toHexString (random.nextInt64()) + ".part");
            fd = ::open (candidate.getFullPathName().toRawUTF8(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0)
            {
                temporary = candidate;
                return std::make_unique<Stream> (fd, writeError);
            }
            if (errno != EEXIST)
                break;
        }

        error = "cannot create a temporary file in " + folder.getFullPathName() + ": " + lastError();
        return {};
    }

    bool ReplacingOutput::commit (juce::String& error)
    {
        if (fd < 0 || temporary == juce::File())
        {
            error = "nothing was written to " + target.getFullPathName();
            return false;
        }

        if (writeError != 0)
        {
            error = "writing " + target.getFullPathName() + " failed: " + juce::String::fromUTF8 (std::strerror (writeError));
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
            error = "writing " + target.getFullPathName() + " failed: " + lastError();
            discard();
            return false;
        }
        closeDescriptor();

        if (::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        {
            error = "cannot move the finished file to " + target.getFullPathName() + ": " + lastError();
            discard();
            return false;
        }
        temporary = juce::File();

        const int folderFd = ::open (target.getParentDirectory().getFullPathName().toRawUTF8(),
                                     O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folderFd >= 0)
        {
            ::fsync (folderFd);
            ::close (folderFd);
        }
        return true;
    }
}
