// The window's controls against the parameters: attachments, value labels, the on switch and
// panel dimming, the knobs' right-click and reset values.

#include <gtest/gtest.h>

#include "tests/unit/EditorTestSupport.h"

#include "params/ParameterTable.h"

using EditorTest::EditorFixture;

namespace
{
    // Runs the editor over a real processor and checks that window and parameters agree. The tests
    // write a parameter through the fixture and read a control, or work a control and read the raw
    // parameter. Knobs and footer switches follow their parameters directly, while the labels, on
    // switch, panel dimming, preset match and mascot are read after a hand-called timerCallback,
    // which stands for one tick. Clicks sent with triggerClick need the message queue run before
    // their effect can be read. Knob mouse handling is tested by passing hand-built events
    // straight to the component.
    juce::MouseEvent mouseEventAt (juce::Component& c, juce::Point<float> position, juce::ModifierKeys mods)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (source, position, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, position, now, 1, false);
    }

    // Counts change gestures on one parameter.
    struct GestureCounter : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override {}
        // Listeners hear both the start and the end of a gesture. Adding only for the start makes
        // one press and release count as one.
        void parameterGestureChanged (int, bool starting) override { gestures += starting ? 1 : 0; }
        int gestures = 0;
    };
}

TEST (EditorControls, ValueLabelsReadTheParametersInTheirUnits)
{
    struct Case { const char* id; float value; const char* text; };
    // The values sit near rounding edges: 0.004 is 0.4 % and reads 0, 0.006 is 0.6 % and reads 1,
    // and -3.46 dB keeps one decimal as -3.5. Freeze goes on and then off, so its label must also
    // change back.
    const Case cases[] = {
        { ParameterTable::amount, 0.5f, "50 %" },     { ParameterTable::pitch, 0.0f, "0 %" },
        { ParameterTable::blur, 0.004f, "0 %" },     { ParameterTable::wash, 0.006f, "1 %" },
        { ParameterTable::drift, 0.333f, "33 %" },   { ParameterTable::mix, 1.0f, "100 %" },
        { ParameterTable::gain, -24.0f, "-24.0 dB" }, { ParameterTable::gain, 0.0f, "0.0 dB" },
        { ParameterTable::gain, -3.46f, "-3.5 dB" }, { ParameterTable::gain, 12.0f, "12.0 dB" },
        { ParameterTable::gain, 0.04f, "0.0 dB" },   { ParameterTable::freeze, 1.0f, "ON" },
        { ParameterTable::freeze, 0.0f, "OFF" },
    };

    EditorFixture f;
    auto& e = f.open();
    EXPECT_EQ (e.getValueLabel (ParameterTable::amount)->getText(), "50 %"); // written at construction
    EXPECT_EQ (e.getValueLabel (ParameterTable::freeze)->getText(), "OFF");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " = " + juce::String (c.value));
        // Values are in the parameter's own units, so gain takes decibels here, not a 0 to 1
        // position.
        f.set (c.id, c.value);
        e.timerCallback();
        EXPECT_EQ (e.getValueLabel (c.id)->getText(), c.text);
    }
}

TEST (EditorControls, KnobsAndSwitchesFollowTheirParametersBothWays)
{
    EditorFixture f;
    auto& e = f.open();

    f.set (ParameterTable::decay, 0.8f);
    // The parameter holds a float and the slider a double, so 0.8 does not survive exactly and the
    // comparison needs a tolerance.
    EXPECT_NEAR (e.getKnob (ParameterTable::decay)->getValue(), 0.8, 1e-4);

    // The synchronous notification runs the listeners before setValue returns, so the parameter
    // can be read on the next line without running messages.
    e.getKnob (ParameterTable::gain)->setValue (-6.0, juce::sendNotificationSync);
    EXPECT_NEAR (f.raw (ParameterTable::gain), -6.0f, 1e-4f);

    e.getFreezePill().setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (f.raw (ParameterTable::freeze), 1.0f);

    f.set (ParameterTable::bypass, 1.0f);
    // No tick comes between the set and this check: the footer switch must not depend on the
    // timer.
    EXPECT_TRUE (e.getBypassPill().getToggleState());
}

