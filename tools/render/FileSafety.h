#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

#include <vector>

// How the render tool reads and replaces files without ever blocking on, swallowing or
// destroying something that is not the plain file the user meant: every input is checked on the
// handle that is then read, files are told apart by their identity (device and inode) rather than
// by how their paths are spelt, and an output is written beside its target and renamed over it
// only when complete.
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

    // SIGINT, SIGTERM and SIGHUP only record that they came; the tool checks interruption()
    // between blocks and cleans up before it exits.
    void catchInterruptions();
    int interruption() noexcept; // the signal received, or 0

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
    // It does not own the descriptor. ranShort() tells whether a read asked for bytes beyond
    // the end.
    class DescriptorInputStream : public juce::InputStream
    {
    public:
        DescriptorInputStream (int descriptor, juce::int64 size) : fd (descriptor), length (size) {}

        juce::int64 getTotalLength() override { return length; }
        bool isExhausted() override { return position >= length; }
        int read (void* destBuffer, int maxBytesToRead) override;
        juce::int64 getPosition() override { return position; }
        bool setPosition (juce::int64 newPosition) override;

        bool ranShort() const noexcept { return shortRead; }
        void clearShortRead() noexcept { shortRead = false; }

    private:
        int fd;
        juce::int64 length;
        juce::int64 position = 0;
        bool shortRead = false;
    };

    // A file the output must never replace, and how to name it in the refusal.
    struct Protected
    {
        Identity identity;
        juce::String what;         // e.g. "the input file"
        bool wholeFolder = false;  // also refuse anything inside it (a plug-in bundle)
    };

    // Writes a new file beside a target and renames it over the target when complete. The
    // target may be missing or a regular file that is none of the protected ones; anything else
    // (a directory, FIFO, device, socket) is refused. A replaced file keeps its permission bits.
    // The temporary file is removed when the object goes without commit() having succeeded.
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

    private:
        class Stream;

        juce::File target;
        std::vector<Protected> keep;
        juce::File temporary;
        int fd = -1;
        int writeError = 0; // errno of a failed write through the stream create() handed out

        void closeDescriptor();
    };
}
