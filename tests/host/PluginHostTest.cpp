// Quorl.vst3 as a host sees it: loaded from the built bundle through JUCE's VST3 hosting.

#include <gtest/gtest.h>

#include "params/ParameterTable.h"
#include "tests/host/HostTestSupport.h"
#include "tools/hosting/QuorlHost.h"

#include <pluginterfaces/base/ipluginbase.h>

#include <cmath>
#include <cstring>

using namespace HostTest;

namespace
{
    // Hands the queued parameter changes to the plug-in (a host sends them with the next
    // process call), then prepares it afresh so that its mix and gain followers start at their
    // targets. JUCE's host skips a prepare at unchanged settings, hence the release.
    void applyAndPrepare (juce::AudioProcessor& p, double rate, int block)
    {
        p.prepareToPlay (rate, block);
        // Zero samples are enough to carry the changes across, and no audio passes, so the tests
        // that follow start from an unplayed state. The first prepare has to come before this
        // because processBlock needs a prepared plug-in.
        juce::AudioBuffer<float> empty (p.getTotalNumInputChannels(), 0);
        juce::MidiBuffer midi;
        p.processBlock (empty, midi);
        p.releaseResources();
        p.prepareToPlay (rate, block);
    }
}

TEST (HostView, DescriptionShowsNameVendorVersionAndCategory)
{
    juce::PluginDescription d;
    juce::String error;
    ASSERT_TRUE (QuorlHost::describe (QuorlHost::builtBundle(), d, error)) << error;

    EXPECT_EQ (d.name, "Quorl");
    EXPECT_EQ (d.manufacturerName, "Mirvane");
    EXPECT_EQ (d.version, QUORL_VERSION);
    EXPECT_EQ (d.category, "Fx|Reverb");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);
}

TEST (HostView, FactoryListsComponentAndControllerWithQuorlIdentity)
{
    const juce::File module (QUORL_BUILT_MODULE);   // Contents/<processor>-linux/Quorl.so in the built bundle
    juce::DynamicLibrary library;
    ASSERT_TRUE (library.open (module.getFullPathName()));

    using InitModule = bool (*)();
    using ExitModule = bool (*)();
    using GetFactory = Steinberg::IPluginFactory* (*)();
    auto moduleEntry = (InitModule) library.getFunction ("ModuleEntry");
    auto moduleExit = (ExitModule) library.getFunction ("ModuleExit");
    auto getFactory = (GetFactory) library.getFunction ("GetPluginFactory");
    ASSERT_NE (moduleEntry, nullptr);
    ASSERT_NE (moduleExit, nullptr);
    ASSERT_NE (getFactory, nullptr);
    ASSERT_TRUE (moduleEntry());

    auto* factory = getFactory();
    ASSERT_NE (factory, nullptr);

    Steinberg::PFactoryInfo info;
    ASSERT_EQ (factory->getFactoryInfo (&info), Steinberg::kResultOk);
    EXPECT_STREQ (info.vendor, "Mirvane");
    EXPECT_STREQ (info.email, "");
    EXPECT_STREQ (info.url, "");   // no address is shown that does not lead anywhere
    EXPECT_EQ (info.flags, 16); // Unicode

    // JUCE 7 lists the component and its controller; the compatibility class came later.
    ASSERT_EQ (factory->countClasses(), 2);

    Steinberg::IPluginFactory2* factory2 = nullptr;
    ASSERT_EQ (factory->queryInterface (Steinberg::IPluginFactory2_iid, (void**) &factory2), Steinberg::kResultOk);

    const char* categories[] = { "Audio Module Class", "Component Controller Class" };
    const uint32_t secondWords[] = { 0x9182FAEB, 0x1234ABCD };

    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (i);
        Steinberg::PClassInfo2 c;
        ASSERT_EQ (factory2->getClassInfo2 (i, &c), Steinberg::kResultOk);
        EXPECT_STREQ (c.category, categories[i]);
        EXPECT_STREQ (c.name, "Quorl");
        EXPECT_STREQ (c.subCategories, "Fx|Reverb");
        EXPECT_STREQ (c.vendor, "Mirvane");
        EXPECT_STREQ (c.version, QUORL_VERSION);
        EXPECT_STREQ (c.sdkVersion, "VST 3.7.2");
        EXPECT_EQ (c.classFlags, 0u);
        EXPECT_EQ (c.cardinality, 0x7FFFFFFF);

        // Outside Windows the SDK stores each of the four words big-endian.
        const uint32_t words[] = { 0xABCDEF01, secondWords[i], 0x4D72766E /* Mrvn */, 0x516F726C /* Qorl */ };
        unsigned char expected[16];
        for (int w = 0; w < 4; ++w)
            for (int b = 0; b < 4; ++b)
                expected[w * 4 + b] = (unsigned char) (words[w] >> (24 - 8 * b));
        EXPECT_EQ (std::memcmp (c.cid, expected, 16), 0);
        EXPECT_EQ (std::memcmp (c.cid + 8, "MrvnQorl", 8), 0);
    }

    factory2->release();
    factory->release();
    moduleExit();
}

