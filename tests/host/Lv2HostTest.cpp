// Quorl.lv2 as an LV2 host sees it: found by its URI and loaded from the built bundle through
// JUCE's LV2 hosting (lilv), then checked against the VST3 module built from the same processor.

#include <gtest/gtest.h>

#include "params/ParameterTable.h"
#include "presets/PresetFiles.h"
#include "tests/host/HostTestSupport.h"
#include "tests/support/TemporaryHome.h"
#include "tools/hosting/QuorlHost.h"

#include <juce_lv2_config.h>
#include <lilv/lilv.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#if defined (__SANITIZE_ADDRESS__)
// The lilv that JUCE 7.0.5 carries keeps a copy of its LV2 search path and replaces it without
// freeing the old one whenever a host searches another folder (world.c, lilv_world_set_option):
// a few dozen bytes per search, in the framework. LeakSanitizer still reports everything else.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:lilv_world_set_option\n";
}
#endif

using namespace HostTest;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;

    std::unique_ptr<juce::AudioPluginInstance> loadLv2 (juce::PluginDescription* description = nullptr)
    {
        juce::PluginDescription found;
        juce::String error;
        auto instance = QuorlHost::loadLv2 (QuorlHost::builtLv2Bundle(), rate, block, found, error);
        EXPECT_NE (instance, nullptr) << error;
        if (description != nullptr)
            *description = found;
        return instance;
    }

    std::unique_ptr<juce::AudioPluginInstance> loadVst3() { return HostTest::loadQuorl (rate, block); }

    // Values of the plug-in's own description that JUCE's LV2 hosting does not pass on, read
    // with lilv as LV2 hosts read them.
    struct Lv2Facts
    {
        int minorVersion = -1, microVersion = -1;
        juce::String revision;
        bool isReverb = false;
        juce::StringArray presetLabels;
    };

    Lv2Facts readWithLilv (const juce::File& bundle)
    {
        Lv2Facts facts;
        std::unique_ptr<LilvWorld, decltype (&lilv_world_free)> world (lilv_world_new(), &lilv_world_free);
        using Node = std::unique_ptr<LilvNode, decltype (&lilv_node_free)>;
        auto uri = [&] (const char* text) { return Node (lilv_new_uri (world.get(), text), &lilv_node_free); };

        const auto path = juce::File::addTrailingSeparator (bundle.getFullPathName());
        Node bundleUri (lilv_new_file_uri (world.get(), nullptr, path.toRawUTF8()), &lilv_node_free);
        lilv_world_load_bundle (world.get(), bundleUri.get());

        const auto pluginUri = uri (QuorlHost::lv2Uri());
        const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world.get()), pluginUri.get());
        if (plugin == nullptr)
            return facts;
        lilv_world_load_resource (world.get(), pluginUri.get());

        auto firstValue = [&] (const LilvNode* subject, const char* predicate) -> Node
        {
            const auto p = uri (predicate);
            return Node (lilv_world_get (world.get(), subject, p.get(), nullptr), &lilv_node_free);
        };

        if (auto n = firstValue (pluginUri.get(), "http://lv2plug.in/ns/lv2core#minorVersion"); n && lilv_node_is_int (n.get()))
            facts.minorVersion = lilv_node_as_int (n.get());
        if (auto n = firstValue (pluginUri.get(), "http://lv2plug.in/ns/lv2core#microVersion"); n && lilv_node_is_int (n.get()))
            facts.microVersion = lilv_node_as_int (n.get());
        const auto type = uri ("http://www.w3.org/1999/02/22-rdf-syntax-ns#type");
        const auto reverb = uri ("http://lv2plug.in/ns/lv2core#ReverbPlugin");
        facts.isReverb = lilv_world_ask (world.get(), pluginUri.get(), type.get(), reverb.get());
        if (auto release = firstValue (pluginUri.get(), "http://usefulinc.com/ns/doap#release"))
            if (auto n = firstValue (release.get(), "http://usefulinc.com/ns/doap#revision"))
                facts.revision = lilv_node_as_string (n.get());

        // The presets, as a host lists them for the plug-in: related resources of the preset
        // class, each with its label.
        const auto presetClass = uri ("http://lv2plug.in/ns/ext/presets#Preset");
        std::unique_ptr<LilvNodes, decltype (&lilv_nodes_free)> presets (lilv_plugin_get_related (plugin, presetClass.get()),
                                                                        &lilv_nodes_free);
        LILV_FOREACH (nodes, i, presets.get())
        {
            const auto* preset = lilv_nodes_get (presets.get(), i);
            lilv_world_load_resource (world.get(), preset);
            if (auto label = firstValue (preset, "http://www.w3.org/2000/01/rdf-schema#label"))
                facts.presetLabels.add (lilv_node_as_string (label.get()));
        }
        return facts;
    }
}

