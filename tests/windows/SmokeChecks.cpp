/*
 * Exercises a built plug-in module from the host's side and turns what it observes into counted
 * PASS, FAIL and SKIP lines. `run` drives it: the description is read first, then one instance
 * goes through the parameter and audio checks, and the state and editor checks load instances of
 * their own, so a failure in one part does not keep the later ones from running. The shared
 * `Report` carries the results, while `processBlocks` feeds the audio and state checks. Layout,
 * parameter changes and processing depend on order, because each audio step starts from whatever
 * the previous one left in the instance.
 */
#include "SmokeChecks.h"

#include "RoamingFolder.h"
#include "params/ParameterTable.h"
#include "presets/PresetFiles.h"
#include "tests/support/HostedState.h"
#include "tools/hosting/QuorlHost.h"

#include <cmath>
#include <functional>
#include <iostream>

namespace Smoke
{
    // Hands `ok` back unchanged, so a caller can record a result and guard its next step in one
    // expression, as in `if (! report.check (...)) return;`.
    bool Report::check (bool ok, const juce::String& name, const juce::String& detail)
    {
        if (ok)
        {
            ++passed;
            std::cout << "PASS " << name;
        }
        else
        {
            ++failed;
            std::cout << "FAIL " << name;
        }
        // The detail is printed on a pass too, which leaves measured values such as peaks and
        // largest errors in the log of a good run.
        if (detail.isNotEmpty())
            std::cout << ": " << detail;
        // `endl` flushes each line, so the results so far are already out if the module takes the
        // whole process down in a later check.
        std::cout << std::endl;
        return ok;
    }

    // Touches neither `passed` nor `failed`, so a skipped check leaves the program's exit code as
    // it was.
    void Report::skip (const juce::String& name, const juce::String& reason)
    {
        ++skipped;
        std::cout << "SKIP " << name << ": " << reason << std::endl;
    }

    namespace
    {
        constexpr double sampleRate = 48000.0;
        // At 48 kHz a block lasts about 10.7 ms. The block counts below follow from that: 190
        // blocks are 97280 samples, about 2.03 s, and 50 blocks are 25600 samples, about 0.53 s.
        constexpr int blockSize = 512;

        // The twelve presets that the editor writes on its first start, in table order.
        const char* const factoryPresetNames[] = {
            "Init", "Soft Focus", "Candy Cloud", "Cathedral Melt", "Ghost Choir", "Shimmer Lift",
            "Frozen Lake", "Tape Drip", "Deep Violet", "Washed Out", "Haunted Pad", "Endless Sunday"
        };

        // Records a failed check under the name `what` when loading fails, so callers just return
        // on null. Success is not recorded here; a caller that wants a PASS line has to add it.
        std::unique_ptr<juce::AudioPluginInstance> load (const Options& options, Report& report, const juce::String& what)
        {
            juce::String error;
            auto instance = QuorlHost::load (options.module, sampleRate, blockSize, error);
            if (instance == nullptr)
                report.check (false, what, "could not load the module: " + error);
            return instance;
        }

        // Gives input and output the same channel set and prepares the processor again. On a
        // refused layout it returns with the processor still released, so nothing may be processed
        // after a false result.
        bool setLayout (juce::AudioProcessor& p, const juce::AudioChannelSet& set)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (set);
            layout.outputBuses.add (set);
            // Buses may only be rearranged while the processor is not prepared, hence the release
            // before the request.
            p.releaseResources();
            if (! p.setBusesLayout (layout))
                return false;
            p.prepareToPlay (sampleRate, blockSize);
            // Acceptance alone is not enough: the channel counts must really have changed, since
            // `processBlocks` sizes its buffer from them.
            return p.getTotalNumInputChannels() == set.size() && p.getTotalNumOutputChannels() == set.size();
        }