TEST (HostView, ThirteenParametersInOrderWithNamesAndDefaults)
{
    auto p = loadQuorl();
    ASSERT_NE (p, nullptr);
    const auto& params = p->getParameters();
    ASSERT_EQ (params.size(), 13);

    const char* names[] = { "Quorl Amount", "Quorl Pitch", "Quorl Blur", "Quorl Wash", "Quorl Decay",
                            "Quorl Shimmer", "Quorl Depth", "Quorl Tone", "Quorl Drift", "Quorl Freeze",
                            "Mix", "Output", "Bypass" };
    const float defaults[] = { 0.5f, 0.0f, 0.4f, 0.3f, 0.5f, 0.0f, 0.5f, 0.5f, 0.2f, 0.0f, 1.0f, 0.0f, 0.0f };

    for (int i = 0; i < 13; ++i)
    {
        SCOPED_TRACE (names[i]);
        EXPECT_EQ (params[i]->getName (100), names[i]);
        const auto& info = ParameterTable::table[(size_t) i];
        const float normalisedDefault = (defaults[i] - info.minimum) / (info.maximum - info.minimum);
        EXPECT_NEAR (params[i]->getDefaultValue(), normalisedDefault, 1.0e-6f);
        EXPECT_NEAR (params[i]->getValue(), normalisedDefault, 1.0e-6f);
        EXPECT_NEAR (QuorlHost::getParameter (*p, info.id), defaults[i], 1.0e-6f);
    }

    auto* bypass = p->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getName (100), "Bypass");
    EXPECT_EQ (bypass, params[12]);
}

// The 5.1 row has equal input and output and must still be refused, so matching sides alone are
// not enough.
TEST (HostView, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    auto p = loadQuorl();
    ASSERT_NE (p, nullptr);

    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool accepted; };
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((c.in.getDescription() + " -> " + c.out.getDescription()).toStdString());
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p->checkBusesLayoutSupported (layout), c.accepted);
    }
}

TEST (HostView, ProcessesStereoAndMonoBlocksOfAnySizeUpToThePreparedOne)
{
    for (int channels : { 2, 1 })
    {
        SCOPED_TRACE (channels);
        auto p = loadQuorl();
        ASSERT_NE (p, nullptr);
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        // The layout is chosen before prepareToPlay, since buses may not change while the plug-in
        // is prepared.
        ASSERT_TRUE (p->setBusesLayout (layout));
        p->prepareToPlay (48000.0, 512);

        juce::Random random (7);
        double phase = 0;
        // Empty blocks come both first and between full ones, and the odd sizes shift later blocks
        // off any regular grid. None exceeds the prepared 512.
        for (int n : { 0, 1, 7, 511, 512, 0, 64, 333, 2, 512 })
        {
            juce::AudioBuffer<float> b (channels, n);
            // `phase` lives outside the block loop, so the sine runs on unbroken across block
            // edges. With the noise the peak stays within 0.5 + 0.05 = 0.55.
            for (int i = 0; i < n; ++i, phase += 0.05)
                for (int ch = 0; ch < channels; ++ch)
                    b.setSample (ch, i, 0.5f * (float) std::sin (phase) + 0.1f * (random.nextFloat() - 0.5f));
            process (*p, b);
            EXPECT_TRUE (allFinite (b)) << "block of " << n;
        }
        p->releaseResources();
    }
}