TEST (Lv2HostView, DescriptionShowsNameVendorVersionAndCategory)
{
    TestSupport::TemporaryHome home;
    juce::PluginDescription d;
    auto p = loadLv2 (&d);
    ASSERT_NE (p, nullptr);

    EXPECT_EQ (d.name, "Quorl");
    EXPECT_EQ (d.manufacturerName, "Mirvane");
    EXPECT_EQ (d.category, "Reverb Plugin");   // the LV2 vocabulary's label of lv2:ReverbPlugin
    EXPECT_EQ (d.pluginFormatName, "LV2");
    EXPECT_EQ (d.fileOrIdentifier, "urn:mirvane:quorl");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);
    EXPECT_EQ (p->getName(), "Quorl");

    // LV2 carries the version as minor and micro numbers (the major one belongs to the URI)
    // plus the release's full revision.
    const auto facts = readWithLilv (QuorlHost::builtLv2Bundle());
    EXPECT_EQ (facts.minorVersion, QUORL_VERSION_MINOR);
    EXPECT_EQ (facts.microVersion, QUORL_VERSION_PATCH);
    EXPECT_EQ (facts.revision, QUORL_VERSION);
    EXPECT_TRUE (facts.isReverb);
}

TEST (Lv2HostView, TheFactoryPresetsAreInTheHostsPresetListAndEachGivesItsValues)
{
    TestSupport::TemporaryHome home;
    const auto names = PresetFiles::factoryPresetNames();
    const auto& factory = PresetFiles::factoryPresets();

    // Listed by lilv with their names, as LV2 hosts list them.
    auto labels = readWithLilv (QuorlHost::builtLv2Bundle()).presetLabels;
    labels.sort (false);
    auto expected = names;
    expected.sort (false);
    EXPECT_EQ (labels.joinIntoString ("|"), expected.joinIntoString ("|"));

    // Applied through JUCE's LV2 hosting (its programs are the bundle's presets), each sets the
    // twelve values of its factory preset, whichever preset came before.
    auto p = loadLv2();
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (rate, block);
    ASSERT_EQ (p->getNumPrograms(), (int) factory.size());
    for (int order = 0; order < 2; ++order)
        for (int k = 0; k < p->getNumPrograms(); ++k)
        {
            const int program = order == 0 ? k : p->getNumPrograms() - 1 - k;
            const auto name = p->getProgramName (program);
            SCOPED_TRACE (name);
            const auto found = std::find_if (factory.begin(), factory.end(), [&] (const auto& f) { return name == f.name; });
            ASSERT_NE (found, factory.end());
            p->setCurrentProgram (program);
            auto silence = constant (2, block, 0.0f);
            process (*p, silence);   // the applied values reach the host with the next block
            for (std::size_t i = 0; i < found->values.size(); ++i)
                EXPECT_NEAR (QuorlHost::getParameter (*p, ParameterTable::presetParameterIds[i]), found->values[i], 1.0e-4f)
                    << ParameterTable::presetParameterIds[i];
        }
}

TEST (Lv2HostView, AnInstalledBundleAHostWouldTakeInsteadMakesTheLoadFailNamingIt)
{
    // A host takes the first bundle on its search path that declares the URI; ~/.lv2 comes
    // before any folder added later, so a copy installed there would be tested in place of
    // the build's own bundle.
    TestSupport::TemporaryHome home;
    const auto shadow = home.folder.getChildFile (".lv2/Quorl-installed.lv2");
    ASSERT_TRUE (shadow.createDirectory());
    ASSERT_TRUE (shadow.getChildFile ("manifest.ttl").replaceWithText ("<" + juce::String (QuorlHost::lv2Uri()) + "> a <http://lv2plug.in/ns/lv2core#Plugin> .\n"));

    juce::PluginDescription description;
    juce::String error;
    auto refused = QuorlHost::loadLv2 (QuorlHost::builtLv2Bundle(), rate, block, description, error);
    EXPECT_EQ (refused, nullptr);
    EXPECT_TRUE (error.contains (shadow.getFullPathName())) << error;

    ASSERT_TRUE (shadow.deleteRecursively());
    EXPECT_NE (loadLv2(), nullptr);
}