TEST (EditorControls, OnSwitchAndPanelDimmingFollowBypassWithinOneTick)
{
    EditorFixture f;
    auto& e = f.open();
    e.timerCallback();
    EXPECT_TRUE (e.getOnPill().getToggleState());
    EXPECT_FLOAT_EQ (e.getMainPanel().getAlpha(), 1.0f);

    // Bypassed by the host.
    f.set (ParameterTable::bypass, 1.0f);
    e.timerCallback();
    EXPECT_FALSE (e.getOnPill().getToggleState());
    // 0.45 of 255 is 114.75; stored as 115 it reads back as about 0.451, inside the tolerance.
    EXPECT_NEAR (e.getMainPanel().getAlpha(), 0.45f, 0.003f); // stored in 8 bits

    // A click on the on switch clears bypass; the switch does not toggle itself but follows
    // the parameter on the next tick.
    EXPECT_FALSE (e.getOnPill().getClickingTogglesState());
    // triggerClick only posts a message. Without running the queue next, the parameter would still
    // hold its old value.
    e.getOnPill().triggerClick();
    EditorTest::runPendingMessages();
    EXPECT_EQ (f.raw (ParameterTable::bypass), 0.0f);
    e.timerCallback();
    EXPECT_TRUE (e.getOnPill().getToggleState());
    EXPECT_FLOAT_EQ (e.getMainPanel().getAlpha(), 1.0f);

    // Clicking it while not bypassed engages bypass; the footer switch follows the parameter.
    e.getOnPill().triggerClick();
    EditorTest::runPendingMessages();
    EXPECT_EQ (f.raw (ParameterTable::bypass), 1.0f);
    EXPECT_TRUE (e.getBypassPill().getToggleState());
    e.timerCallback();
    EXPECT_FALSE (e.getOnPill().getToggleState());

    // And the footer switch turns it off again.
    e.getBypassPill().triggerClick();
    EditorTest::runPendingMessages();
    e.timerCallback();
    EXPECT_EQ (f.raw (ParameterTable::bypass), 0.0f);
    EXPECT_TRUE (e.getOnPill().getToggleState());
    EXPECT_FLOAT_EQ (e.getMainPanel().getAlpha(), 1.0f);
}

TEST (EditorControls, UnderAnLv2HostBothBypassPillsShowTheHostsSwitchAndTakeNoClicks)
{
    // An LV2 host bypasses with its own enable switch (JUCE's LV2 client then calls
    // processBlockBypassed), which a plug-in cannot move: the pills show it and let clicks
    // pass, rather than offer a switch that does nothing.
    EditorFixture f;
    // The wrapper type is picked up by the next processor constructed, so it has to be set before
    // make_unique.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
    // The fixture's processor is replaced before open, so that the editor is built on the LV2 one.
    f.processor = std::make_unique<QuorlAudioProcessor>();
    // Put back at once, or a processor made later in this test process could also take itself for
    // an LV2 plug-in.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    auto& p = *f.processor;
    EXPECT_EQ (p.getBypassParameter(), nullptr);
    p.prepareToPlay (48000.0, 256);
    auto& e = f.open();

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    struct Case { const char* name; bool hostSwitchedOff; };
    // Off comes first and on second, so the last pass proves that the pills and the panel recover
    // once normal processing resumes.
    for (const auto& c : { Case { "switched off", true }, Case { "switched on again", false } })
    {
        SCOPED_TRACE (c.name);
        buffer.clear();
        if (c.hostSwitchedOff)
            p.processBlockBypassed (buffer, midi);
        else
            p.processBlock (buffer, midi);
        e.timerCallback();
        EXPECT_EQ (e.getBypassPill().getToggleState(), c.hostSwitchedOff);
        EXPECT_EQ (e.getOnPill().getToggleState(), ! c.hostSwitchedOff);
        EXPECT_NEAR (e.getMainPanel().getAlpha(), c.hostSwitchedOff ? 0.45f : 1.0f, 0.003f);
    }

    for (juce::Component* pill : { static_cast<juce::Component*> (&e.getBypassPill()), static_cast<juce::Component*> (&e.getOnPill()) })
    {
        // The two pills have different parents, and getComponentAt expects the editor's
        // coordinates, so the pill's bounds are converted first.
        const auto centre = e.getLocalArea (pill, pill->getLocalBounds()).getCentre();
        EXPECT_NE (e.getComponentAt (centre), pill) << "a click lands on the pill";
    }
    // Calling the toggle directly, without a click, must leave the parameter alone too.
    e.toggleBypass();
    EXPECT_EQ (f.raw (ParameterTable::bypass), 0.0f);
}