TEST (HostView, MixAndGainFollowTheParameters)
{
    auto p = loadQuorl();
    ASSERT_NE (p, nullptr);

    // Fully dry at +12 dB: the gain alone acts.
    setOrFail (*p, "mix", 0.0f);
    setOrFail (*p, "gain", 12.0f);
    applyAndPrepare (*p, 48000.0, 512);
    auto b = constant (2, 512, 0.1f);
    process (*p, b);
    // 12 dB is a factor of 10^(12/20) = 3.981072, and 0.1 times that stays below the clipper's
    // knee at 0.8. Checking from sample 0 works only because applyAndPrepare has put the followers
    // at their targets.
    for (int i = 0; i < 512; i += 51)
        EXPECT_NEAR (b.getSample (1, i), 0.3981072f, 1.0e-6f);

    // At 0 dB only the clipper acts: unity up to 0.8, then the knee.
    setOrFail (*p, "gain", 0.0f);
    applyAndPrepare (*p, 48000.0, 512);
    const float inputs[] = { 0.8f, 1.0f, 2.0f, -1.0f };
    // The values fit 0.8 + 0.2 * tanh ((x - 0.8) / 0.2): an input of 1.0 gives 0.8 + 0.2 *
    // 0.7615942 = 0.9523188. The input of -1.0 checks that the curve is symmetrical.
    const float outputs[] = { 0.8f, 0.9523188f, 0.9999976f, -0.9523188f };
    for (int k = 0; k < 4; ++k)
    {
        auto c = constant (2, 64, inputs[k]);
        process (*p, c);
        EXPECT_NEAR (c.getSample (0, 63), outputs[k], 1.0e-6f) << "input " << inputs[k];
    }
}

TEST (HostView, BypassCrossfadesOverFiveMillisecondsThenPassesBlocksUntouched)
{
    auto p = loadQuorl();
    ASSERT_NE (p, nullptr);

    // With mix 0 and 0 dB the processed signal of a constant 1.0 is the clipped 0.9523188, so
    // the crossfade to the dry 1.0 is visible sample by sample.
    setOrFail (*p, "mix", 0.0f);
    applyAndPrepare (*p, 48000.0, 512);

    // Set after the prepare, so the change arrives with the next block and the fade runs inside
    // it. At 48 kHz, 5 ms is 240 samples, 0 to 239: sample 0 has already left the processed level,
    // and sample 239 is the first fully dry one.
    setOrFail (*p, "bypass", 1.0f);
    auto b = constant (2, 512, 1.0f);
    process (*p, b);
    EXPECT_GT (b.getSample (0, 0), 0.9523188f);
    EXPECT_LT (b.getSample (0, 238), 1.0f);
    // Exact equality is meant here, as a finished fade must hand back the input bit for bit. The
    // way back below allows a tolerance because the clipper computes that value.
    for (int i = 239; i < 512; ++i)
        ASSERT_EQ (b.getSample (0, i), 1.0f) << i;

    // Fully bypassed: returned as it came, even where the clipper would act.
    auto untouched = constant (2, 512, 1.5f);
    process (*p, untouched);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (untouched.getSample (1, i), 1.5f);

    // Back on: fades from dry to processed over the same 240 samples.
    setOrFail (*p, "bypass", 0.0f);
    auto back = constant (2, 512, 1.0f);
    process (*p, back);
    EXPECT_LT (back.getSample (0, 0), 1.0f);
    EXPECT_GT (back.getSample (0, 238), 0.9523188f);
    for (int i = 239; i < 512; ++i)
        ASSERT_NEAR (back.getSample (0, i), 0.9523188f, 1.0e-6f) << i;
}