TEST (Lv2HostView, NothingButTheBuiltBundleIsLoaded)
{
    // The tests run with the machine's LV2 folders out of sight (tests/lv2/hermetic.sh): JUCE's
    // LV2 hosting, which always reads them, finds Quorl alone, whatever else is installed.
    TestSupport::TemporaryHome home;
    juce::LV2PluginFormat format;
    const auto uris = format.searchPathsForPlugins (
        juce::FileSearchPath (QuorlHost::builtLv2Bundle().getParentDirectory().getFullPathName()), false);
    EXPECT_EQ (uris.joinIntoString (" "), juce::String (QuorlHost::lv2Uri()));
}

TEST (Lv2HostView, TwelveParametersOfItsOwnAndTheHostsEnableSwitchAsTheBypass)
{
    TestSupport::TemporaryHome home;
    auto p = loadLv2();
    ASSERT_NE (p, nullptr);

    // The plug-in's own, each under "<plug-in URI>:<identifier>", plus the "enabled" port that
    // LV2 hosts use to bypass a plug-in. Quorl's own bypass is not offered: JUCE's LV2 client
    // sets it from that port on every block, so it would be a control that does nothing.
    const auto& params = p->getParameters();
    ASSERT_EQ (params.size(), 13);
    int quorlParameters = 0;
    for (auto* param : params)
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (param))
            if (hosted->getParameterID().contains (juce::String (QuorlHost::lv2Uri()) + ":"))
            {
                ++quorlParameters;
                EXPECT_FALSE (hosted->getParameterID().endsWith (juce::String (":") + ParameterTable::bypass));
            }
    EXPECT_EQ (quorlParameters, 12);

    for (const auto& info : ParameterTable::table)
    {
        SCOPED_TRACE (info.id);
        auto* param = QuorlHost::findParameter (*p, info.id);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->getName (100), info.name);
        EXPECT_NEAR (QuorlHost::getParameter (*p, info.id), info.defaultValue, 1.0e-5f);
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (param);
        if (hosted != nullptr && param != p->getBypassParameter())
        {
            EXPECT_TRUE (hosted->getParameterID().endsWith (juce::String (QuorlHost::lv2Uri()) + ":" + info.id));
        }
    }

    auto* bypass = p->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass, QuorlHost::findParameter (*p, "bypass"));
}

TEST (Lv2HostView, TheHostsEnableSwitchCrossfadesToTheDrySignalAndBack)
{
    // Switched off by the host, Quorl glides from its wet sound to the input over 5 ms without
    // a step, passes the input unchanged, and glides back when switched on again.
    TestSupport::TemporaryHome home;
    auto p = loadLv2();
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (rate, block);

    double phase = 0.0;
    auto next = [&] (int n)
    {
        juce::AudioBuffer<float> b (2, n);
        for (int i = 0; i < n; ++i, phase += 2.0 * juce::MathConstants<double>::pi * 220.0 / rate)
            for (int ch = 0; ch < 2; ++ch)
                b.setSample (ch, i, 0.4f * (float) std::sin (phase));
        return b;
    };
    float previous = 0.0f, largestStepBefore = 0.0f, largestStepAround = 0.0f;
    auto run = [&] (int blocks, float& largestStep, double* distanceFromDry = nullptr)
    {
        for (int k = 0; k < blocks; ++k)
        {
            auto b = next (block);
            const juce::AudioBuffer<float> input (b);
            process (*p, b);
            for (int i = 0; i < block; ++i)
            {
                const float y = b.getSample (0, i);
                largestStep = std::max (largestStep, std::abs (y - previous));
                previous = y;
                if (distanceFromDry != nullptr)
                    *distanceFromDry = std::max (*distanceFromDry, (double) std::abs (y - input.getSample (0, i)));
            }
        }
    };

    run (40, largestStepBefore);   // the cloud builds up
    setOrFail (*p, "bypass", 1.0f);
    run (2, largestStepAround);
    double fromDry = 0.0;
    float ignored = 0.0f;
    run (4, ignored, &fromDry);
    EXPECT_LT (fromDry, 1.0e-6) << "bypassed, the output is the input";
    setOrFail (*p, "bypass", 0.0f);
    run (2, largestStepAround);

    // A 220 Hz tone at 0.4 moves by at most 0.0115 a sample; the wet sound by about as much.
    EXPECT_GT (largestStepBefore, 0.0f);
    EXPECT_LT (largestStepAround, 2.0f * std::max (largestStepBefore, 0.0115f)) << "a step at the switch";
}