TEST (EditorControls, RightClickOnAKnobOpensItsMenuWithoutMovingIt)
{
    EditorFixture f;
    auto& e = f.open();
    auto& knob = *e.getKnob (ParameterTable::wash);
    const double before = knob.getValue();

    GestureCounter gestures;
    f.param (ParameterTable::wash).addListener (&gestures);

    int menus = 0;
    knob.onContextMenu = [&] { ++menus; };
    const auto rightClick = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
    knob.mouseDown (mouseEventAt (knob, { 2.0f, 2.0f }, rightClick));
    knob.mouseUp (mouseEventAt (knob, { 2.0f, 2.0f }, rightClick));
    // One menu for the whole press and release: a callback fired from both handlers would give 2.
    EXPECT_EQ (menus, 1);

    // Without a callback the click does nothing at all.
    knob.onContextMenu = nullptr;
    knob.mouseDown (mouseEventAt (knob, { 2.0f, 2.0f }, rightClick));
    knob.mouseUp (mouseEventAt (knob, { 2.0f, 2.0f }, rightClick));

    EXPECT_EQ (knob.getValue(), before);
    // Covers both right-clicks, with and without a callback. A gesture here would tell the host
    // that the user had touched the parameter.
    EXPECT_EQ (gestures.gestures, 0);

    // A plain left press still reaches the slider (it begins a gesture).
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    // (19, 19) is the middle of a 38 by 38 knob.
    knob.mouseDown (mouseEventAt (knob, { 19.0f, 19.0f }, left));
    knob.mouseUp (mouseEventAt (knob, { 19.0f, 19.0f }, left));
    EXPECT_EQ (gestures.gestures, 1);
    // The counter is destroyed before the fixture, which was declared first, so it must be
    // detached while both are alive.
    f.param (ParameterTable::wash).removeListener (&gestures);
}

TEST (EditorControls, InitRestoresAMovedKnobAndTheNameBrightensAgain)
{
    EditorFixture f;
    auto& e = f.open();
    EXPECT_EQ (e.getPresetPill().displayName, "INIT");
    EXPECT_TRUE (e.getPresetPill().matchesPreset);

    e.getKnob (ParameterTable::tone)->setValue (0.9, juce::sendNotificationSync);
    e.timerCallback();
    EXPECT_FALSE (e.getPresetPill().matchesPreset);
    EXPECT_EQ (e.getPresetPill().displayName, "INIT");

    // Attached after the knob was moved, so that only the reset's own gesture is counted.
    GestureCounter gestures;
    f.param (ParameterTable::tone).addListener (&gestures);
    e.getControl (ParameterTable::tone)->handleResetMenuResult (0); // dismissed: nothing
    EXPECT_NEAR (f.raw (ParameterTable::tone), 0.9f, 1e-4f);
    e.getControl (ParameterTable::tone)->handleResetMenuResult (1);
    f.param (ParameterTable::tone).removeListener (&gestures);

    EXPECT_NEAR (f.raw (ParameterTable::tone), 0.5f, 1e-6f);
    EXPECT_EQ (gestures.gestures, 1);
    e.timerCallback();
    EXPECT_TRUE (e.getPresetPill().matchesPreset);
}

