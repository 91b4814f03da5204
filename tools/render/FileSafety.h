#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

#include <vector>

// How the render tool reads and replaces files without ever blocking on, swallowing or
// destroying something that is not the plain file the user meant: every input is checked on the
// handle that is then read, files are told apart by their identity (device and inode) rather than
// by how their paths are spelt, and an output is written as a file without a name that takes the
// target's name only when complete, so that no ending of the process leaves a partial file.
namespace FileSafety
{
    // A file's identity. Two paths name the same file when their identities are equal, however
    // they are spelt (links, "..", hard links).
    struct Identity
    {
        dev_t device = 0;
        ino_t inode = 0;
        bool valid = false;

        bool operator== (const Identity& other) const noexcept
        {
            return valid && other.valid && device == other.device && inode == other.inode;
        }
    };

    // stat() of a path, following links; invalid when nothing is there.
    Identity identityOf (const juce::File& file);

    // "a directory", "a FIFO", "a character device" ... for a stat mode.
    juce::String describeFileType (mode_t mode);

    // A path as messages show it: control characters (a newline, an escape, ...) and
    // backslashes escaped C-style (\n, \x1b, \\), so that a name cannot break or
    // colour the line it is printed in.
    juce::String describePath (const juce::File& file);
    juce::String describePath (const juce::String& path);

    // Every signal that would end the process without a word (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
    // SIGPIPE, SIGXFSZ, SIGUSR1, SIGALRM, ... and the real-time signals) only records that it
    // came: the tool checks interruption() between blocks, removes what it was writing and exits
    // with 128 + the signal. A signal ignored when the tool started (SIGHUP under nohup) stays
    // ignored. A second SIGINT, SIGTERM, SIGHUP or SIGQUIT ends the process at once, after
    // removing any temporary file that has a name; so does a crash (SIGSEGV, SIGBUS, SIGFPE,
    // SIGILL, SIGABRT ...), which then ends the process as it would have. Process-wide; safe
    // with several threads.
    void catchInterruptions();
    int interruption() noexcept; // the first signal received, or 0

    // "SIGINT", "SIGXFSZ", "SIGRTMIN+3" ...
    juce::String signalName (int signalNumber);

    // Why that signal came, when the tool knows more than its name (SIGXFSZ and SIGXCPU: the
    // file-size or CPU-time limit of the process); empty otherwise.
    juce::String signalCause (int signalNumber);

    // A file opened for reading after checking, on the open handle, that it is a regular file of
    // at most maxBytes. Nothing is read beyond the size seen when it was opened.
    class InputFile
    {
    public:
        InputFile() = default;
        ~InputFile();
        InputFile (const InputFile&) = delete;
        InputFile& operator= (const InputFile&) = delete;

        // False with a message (naming the file) when it cannot be opened or is refused.
        bool open (const juce::File& file, juce::int64 maxBytes, juce::String& error);

        int descriptor() const noexcept { return fd; }
        juce::int64 size() const noexcept { return bytes; }
        const Identity& identity() const noexcept { return id; }

    private:
        int fd = -1;
        juce::int64 bytes = 0;
        Identity id;
    };

    // Reads an already opened descriptor with pread(), within the size it was checked to have.
    // It does not own the descriptor. hasShrunk() tells whether the file ended before that size
    // (it shrank while it was read); such a stream reads nothing more.
    class DescriptorInputStream : public juce::InputStream
    {
    public:
        DescriptorInputStream (int descriptor, juce::int64 size) : fd (descriptor), length (size) {}

        juce::int64 getTotalLength() override { return length; }
        bool isExhausted() override { return position >= length || shrank; }
        int read (void* destBuffer, int maxBytesToRead) override;
        juce::int64 getPosition() override { return position; }
        bool setPosition (juce::int64 newPosition) override;

        bool hasShrunk() const noexcept { return shrank; }

    private:
        int fd;
        juce::int64 length;
        juce::int64 position = 0;
        bool shrank = false;
    };

    // A file the output must never replace, and how to name it in the refusal.
    struct Protected
    {
        Identity identity;
        juce::String what;         // e.g. "the input file"
        bool wholeFolder = false;  // also refuse anything inside it (a plug-in bundle)
    };

    // Writes a new file in the target's folder and puts it in the target's place when complete.
    // A target that is a symbolic link is written through: the file it leads to (made if it does
    // not exist) is replaced in its own folder, and the link stays. The target may be missing or
    // a regular file that is none of the protected ones, that its owner may write and that the
    // user may replace in its folder (a sticky folder's file of another user is refused);
    // anything else (a directory, FIFO, device, socket, a write-protected file) is refused. A
    // replaced file keeps its permission bits.
    //
    // The file is made without a name (O_TMPFILE), so that whatever ends the process, even
    // SIGKILL or a crash, it vanishes with it; commit() links it under the target's name, or,
    // to replace an existing target, under a hidden name renamed over the target at once, with
    // signals blocked between the two calls (only SIGKILL or a power cut in that instant leaves
    // the finished file under the hidden name). Where the file system cannot make such a file
    // (FAT, many FUSE and network file systems) it is written as a hidden
    // ".NAME.quorl-XXXXXXXXXXXXXXXX.part" beside the target, shortened to the folder's name
    // limit, and renamed over it; that one is removed when the object goes without commit()
    // having succeeded and on any catchable signal, but SIGKILL leaves it. Each object may be
    // used on a thread of its own.
    class ReplacingOutput
    {
    public:
        ReplacingOutput (const juce::File& target, std::vector<Protected> keep);
        ~ReplacingOutput();
        ReplacingOutput (const ReplacingOutput&) = delete;
        ReplacingOutput& operator= (const ReplacingOutput&) = delete;

        // Whether the target may be replaced; false with a message when not.
        bool check (juce::String& error) const;

        // Checks, then creates the temporary file. The stream writes to it and belongs to the
        // caller, who must delete it before commit().
        std::unique_ptr<juce::OutputStream> create (juce::String& error);

        // Checks again, gives the file the target's permission bits, flushes it to disk and
        // renames it over the target.
        bool commit (juce::String& error);

        // Removes the temporary file now (an interrupted or failed render).
        void discard();

        const juce::File& getTarget() const noexcept { return target; }

        // The reason a write through the stream failed ("writing PATH failed: No space left on
        // device"), or empty.
        juce::String writeFailure() const;

        // Whether the file being written has no name (false on a file system that refuses
        // such files, where a hidden temporary file is used).
        bool isUnnamed() const noexcept { return fd >= 0 && temporaryName.isEmpty(); }

    private:
        class Stream;

        juce::String linkProblem;   // why the target's symbolic links cannot be followed, or empty
        juce::File target;          // the file the path given names, its symbolic links followed
        std::vector<Protected> keep;
        int folderFd = -1;
        int fd = -1;
        juce::String temporaryName; // the hidden file's name in the folder; empty for an unnamed file
        int registration = -1;      // its slot among the names a signal removes
        int writeError = 0;         // errno of a failed write through the stream create() handed out

        void closeDescriptor();
        bool openUnnamed();
        bool openNamed (juce::String& error);
        bool linkIntoPlace (juce::String& error);
    };
}