TEST (Lv2HostView, ProcessesStereoAndMonoSignalsInBlocksOfAnySizeUpToThePreparedOne)
{
    TestSupport::TemporaryHome home;

    // The bundle declares one stereo input and one stereo output; a host's mono track feeds the
    // same signal to both inputs.
    struct Case { const char* name; bool mono; };
    const Case cases[] = { { "stereo", false }, { "mono on both inputs", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = loadLv2();
        ASSERT_NE (p, nullptr);

        using Set = juce::AudioChannelSet;
        juce::AudioProcessor::BusesLayout stereo, mono;
        stereo.inputBuses.add (Set::stereo());
        stereo.outputBuses.add (Set::stereo());
        mono.inputBuses.add (Set::mono());
        mono.outputBuses.add (Set::mono());
        EXPECT_TRUE (p->checkBusesLayoutSupported (stereo));
        EXPECT_FALSE (p->checkBusesLayoutSupported (mono));

        setOrFail (*p, "qu_quorl", 1.0f);
        setOrFail (*p, "qu_shimmer", 0.7f);
        p->prepareToPlay (rate, block);

        juce::Random random (7);
        double phase = 0;
        float loudest = 0.0f;
        std::vector<int> sizes { 1, 7, 511, 512, 0, 64, 333, 2 };
        sizes.resize (sizes.size() + 40, block);   // and 0.4 s more, for the cloud to build up
        for (int n : sizes)
        {
            juce::AudioBuffer<float> b (2, n);
            for (int i = 0; i < n; ++i, phase += 0.05)
            {
                const float left = 0.5f * (float) std::sin (phase) + 0.1f * (random.nextFloat() - 0.5f);
                b.setSample (0, i, left);
                b.setSample (1, i, c.mono ? left : 0.5f * (float) std::cos (phase * 1.3));
            }
            process (*p, b);
            EXPECT_TRUE (allFinite (b)) << "block of " << n;
            if (n > 0)
                loudest = std::max (loudest, b.getMagnitude (0, n));
        }
        EXPECT_GT (loudest, 0.01f);
        EXPECT_LE (loudest, 1.0f);   // the output stage's clipper
        p->releaseResources();
    }
}

TEST (Lv2HostView, MixZeroAtUnityGainPassesTheInputThroughTheClipper)
{
    TestSupport::TemporaryHome home;
    auto p = loadLv2();
    ASSERT_NE (p, nullptr);
    setOrFail (*p, "mix", 0.0f);
    setOrFail (*p, "gain", 0.0f);
    p->prepareToPlay (rate, block);

    // JUCE's LV2 client prepares the plug-in as soon as the host creates it, before any value
    // arrives, so the mix follower starts from the default (all wet) and glides over some 10 ms:
    // 200 ms of input let it land on its target.
    for (int k = 0; k < 20; ++k)
    {
        auto settle = constant (2, block, 0.25f);
        process (*p, settle);
    }

    // Unity up to 0.8, then the knee towards full scale.
    struct Case { float in, out; };
    const Case cases[] = { { 0.25f, 0.25f }, { 0.8f, 0.8f }, { 1.0f, 0.9523188f }, { 2.0f, 0.9999976f },
                           { -1.0f, -0.9523188f } };
    for (const auto& c : cases)
    {
        auto b = constant (2, 64, c.in);
        process (*p, b);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR (b.getSample (ch, 63), c.out, 1.0e-6f) << "input " << c.in << ", channel " << ch;
    }
}

TEST (Lv2HostView, StateSavedFromOneInstanceRestoresAllThirteenValuesIntoAFreshOne)
{
    TestSupport::TemporaryHome home;
    const std::pair<const char*, float> stored[] = {
        { "qu_quorl", 0.1f }, { "qu_pitch", 0.2f }, { "qu_blur", 0.3f }, { "qu_wash", 0.45f },
        { "qu_decay", 0.55f }, { "qu_shimmer", 0.65f }, { "qu_depth", 0.75f }, { "qu_tone", 0.85f },
        { "qu_drift", 0.95f }, { "qu_freeze", 1.0f }, { "mix", 0.25f }, { "gain", -6.0f }, { "bypass", 1.0f },
    };

    juce::MemoryBlock state;
    {
        auto first = loadLv2();
        ASSERT_NE (first, nullptr);
        // Prepared first: JUCE's LV2 hosting makes a new instance on prepare, which starts from
        // the plug-in's state and would drop a host control (the bypass port) set before it.
        first->prepareToPlay (rate, block);
        for (const auto& [id, value] : stored)
            setOrFail (*first, id, value);
        auto silence = constant (2, block, 0.0f);
        process (*first, silence);   // the values reach the plug-in with the next block
        for (const auto& [id, value] : stored)
            ASSERT_NEAR (QuorlHost::getParameter (*first, id), value, 1.0e-5f) << id;
        first->getStateInformation (state);
    }
    ASSERT_GT (state.getSize(), 0u);

    auto second = loadLv2();
    ASSERT_NE (second, nullptr);
    for (const auto& [id, value] : stored)
        ASSERT_GT (std::abs (QuorlHost::getParameter (*second, id) - value), 0.01f) << id << " starts at its value";

    second->prepareToPlay (rate, block);
    second->setStateInformation (state.getData(), (int) state.getSize());
    auto silence = constant (2, block, 0.0f);
    process (*second, silence);   // the restored values reach the host with the next block
    for (const auto& [id, value] : stored)
        EXPECT_NEAR (QuorlHost::getParameter (*second, id), value, 1.0e-5f) << id;
}

TEST (Lv2HostView, SameOutputAsTheVst3ModuleToTheBitWithoutGrains)
{
    // Amount 0 silences the grain cloud, the only part of the sound that draws random numbers;
    // everything after it (blur network, wash tank, shimmer, tone, output stage) must then come
    // out of the two formats bit for bit. The control case, one parameter a step apart, shows
    // that the comparison sees a difference that small.
    TestSupport::TemporaryHome home;
    const std::pair<const char*, float> settings[] = {
        { "qu_quorl", 0.0f }, { "qu_pitch", 0.4f }, { "qu_blur", 0.7f }, { "qu_wash", 0.8f },
        { "qu_decay", 0.7f }, { "qu_shimmer", 0.6f }, { "qu_depth", 0.6f }, { "qu_tone", 0.3f },
        { "qu_drift", 0.5f },
    };
    struct Case { const char* name; float decayAdjustment; bool identical; };
    const Case cases[] = { { "same settings", 0.0f, true }, { "control: decay one step apart", 0.0001f, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto vst3 = loadVst3();
        auto lv2 = loadLv2();
        ASSERT_NE (vst3, nullptr);
        ASSERT_NE (lv2, nullptr);
        for (const auto& [id, value] : settings)
        {
            setOrFail (*vst3, id, value);
            setOrFail (*lv2, id, juce::String (id) == "qu_decay" ? value + c.decayAdjustment : value);
        }
        // Prepared once, before any block: both engines start from the state a fresh instance
        // has (a warm-up block would leave the VST3 instance's blur LFO advanced, which its
        // prepare does not rewind, while JUCE's LV2 hosting makes a new instance on prepare). The
        // settings reach both at the start of the first block, where the engine takes them
        // without smoothing; mix and gain stay at their defaults, so the processor's 10 ms
        // followers, which start from the prepared values, have nothing to glide to.
        vst3->prepareToPlay (rate, block);
        lv2->prepareToPlay (rate, block);

        // One second of a chord with noise, then a second of silence for the tail.
        juce::Random random (11);
        const int blocks = (int) (2.0 * rate) / block;
        juce::int64 differing = 0;
        double inputEnergy = 0.0, wetEnergy = 0.0, tailEnergy = 0.0;
        for (int k = 0; k < blocks; ++k)
        {
            juce::AudioBuffer<float> a (2, block);
            for (int i = 0; i < block; ++i)
            {
                const double t = (k * block + i) / rate;
                const bool sounding = t < 1.0;
                for (int ch = 0; ch < 2; ++ch)
                {
                    const float x = sounding ? 0.3f * (float) (std::sin (2.0 * juce::MathConstants<double>::pi * (220.0 + 110.0 * ch) * t)
                                                               + std::sin (2.0 * juce::MathConstants<double>::pi * 277.2 * t))
                                                   + 0.05f * (random.nextFloat() - 0.5f)
                                             : 0.0f;
                    a.setSample (ch, i, x);
                }
            }
            juce::AudioBuffer<float> b (a);
            const juce::AudioBuffer<float> input (a);
            process (*vst3, a);
            process (*lv2, b);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                {
                    const float x = a.getSample (ch, i);
                    if (std::memcmp (&x, b.getReadPointer (ch) + i, sizeof (float)) != 0)
                        ++differing;
                    const double dry = input.getSample (ch, i);
                    inputEnergy += dry * dry;
                    wetEnergy += (x - dry) * (x - dry);
                    if ((k * block + i) / rate >= 1.0)
                        tailEnergy += (double) x * x;
                }
        }

        if (c.identical)
        {
            EXPECT_EQ (differing, 0) << "samples differ between the VST3 and the LV2 output";
            // What was compared is the effect's sound, not the input passed along: the output
            // departs from the input, and the tank rings on after it.
            EXPECT_GT (wetEnergy, 0.05 * inputEnergy);
            EXPECT_GT (tailEnergy, 1.0e-3 * inputEnergy);
        }
        else
        {
            EXPECT_GT (differing, 1000);
        }
    }
}