TEST (EditorControls, DoubleClickAndAltClickReturnToTheCurrentPresetsValue)
{
    EditorFixture f;
    auto& e = f.open();

    // Table entries without a knob give a null pointer and are skipped.
    for (const auto& info : ParameterTable::table)
        if (auto* knob = e.getKnob (info.id))
        {
            SCOPED_TRACE (info.id);
            EXPECT_TRUE (knob->isDoubleClickReturnEnabled());
            EXPECT_NEAR (knob->getDoubleClickReturnValue(), info.defaultValue, 1e-6);
        }

    const auto frozenLake = PresetManager::getFactoryPresetFolder().getChildFile ("Frozen Lake.xml");
    ASSERT_TRUE (frozenLake.existsAsFile());
    const int index = e.getPresetBar().getPresetFiles().indexOf (frozenLake);
    // indexOf gives -1 for a missing file; the assertion ends the test before that could reach
    // loadPresetAt.
    ASSERT_GE (index, 0);
    e.getPresetBar().loadPresetAt (index);
    EXPECT_NEAR (e.getKnob (ParameterTable::decay)->getDoubleClickReturnValue(), 0.9, 1e-6);
    EXPECT_NEAR (e.getKnob (ParameterTable::mix)->getDoubleClickReturnValue(), 0.8, 1e-6);

    // Alt-click on a moved knob puts it back at the preset's value.
    auto& knob = *e.getKnob (ParameterTable::decay);
    // Moves the knob well away from the preset's 0.9, so that the return can be seen.
    knob.setValue (0.2, juce::sendNotificationSync);
    const auto alt = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);
    knob.mouseDown (mouseEventAt (knob, { 19.0f, 19.0f }, alt));
    knob.mouseUp (mouseEventAt (knob, { 19.0f, 19.0f }, alt));
    EXPECT_NEAR (f.raw (ParameterTable::decay), 0.9f, 1e-6f);
}

TEST (EditorControls, TimerFeedsTheMascotAndSmoothsTheLevel)
{
    EditorFixture f;
    auto& e = f.open();
    auto& m = e.getMascot();

    f.set (ParameterTable::pitch, 0.7f);
    f.set (ParameterTable::drift, 1.0f);
    f.set (ParameterTable::freeze, 1.0f);
    f.processor->displayLevel.store (2.0f); // clamped to 1
    e.timerCallback();
    EXPECT_FLOAT_EQ (m.pitch, 0.7f);
    EXPECT_FLOAT_EQ (m.drift, 1.0f);
    EXPECT_TRUE (m.frozen);
    // One tick covers a quarter of the distance to the target: from 0 towards the clamped 1 gives
    // 0.25. An unclamped 2 would give 0.5.
    EXPECT_FLOAT_EQ (m.level, 0.25f);
    EXPECT_NEAR (m.phase, 0.11f, 1e-6f);

    // Silence: the level decays by a quarter per tick.
    f.processor->displayLevel.store (0.0f);
    e.timerCallback();
    // 0.25 times 0.75 is 0.1875.
    EXPECT_FLOAT_EQ (m.level, 0.25f * 0.75f);

    // The clock wraps past 1000.
    m.phase = 999.95f;
    e.timerCallback();
    // Each tick adds 0.11, so 999.95 becomes 1000.06 and wraps to 0.06. The tolerance is wider
    // than above because floats near 1000 are coarser.
    EXPECT_NEAR (m.phase, 0.06f, 1e-3f);
}

TEST (EditorControls, TheAnimationFollowsTheTimerNotTheRepaints)
{
    // Two windows given the same ticks; one is also painted many times in between, as a host
    // that repaints often (or the framework after an overlapping window moves) would.
    EditorFixture quiet, busy;
    auto& q = quiet.open();
    auto& b = busy.open();
    juce::Image target (juce::Image::ARGB, b.getWidth(), b.getHeight(), true);

    // The busy window gets 120 paints over the 40 ticks. If painting advanced the drips, its
    // offsets would run ahead of the quiet window's.
    for (int tick = 0; tick < 40; ++tick)
    {
        q.timerCallback();
        b.timerCallback();
        for (int i = 0; i < 3; ++i)
        {
            juce::Graphics g (target);
            b.paintEntireComponent (g, true);
        }
    }

    const auto& expected = q.getMascot().drips;
    const auto& actual = b.getMascot().drips;
    // The loop below indexes both arrays by the expected size, so a mismatch has to stop the test
    // here.
    ASSERT_EQ (actual.size(), expected.size());
    // Exact equality is intended: equal ticks repeat the same arithmetic from the same start.
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ (actual.getReference (i).offset, expected.getReference (i).offset) << "drop " << i;
    EXPECT_EQ (b.getMascot().phase, q.getMascot().phase);

    // And the ticks do move them.
    const auto start = MeltMascot().drips;
    int moved = 0;
    for (int i = 0; i < expected.size(); ++i)
        moved += expected.getReference (i).offset != start.getReference (i).offset ? 1 : 0;
    EXPECT_GT (moved, 0);
}