TEST (HostView, ReportedTailCoversWhatTheSettingsLetRingAndIsEndlessWhileFrozen)
{
    // One second of loud noise, then silence: the host may stop processing once the reported
    // tail has passed, so the output must have fallen below -100 dBFS by then.
    struct Case { float blur, wash, decay; };
    const Case cases[] = {
        { 0.4f, 0.3f, 0.5f },   // the defaults
        { 1.0f, 1.0f, 1.0f },   // the longest ring
        { 0.0f, 0.0f, 0.0f },
        { 1.0f, 0.5f, 0.8f },
    };
    const double rate = 48000.0;
    const int block = 512;

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("blur " + juce::String (c.blur) + ", wash " + juce::String (c.wash) + ", decay "
                      + juce::String (c.decay));
        auto p = loadQuorl (rate, block);
        ASSERT_NE (p, nullptr);
        setOrFail (*p, "qu_blur", c.blur);
        setOrFail (*p, "qu_wash", c.wash);
        setOrFail (*p, "qu_decay", c.decay);
        setOrFail (*p, "qu_quorl", 1.0f);
        applyAndPrepare (*p, rate, block);

        // Read only after applyAndPrepare, so that the plug-in has received the settings the tail
        // is to be judged by.
        const double tail = p->getTailLengthSeconds();
        ASSERT_TRUE (std::isfinite (tail));
        EXPECT_GE (tail, 4.0);

        juce::Random random (3);
        juce::AudioBuffer<float> b (2, block);
        // Whole blocks only: 48000 / 512 gives 93 blocks, or 47616 samples, just under a second of
        // noise.
        const auto inputBlocks = (juce::int64) rate / block;
        // Runs 10 s past the reported tail, so that a ring outlasting the report is caught instead
        // of cut off. A tail of 4 s adds 14 * 48000 / 512 = 1312.5, rounded up to 1313 blocks.
        const auto totalBlocks = inputBlocks + (juce::int64) std::ceil ((tail + 10.0) * rate / block);
        juce::int64 lastLoud = 0;   // the last sample above -100 dBFS
        for (juce::int64 k = 0; k < totalBlocks; ++k)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                    b.setSample (ch, i, k < inputBlocks ? 0.9f * (2.0f * random.nextFloat() - 1.0f) : 0.0f);
            process (*p, b);
            // 1.0e-5 is -100 dBFS, from 10^(-100/20).
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                    if (std::abs (b.getSample (ch, i)) > 1.0e-5f)
                        lastLoud = k * block + i;
        }

        // Counted from the end of the noise. A plug-in that fell silent with its input would give
        // zero or less, so the check above zero keeps the tail limit from passing on no ring at
        // all.
        const double ringSeconds = (double) (lastLoud - inputBlocks * block) / rate;
        EXPECT_GT (ringSeconds, 0.0);
        EXPECT_LE (ringSeconds, tail);
        // Generous, but not absurd: within twice what was measured plus the 4 s floor.
        EXPECT_LE (tail, 2.0 * ringSeconds + 4.0);
    }

    auto frozen = loadQuorl (rate, block);
    ASSERT_NE (frozen, nullptr);
    setOrFail (*frozen, "qu_freeze", 1.0f);
    applyAndPrepare (*frozen, rate, block);
    // Equal infinities compare as equal, whereas a tolerance check would subtract them and get
    // NaN.
    EXPECT_EQ (frozen->getTailLengthSeconds(), std::numeric_limits<double>::infinity());
}