        // Runs blocks of `input` through the plug-in; false with a message as soon as an output
        // sample is not finite. The last block's output stays in `last`.
        bool processBlocks (juce::AudioProcessor& p, int numBlocks, const std::function<float (juce::int64)>& input,
                            juce::AudioBuffer<float>& last, juce::String& error)
        {
            // `processBlock` works in place, so the one buffer needs room for whichever side has
            // more channels.
            const int channels = juce::jmax (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
            last.setSize (channels, blockSize);
            juce::MidiBuffer midi;
            // Time restarts at zero on each call, so `input` sees positions within this run and
            // not since the instance was loaded.
            juce::int64 t = 0;

            for (int b = 0; b < numBlocks; ++b)
            {
                for (int i = 0; i < blockSize; ++i)
                {
                    // Evaluated once per sample position and then copied to every channel. Calling
                    // it per channel would advance the random generator in `testSignal` each time
                    // and give the channels different noise.
                    const float x = input (t + i);
                    for (int ch = 0; ch < channels; ++ch)
                        last.setSample (ch, i, x);
                }
                t += blockSize;

                p.processBlock (last, midi);

                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        if (! std::isfinite (last.getSample (ch, i)))
                        {
                            // Stops at the first bad sample, so the message names the earliest bad
                            // block and `last` still holds that block's output.
                            error = "sample " + juce::String (i) + " of channel " + juce::String (ch) + " in block "
                                    + juce::String (b) + " is not finite";
                            return false;
                        }
            }
            return true;
        }

        // The largest absolute sample over all channels, or 0 for a buffer without channels.
        float peak (const juce::AudioBuffer<float>& buffer)
        {
            float m = 0.0f;
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                m = juce::jmax (m, buffer.getMagnitude (ch, 0, buffer.getNumSamples()));
            return m;
        }

        // A tone with a noise burst, loud enough to drive every stage of the effect.
        float testSignal (juce::int64 t)
        {
            // Static, so the noise carries on from one run to the next: the mono check gets other
            // values than the stereo check before it. The fixed seed keeps the whole sequence
            // repeatable.
            static juce::Random random (1234);
            const float tone = 0.4f * std::sin (2.0f * juce::MathConstants<float>::pi * 220.0f * (float) t / (float) sampleRate);
            // The burst fills the first 4800 of every 24000 samples, 0.1 s in each half second. In
            // a run of 190 blocks the last block starts at sample 96768, which is 768 into the
            // fifth period, so the block whose peak is measured is fed noise as well as tone. Tone
            // and noise together stay within 0.7.
            const float burst = (t % 24000) < 4800 ? 0.3f * (random.nextFloat() * 2.0f - 1.0f) : 0.0f;
            return tone + burst;
        }

        void checkDescription (const Options& options, Report& report)
        {
            juce::PluginDescription d;
            juce::String error;
            if (! report.check (QuorlHost::describe (options.module, d, error), "module lists one plug-in", error))
                return;

            // `QUORL_VERSION` is compiled into this program, so the module has to carry the same
            // version as the test that loads it.
            report.check (d.name == "Quorl" && d.manufacturerName == "Mirvane" && d.version == QUORL_VERSION
                              && d.category == "Fx|Reverb" && ! d.isInstrument && d.pluginFormatName == "VST3",
                          "description",
                          "name '" + d.name + "', vendor '" + d.manufacturerName + "', version '" + d.version
                              + "', category '" + d.category + "'");
        }

        void checkParameters (juce::AudioProcessor& p, Report& report)
        {
            const auto& params = p.getParameters();
            juce::StringArray wrong;
            // Bounded by both lists, so a module with too few or too many parameters is still
            // compared as far as the two overlap; the difference in size fails the check below.
            for (size_t i = 0; i < ParameterTable::table.size() && (int) i < params.size(); ++i)
                if (params[(int) i]->getName (100) != ParameterTable::table[i].name)
                    wrong.add (juce::String ((int) i) + " is '" + params[(int) i]->getName (100) + "'");

            report.check (params.size() == (int) ParameterTable::table.size() && wrong.isEmpty(), "thirteen parameters in host order",
                          juce::String (params.size()) + " parameters" + (wrong.isEmpty() ? "" : "; " + wrong.joinIntoString (", ")));
        }

        // Expects mix and gain at their defaults on entry and puts them back at the end, because
        // `run` uses the same instance for stereo and then mono. If the layout is refused it
        // returns before changing either.
        void checkProcessing (juce::AudioProcessor& p, const juce::AudioChannelSet& set, Report& report)
        {
            const auto label = set.size() == 1 ? juce::String ("mono") : juce::String ("stereo");
            if (! report.check (setLayout (p, set), label + " layout accepted"))
                return;

            juce::AudioBuffer<float> last;
            juce::String error;
            float maxPeak = 0.0f;
            bool ok = true;
            // Two seconds of signal, then two of silence for the tail.
            ok = processBlocks (p, 190, testSignal, last, error);
            // `last` is overwritten by each block, so this is the peak of the run's final block;
            // the test for finite samples covers all the blocks.
            maxPeak = peak (last);
            // Skipped after a failure, so `error` keeps the first message.
            ok = ok && processBlocks (p, 190, [] (juce::int64) { return 0.0f; }, last, error);
            maxPeak = juce::jmax (maxPeak, peak (last));
            report.check (ok && maxPeak < 1.0f, label + " blocks give finite, clipped output",
                          ok ? "peak " + juce::String (maxPeak, 6) : error);

            // Mix 0 and +12 dB: the output is the dry input times 10^(12/20), below the clipper's
            // knee. First through the 10 ms followers, which settle to within a hair of it in half a
            // second (in single precision they stall a few 1e-5 short of the target)...
            const auto worstError = [] (const juce::AudioBuffer<float>& b)
            {
                // 0.3981072 is the expected output: 0.1 x 10^(12/20) = 0.1 x 3.98107. The result
                // is the largest distance from it over all channels and samples.
                float worst = 0.0f;
                for (int ch = 0; ch < b.getNumChannels(); ++ch)
                    for (int i = 0; i < b.getNumSamples(); ++i)
                        worst = juce::jmax (worst, std::abs (b.getSample (ch, i) - 0.3981072f));
                return worst;
            };
            const auto constant = [] (juce::int64) { return 0.1f; };
            juce::String setError;
            // `&&` stops at the first parameter that cannot be set, so `setError` explains that
            // one, and `paramsSet` then keeps both mix checks from passing.
            const bool paramsSet = QuorlHost::setParameter (p, ParameterTable::mix, 0.0f, setError)
                             && QuorlHost::setParameter (p, ParameterTable::gain, 12.0f, setError);
            // About 0.53 s is some 53 time constants of a 10 ms follower. Only the last block is
            // judged, and the 1e-4 limit leaves room for the small remainder.
            ok = paramsSet && processBlocks (p, 50, constant, last, error);
            const float settled = worstError (last);
            report.check (ok && settled <= 1.0e-4f, label + " mix 0 at +12 dB settles at 0.1 x 3.9810719",
                          ! paramsSet ? setError : ok ? "largest error " + juce::String (settled, 9) : error);

            // ... then exactly, with the followers snapped to their targets by a fresh prepare (JUCE's
            // host skips a prepare at unchanged settings, hence the release).
            p.releaseResources();
            p.prepareToPlay (sampleRate, blockSize);
            // One block is enough here, because nothing has to settle; that also allows a limit a
            // hundred times tighter than before.
            ok = paramsSet && processBlocks (p, 1, constant, last, error);
            const float exact = worstError (last);
            report.check (ok && exact <= 1.0e-6f, label + " mix 0 at +12 dB turns 0.1 into 0.3981072",
                          ! paramsSet ? setError : ok ? "largest error " + juce::String (exact, 9) : error);

            // Back to the defaults for whatever runs next.
            QuorlHost::setParameter (p, ParameterTable::mix, 1.0f, setError);
            QuorlHost::setParameter (p, ParameterTable::gain, 0.0f, setError);
            // VST3 hands parameter changes to the processor along with a process call, so a block
            // has to run for the restored values to arrive.
            processBlocks (p, 1, [] (juce::int64) { return 0.0f; }, last, error);
        }

        // Sets some parameters on one instance, moves its state into a second, fresh one and
        // compares the two. Both stay loaded to the end, since the comparison reads from each.
        void checkState (const Options& options, Report& report)
        {
            auto first = load (options, report, "state round trip");
            if (first == nullptr)
                return;

            // Values are in the parameter's own units, such as -6.5 dB for gain, not normalised to
            // 0..1.
            struct Setting { const char* id; float value; };
            const Setting settings[] = { { ParameterTable::blur, 0.73f }, { ParameterTable::drift, 0.61f },
                                         { ParameterTable::freeze, 1.0f }, { ParameterTable::mix, 0.42f },
                                         { ParameterTable::gain, -6.5f }, { ParameterTable::bypass, 1.0f } };
            juce::String error;
            for (const auto& s : settings)
                if (! QuorlHost::setParameter (*first, s.id, s.value, error))
                {
                    report.check (false, "state round trip", error);
                    return;
                }

            juce::AudioBuffer<float> scratch;
            first->prepareToPlay (sampleRate, blockSize);
            // The state comes from the processor side of the module, which learns of the new
            // settings through a process call. Without this block it could be saved with the old
            // values.
            processBlocks (*first, 1, [] (juce::int64) { return 0.0f; }, scratch, error);

            juce::MemoryBlock block;
            first->getStateInformation (block);
            // The host's block wraps the plug-in's own state, so that is taken out to look at its
            // root tag; the whole block, wrapper included, goes to the second instance.
            const auto inner = TestSupport::quorlStateInside (block);
            if (inner == nullptr)
            {
                report.check (false, "state round trip", "the module's state holds no Quorl state");
                return;
            }
            report.check (inner->hasTagName ("QuorlState"), "state is a QuorlState tree", "root '" + inner->getTagName() + "'");

            auto second = load (options, report, "state round trip");
            if (second == nullptr)
                return;
            second->setStateInformation (block.getData(), (int) block.getSize());
            second->prepareToPlay (sampleRate, blockSize);
            processBlocks (*second, 1, [] (juce::int64) { return 0.0f; }, scratch, error);

            juce::StringArray differences;
            for (const auto& info : ParameterTable::table)
            {
                const float a = QuorlHost::getParameter (*first, info.id);
                const float b = QuorlHost::getParameter (*second, info.id);
                // The tolerance follows each parameter's range: 0.0001 for one running from 0 to
                // 1, and 0.0024 for one spanning 24 units.
                if (std::abs (a - b) > 1.0e-4f * (info.maximum - info.minimum))
                    differences.add (juce::String (info.id) + " " + juce::String (a) + " -> " + juce::String (b));
            }
            // Agreement between the instances would also result if the settings had never taken
            // effect and both sat at their defaults. Comparing with the requested values rules
            // that out.
            for (const auto& s : settings)
                if (std::abs (QuorlHost::getParameter (*second, s.id) - s.value) > 1.0e-3f)
                    differences.add (juce::String (s.id) + " is not " + juce::String (s.value));

            report.check (differences.isEmpty(), "state round trip restores all thirteen parameters",
                          differences.joinIntoString ("; "));
        }

        // Returns true when the editor was created and the processor has let go of it afterwards.
        // A window that did not show is recorded as a failure but does not change the result.
        bool openAndCloseEditor (juce::AudioProcessor& p, Report& report, const juce::String& name)
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
            if (! report.check (editor != nullptr, name + " created"))
                return false;

            editor->setVisible (true);
            editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasCloseButton
                                  | juce::ComponentPeer::windowAppearsOnTaskbar);
            // The window needs a running message loop to appear and paint, so this must be called
            // on the message thread.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1500);

