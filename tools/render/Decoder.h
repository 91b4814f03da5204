#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "tools/render/DecoderProtocol.h"

#include <sys/types.h>
#include <time.h>

#include <vector>

// Decodes an input file in a child process (DecoderChild.h), so that whatever a decoder library
// does with a hostile file (a crash, a fatal signal, an endless loop) ends only that child. The
// parent hands the child the descriptor it opened and checked, reads the frames it streams,
// checks every message, and stops the child when it makes no progress for the watchdog's time,
// when the tool is interrupted, or when the object goes. A child that waits for its file (a
// read that has not returned, using no processor time: a network share, a disk spinning up) is
// not one that spins: it is given fileWaitFactor times as long, and the user is told.
class Decoder
{
public:
    // No new audio (or no first message) for this long, while the child reads nothing further
    // into its file, ends the child.
    static constexpr int defaultWatchdogMilliseconds = 5000;
    // One read of the input that has not returned is waited for this many times as long.
    static constexpr int fileWaitFactor = 60;

    explicit Decoder (int watchdogMilliseconds = defaultWatchdogMilliseconds);
    ~Decoder();
    Decoder (const Decoder&) = delete;
    Decoder& operator= (const Decoder&) = delete;

    enum class Status { ok, refused, failed, interrupted };

    // Starts the child on the open, checked descriptor of a file of the given size and waits for
    // what it says of the header. ok: the format below is known; refused: the file is not one
    // the tool renders (reason in error); failed: the decoder crashed, stalled or misbehaved
    // (error says how, naming the path); interrupted: the tool was told to stop.
    Status start (int descriptor, juce::int64 size, const juce::String& path, juce::String& error);

    double sampleRate() const noexcept { return rate; }
    int numChannels() const noexcept { return channels; }
    int fileChannels() const noexcept { return sourceChannels; }
    juce::int64 estimatedFrames() const noexcept { return estimate; } // for progress only
    const juce::String& description() const noexcept { return describedAs; }

    // Fills up to numSamples frames into the buffer's first channels from sample 0 and clears
    // the rest. Sets frames to how many came from the file: fewer than asked only at the end of
    // its audio (then finished() is true). Warnings the child sends are printed as they come.
    Status read (juce::AudioBuffer<float>& buffer, int numSamples, int& frames, juce::String& error);

    bool finished() const noexcept { return ended; }
    juce::int64 framesDelivered() const noexcept { return delivered; }

    // Samples beyond this (+40 dBFS) are counted as far beyond full scale: no mix goes there,
    // but integers stored as floats unscaled or damaged float data do.
    static constexpr float farBeyondFullScale = 100.0f;

private:
    int watchdog;
    pid_t pid = -1;
    int pipe = -1;
    DecoderProtocol::State* state = nullptr; // shared with the child (DecoderProtocol.h)
    int stateFile = -1;
    clockid_t childClock {};
    bool haveChildClock = false;
    juce::String path, kind; // kind: "FLAC" ... once the child has described the file
    juce::int64 fileSize = 0;
    double rate = 0;
    int channels = 0, sourceChannels = 0;
    juce::int64 estimate = 0, delivered = 0;
    juce::String describedAs;
    bool ended = false;
    int warnings = 0;
    static constexpr int maxWarnings = 8;
    // How long this side has waited for the child since its last audio (or its description),
    // counted only while waiting and at most a poll's time a wait: time the renderer spends
    // elsewhere (clearing the plug-in between two files of a batch, a loaded machine), or the
    // whole tool spends suspended (Ctrl-Z), is not the child's. Messages other than audio do
    // not count as progress; reading further into the file than before does.
    juce::int64 waitedInVain = 0;
    // How long the child has waited for its current read of the file (reset when a read ends),
    // and what was last seen of it.
    juce::int64 waitedForFile = 0, childCpuNanoseconds = -1;
    std::uint32_t readsEndedSeen = 0;
    std::uint64_t furthestReadSeen = 0;
    bool saidWaiting = false;
    juce::int64 nonFinite = 0, farBeyond = 0;
    float peak = 0;

    std::vector<float> pending; // interleaved frames received and not yet handed out
    std::vector<char> payload;  // the message being received, kept so that messages reuse its memory
    size_t pendingAt = 0;

    Status receive (juce::String& error);
    // receive()'s steps: a message the child should not have sent (the decoder is stopped), the
    // description of the file, a block of audio, and the end (how the child exits).
    Status invalidMessage (const juce::String& what, juce::String& error);
    Status takeFormat (juce::String& error);
    Status takeAudio (juce::String& error);
    Status takeEnd (juce::String& error);
    Status readBytes (void* destination, size_t count, juce::String& error);
    Status childFailed (juce::String& error);
    void account (juce::int64 waited); // adds a wait to waitedInVain or waitedForFile
    juce::String outOfMemory() const;  // the failure when an allocation in the child was refused, else empty
    void reportSamples() const;
    void stop();
    juce::String decoderName() const; // "the FLAC decoder"
};
