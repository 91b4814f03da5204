// The JACK test client and settings-file helper of tests/standalone/run-jack.sh.
//
//   quorl_standalone_client signal reverb|dry|silent
//       Connects to the running JACK server as "quorl-signal", feeds a 440 Hz sine at -12 dBFS
//       into Quorl's two inputs for one second, then silence, records Quorl's two outputs for
//       three seconds in all and checks the recording: with "reverb" it must sound while the
//       sine plays and keep sounding after it stopped (the tail); with "dry" it must be the sine
//       itself, at its level, and silence after it; with "silent" (a muted input) it must be
//       silence throughout. Prints the levels it measured.
//   quorl_standalone_client get-state SETTINGS PARAM
//   quorl_standalone_client set-state SETTINGS PARAM VALUE
//       Reads or changes a parameter in the plug-in state that the standalone application keeps
//       in its settings file (the framework's properties file, value "filterState").

#include <jack/jack.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace
{
    constexpr int channels = 2;
    constexpr double sineSeconds = 1.0;
    // The recording has to outlast the tail window that runSignal measures, which ends 0.7 s after
    // the sine, at 1.7 s. Shortening this below that leaves levelDb with a clipped or empty range.
    constexpr double recordSeconds = 3.0;
    constexpr float sineAmplitude = 0.25f; // -12 dBFS

    // State shared by runSignal's thread and JACK's process thread. Everything except the two
    // atomics and the samples is filled in before the client is activated. The callback alone then
    // writes the samples, and runSignal reads them once position has reached totalFrames.
    struct Session
    {
        jack_client_t* client = nullptr;
        jack_port_t* play[channels] {};
        jack_port_t* record[channels] {};
        std::vector<float> recorded[channels];
        size_t sineFrames = 0;
        size_t totalFrames = 0;
        // Phase advance of the sine in radians per frame, about 0.0576 at 48000 Hz.
        double phaseStep = 0.0;
        // Set only after every port is connected, so that frame 0 of the recording already passes
        // through Quorl.
        std::atomic<bool> running { false };
        // Index of the next frame, both in the sine and in the recording. It stops at totalFrames,
        // which also tells runSignal that the recording is complete.
        std::atomic<size_t> position { 0 };
    };

    // Called by JACK on its real-time thread once per cycle. It plays and records under the same
    // index, so the recording lags the sine by the latency of the connection. It uses only storage
    // allocated before activation.
    int process (jack_nframes_t frames, void* arg)
    {
        auto& s = *static_cast<Session*> (arg);
        float* out[channels];
        const float* in[channels];
        for (int c = 0; c < channels; ++c)
        {
            // The port buffers are fetched anew in each cycle because JACK does not promise the
            // same address from one cycle to the next.
            out[c] = static_cast<float*> (jack_port_get_buffer (s.play[c], frames));
            in[c] = static_cast<const float*> (jack_port_get_buffer (s.record[c], frames));
        }

        const bool running = s.running.load();
        size_t pos = s.position.load();
        for (jack_nframes_t i = 0; i < frames; ++i)
        {
            // Stays zero before the start, after the sine and after the end. The output is still
            // written then, since JACK does not clear it for the client.
            float x = 0.0f;
            if (running && pos < s.totalFrames)
            {
                // The phase comes from the absolute frame number, so no rounding error builds up.
                // One second of 440 Hz is 440 whole cycles, so the sine stops at a zero crossing
                // and adds no click to the tail.
                if (pos < s.sineFrames)
                    x = sineAmplitude * (float) std::sin (s.phaseStep * (double) pos);
                for (int c = 0; c < channels; ++c)
                    s.recorded[c][pos] = in[c][i];
                ++pos;
            }
            for (int c = 0; c < channels; ++c)
                out[c][i] = x;
        }
        // Stored after the samples are written: a thread that reads totalFrames here may also read
        // the whole recording.
        s.position.store (pos);
        return 0;
    }

    // The level in dBFS of both channels of the recording between two times (seconds).
    double levelDb (const Session& s, double rate, double from, double to)
    {
        // The window must start before it ends and inside the recording, because the frame count b
        // - a is unsigned and is divided by below. At 48000 Hz, 0.2 s starts at frame 9600.
        const auto a = (size_t) (from * rate);
        const auto b = std::min ((size_t) (to * rate), s.totalFrames);
        double sum = 0.0;
        for (int c = 0; c < channels; ++c)
            for (size_t i = a; i < b; ++i)
                sum += (double) s.recorded[c][i] * s.recorded[c][i];
        // One mean over both channels, so losing one of two equal channels lowers the level by 3
        // dB, which is enough to fail the 1 dB tolerance of the dry check.
        const double rms = std::sqrt (sum / (double) (channels * (b - a)));
        // The floor turns digital silence into -240 dB instead of minus infinity.
        return 20.0 * std::log10 (std::max (rms, 1e-12));
    }

    // Polls until the port exists, since Quorl may register its ports later than this client
    // starts. The port is looked up before the deadline is tested, so one that is already there
    // succeeds even with a wait of zero.
    bool waitForPort (jack_client_t* client, const char* name, double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
        while (jack_port_by_name (client, name) == nullptr)
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }
        return true;
    }

    // Returns 0 when the recording meets the expectation, 1 when the connection, the recording or
    // a check fails, and 2 for an unknown expectation.
    int runSignal (const std::string& expect)
    {
        if (expect != "reverb" && expect != "dry" && expect != "silent")
        {
            std::fprintf (stderr, "signal takes reverb, dry or silent\n");
            return 2;
        }

        Session s;
        jack_status_t status {};
        // JackNoStartServer makes this fail when no server runs, rather than start one of its own.
        s.client = jack_client_open ("quorl-signal", JackNoStartServer, &status);
        if (s.client == nullptr)
        {
            std::fprintf (stderr, "cannot reach the JACK server (status 0x%x)\n", (unsigned) status);
            return 1;
        }

        const double rate = jack_get_sample_rate (s.client);
        s.sineFrames = (size_t) (sineSeconds * rate);
        s.totalFrames = (size_t) (recordSeconds * rate);
        s.phaseStep = 2.0 * M_PI * 440.0 / rate;
        // Sized in full before activation, because the callback writes by index and must not
        // allocate.
        for (auto& r : s.recorded)
            r.assign (s.totalFrames, 0.0f);

        for (int c = 0; c < channels; ++c)
        {
            const auto n = std::to_string (c + 1);
            // Directions are seen from this client: its out ports feed Quorl's inputs, and its in
            // ports take Quorl's outputs.
            s.play[c] = jack_port_register (s.client, ("out_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            s.record[c] = jack_port_register (s.client, ("in_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        }
        // JACK accepts a process callback only while the client is inactive. It keeps the pointer
        // to s, so s must live until the client is deactivated.
        jack_set_process_callback (s.client, process, &s);

        // Starts as a failure, so that a failed activation, a missing port or a stalled server
        // needs no assignment of its own.
        int result = 1;
        // Ports can be connected only once the client is active. The callback therefore already
        // runs during the connecting and plays silence until running is set.
        if (jack_activate (s.client) == 0)
        {
            bool connected = true;
            for (int c = 0; c < channels && connected; ++c)
            {
                const auto n = std::to_string (c + 1);
                const auto quorlIn = "Quorl:in_" + n;
                const auto quorlOut = "Quorl:out_" + n;
                if (! waitForPort (s.client, quorlIn.c_str(), 30.0) || ! waitForPort (s.client, quorlOut.c_str(), 30.0))
                {
                    std::fprintf (stderr, "Quorl has not registered %s and %s\n", quorlIn.c_str(), quorlOut.c_str());
                    connected = false;
                    break;
                }
                // jack_connect takes the source first and the destination second, hence the
                // swapped order in the two calls.
                connected = jack_connect (s.client, jack_port_name (s.play[c]), quorlIn.c_str()) == 0
                         && jack_connect (s.client, quorlOut.c_str(), jack_port_name (s.record[c])) == 0;
                if (! connected)
                    std::fprintf (stderr, "cannot connect to %s / %s\n", quorlIn.c_str(), quorlOut.c_str());
            }

            if (connected)
            {
                s.running = true;
                // Ten seconds more than the recording needs, so a server that stops calling the
                // callback ends the wait.
                const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (recordSeconds + 10.0);
                while (s.position.load() < s.totalFrames && std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for (std::chrono::milliseconds (50));

                if (s.position.load() < s.totalFrames)
                {
                    std::fprintf (stderr, "the server stopped running the client (%zu of %zu frames)\n",
                                  s.position.load(), s.totalFrames);
                }
                else
                {
                    // The sine while it plays (past the first block's latency), and the tail:
                    // from 0.2 s after the sine stopped to 0.7 s after.
                    const double during = levelDb (s, rate, 0.2, sineSeconds - 0.05);
                    const double tail = levelDb (s, rate, sineSeconds + 0.2, sineSeconds + 0.7);
                    // The RMS level of the sine, to compare with levelDb: a peak of 0.25 gives
                    // 0.177, or about -15.05 dBFS.
                    const double sineLevel = 20.0 * std::log10 (sineAmplitude / std::sqrt (2.0));
                    std::printf ("recorded %.1f s at %.0f Hz: %.1f dBFS while the sine (%.1f dBFS) plays, %.1f dBFS 0.2-0.7 s after it\n",
                                 recordSeconds, rate, during, sineLevel, tail);
                    // Both limits are relative: the output may lie up to 30 dB below the sine, and
                    // the tail up to 30 dB below the output. An output at -18 dBFS needs a tail of
                    // at least -48 dBFS.
                    if (expect == "reverb")
                    {
                        result = 0;
                        if (during < sineLevel - 30.0)
                        {
                            std::fprintf (stderr, "FAILED: the output is (nearly) silent while the sine plays\n");
                            result = 1;
                        }
                        if (tail < during - 30.0)
                        {
                            std::fprintf (stderr, "FAILED: no reverb tail after the sine stopped\n");
                            result = 1;
                        }
                    }
                    else if (expect == "silent")
                    {
                        result = 0;
                        const double whole = levelDb (s, rate, 0.0, recordSeconds);
                        if (whole > -90.0)
                        {
                            std::fprintf (stderr, "FAILED: the output sounds (%.1f dBFS) with the input muted\n", whole);
                            result = 1;
                        }
                    }
                    else
                    {
                        result = 0;
                        // Accepts about -16.05 to -14.05 dBFS, so a wrong gain fails in either
                        // direction.
                        if (std::abs (during - sineLevel) > 1.0)
                        {
                            std::fprintf (stderr, "FAILED: the dry output is not the sine's level\n");
                            result = 1;
                        }
                        if (tail > -90.0)
                        {
                            std::fprintf (stderr, "FAILED: the dry output still sounds after the sine stopped\n");
                            result = 1;
                        }
                    }
                }
            }
            s.running = false;
            // After this returns JACK no longer calls process, so s can go out of scope.
            jack_deactivate (s.client);
        }
        jack_client_close (s.client);
        return result;
    }

    // The settings file's plug-in state: the framework's properties file holds it as the
    // value "filterState", in the framework's base-64 form of the processor's state block.
    juce::XmlElement* findFilterState (juce::XmlElement& properties)
    {
        for (auto* value : properties.getChildWithTagNameIterator ("VALUE"))
            if (value->getStringAttribute ("name") == "filterState")
                return value;
        return nullptr;
    }

    int runState (int argc, char** argv)
    {
        const bool set = std::string (argv[1]) == "set-state";
        // argc counts the program's name and the command too, so reading takes four and writing
        // five.
        if (argc != (set ? 5 : 4))
        {
            std::fprintf (stderr, "usage: get-state SETTINGS PARAM | set-state SETTINGS PARAM VALUE\n");
            return 2;
        }
        // A relative path is resolved against the working directory, while an absolute one is
        // taken as it is.
        const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
        const juce::String param (argv[3]);

        auto properties = juce::parseXML (file);
        auto* stateValue = properties != nullptr ? findFilterState (*properties) : nullptr;
        juce::MemoryBlock block;
        if (stateValue == nullptr || ! block.fromBase64Encoding (stateValue->getStringAttribute ("val")))
        {
            std::fprintf (stderr, "%s holds no plug-in state\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
        // Undoes copyXmlToBinary. It gives null for a block that is not in that form, which then
        // ends in the missing parameter message below.
        auto state = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        juce::XmlElement* element = nullptr;
        // The loop does not stop at a match, so the last of several equal ids counts. The element
        // belongs to state, which must stay alive until it is written back.
        if (state != nullptr)
            for (auto* p : state->getChildWithTagNameIterator ("PARAM"))
                if (p->getStringAttribute ("id") == param)
                    element = p;
        if (element == nullptr)
        {
            std::fprintf (stderr, "the plug-in state holds no parameter %s\n", param.toRawUTF8());
            return 1;
        }

        if (! set)
        {
            std::printf ("%s\n", element->getStringAttribute ("value").toRawUTF8());
            return 0;
        }

        // The text becomes a number first, so text that does not start with one is stored as 0.
        element->setAttribute ("value", juce::String (argv[4]).getDoubleValue());
        // Packs in the reverse order of the reading: tree to block, block to base-64, and that
        // into the VALUE element, which is part of properties. Writing properties back thus keeps
        // the file's other values.
        juce::MemoryBlock changed;
        juce::AudioProcessor::copyXmlToBinary (*state, changed);
        stateValue->setAttribute ("val", changed.toBase64Encoding());
        if (! properties->writeTo (file))
        {
            std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
        return 0;
    }
}

int main (int argc, char** argv)
{
    // Empty when no argument is given, so the program falls through to the usage text and exit
    // code 2. A state command with a wrong argument count gets its message from runState instead.
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "signal" && argc == 3)
        return runSignal (argv[2]);
    if (command == "get-state" || command == "set-state")
        return runState (argc, argv);
    std::fprintf (stderr, "usage: quorl_standalone_client signal reverb|dry|silent | get-state SETTINGS PARAM | set-state SETTINGS PARAM VALUE\n");
    return 2;
}