            const bool shown = editor->getPeer() != nullptr && editor->isShowing() && editor->getWidth() > 0
                               && editor->getHeight() > 0;
            report.check (shown, name + " shown in a window",
                          juce::String (editor->getWidth()) + " x " + juce::String (editor->getHeight()));

            // The editor has to be destroyed before the check below, as the processor goes on
            // reporting it as active until then.
            editor.reset();
            // Lets messages posted during closing be delivered before the editor is opened again
            // or the instance goes.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
            return report.check (p.getActiveEditor() == nullptr, name + " closed");
        }

        // Reads the folders from disk and gathers every problem into one check, so a single FAIL
        // line names all the files concerned.
        void checkFactoryPresets (const juce::File& root, bool existedBefore, Report& report)
        {
            const auto factory = root.getChildFile ("Factory");
            if (! factory.isDirectory())
            {
                report.check (false, "factory presets installed", "no folder " + factory.getFullPathName());
                return;
            }

            // Only a note: the files may then stem from an earlier run, so a pass does not show
            // that this run wrote them.
            if (existedBefore)
                std::cout << "note: the factory folder existed before the editor opened" << std::endl;

            // The shell's own answer gives a second opinion on the root folder. If it gives none,
            // `isDirectory` is false and the check fails.
            const juce::File roaming (juce::String (roamingAppDataFolder().c_str()));
            report.check (roaming.isDirectory() && root.isAChildOf (roaming), "presets live below the roaming application-data folder",
                          root.getFullPathName());

            juce::StringArray problems;
            for (const auto* name : factoryPresetNames)
            {
                const auto file = factory.getChildFile (juce::String (name) + ".xml");
                const auto xml = juce::parseXML (file);
                if (xml == nullptr || ! xml->hasTagName ("QuorlState") || xml->getStringAttribute ("presetName") != name)
                {
                    problems.add (file.getFileName() + " missing or not a Quorl preset");
                    // Without a valid tree there are no values to look up, so the freeze and gain
                    // tests are skipped for this file.
                    continue;
                }
                // Only "Frozen Lake" freezes; every factory preset leaves the output at 0 dB.
                const auto* freeze = xml->getChildByAttribute ("id", ParameterTable::freeze);
                const auto* gain = xml->getChildByAttribute ("id", ParameterTable::gain);
                const double wantFreeze = juce::String (name) == "Frozen Lake" ? 1.0 : 0.0;
                // The fallback of -1 matches none of the wanted values, so a missing attribute
                // counts as wrong instead of passing as 0. Exact comparison works because 0 and 1
                // are represented exactly.
                if (freeze == nullptr || gain == nullptr || freeze->getDoubleAttribute ("value", -1.0) != wantFreeze
                    || gain->getDoubleAttribute ("value", -1.0) != 0.0)
                    problems.add (file.getFileName() + " has the wrong freeze or gain value");
            }
            const auto marker = root.getChildFile (".factory-v1");
            // The content must be exactly "1"; even a trailing newline would fail.
            if (! marker.existsAsFile() || marker.loadFileAsString() != "1")
                problems.add ("marker .factory-v1 missing or not \"1\"");
            if (! root.getChildFile ("User").isDirectory())
                problems.add ("no User folder");

            report.check (problems.isEmpty(), "twelve factory presets, marker and user folder written",
                          problems.joinIntoString ("; "));
        }

        void checkEditor (const Options& options, Report& report)
        {
            // Worked out in this program rather than asked of the module, so the preset check also
            // shows that both arrive at the same folder.
            const auto root = PresetFiles::rootFolder();
            // Must be read before the editor opens, since opening it may create the folder.
            const bool existedBefore = root.getChildFile ("Factory").isDirectory();

            auto instance = load (options, report, "editor");
            if (instance == nullptr)
                return;
            instance->prepareToPlay (sampleRate, blockSize);

            if (! report.check (instance->hasEditor(), "module has an editor"))
                return;
            // A host may close the window and open it again while the plug-in lives on.
            if (openAndCloseEditor (*instance, report, "editor"))
                openAndCloseEditor (*instance, report, "editor reopened");

            // Runs even if the editor failed to open or close, so the state of the preset files is
            // reported either way.
            checkFactoryPresets (root, existedBefore, report);
        }
    }

    void run (const Options& options, Report& report)
    {
        std::cout << "module: " << options.module.getFullPathName() << std::endl;
        checkDescription (options, report);

        if (auto instance = load (options, report, "load"))
        {
            // `load` records only failures, so the success is counted here.
            report.check (true, "load");
            checkParameters (*instance, report);
            checkProcessing (*instance, juce::AudioChannelSet::stereo(), report);
            checkProcessing (*instance, juce::AudioChannelSet::mono(), report);
            instance->releaseResources();
        }

        // The first instance is gone by now, as it lived only inside the `if` above.
        checkState (options, report);

        if (options.openEditor)
            checkEditor (options, report);
        else
            report.skip ("editor", "no display");
    }
}
