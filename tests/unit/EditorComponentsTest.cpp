// The window's small parts drawn on their own: look and feel, knob, pills, panel and mascot.

#include <gtest/gtest.h>

#include "editor/BypassPill.h"
#include "editor/MeltMascot.h"
#include "editor/OnPill.h"
#include "editor/Palette.h"
#include "editor/QuorlLookAndFeel.h"
#include "editor/SectionPanel.h"
#include "tests/unit/ColourDistance.h"

#include <cmath>

namespace
{
    // Draws a component into an image without a window. The size is set first because the painting
    // depends on it, and the ground is filled in before so that translucent parts blend with a
    // known colour. Passing true ignores the component's own alpha.
    juce::Image render (juce::Component& c, int width, int height, juce::Colour ground = juce::Colours::black)
    {
        c.setSize (width, height);
        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        g.fillAll (ground);
        c.paintEntireComponent (g, true);
        return image;
    }

    using EditorTest::distance;
    using EditorTest::hueDistance;

    // The colour a translucent fill gives over an opaque ground.
    juce::Colour over (juce::Colour ground, juce::Colour fill) { return ground.overlaidWith (fill); }
}

// Exact comparisons, because these colours are looked up rather than drawn. A transparent text box
// outline means that no frame shows around a slider's value.
TEST (EditorLookAndFeel, MapsThePaletteOntoTheFrameworkColours)
{
    QuorlLookAndFeel lnf;
    EXPECT_EQ (lnf.findColour (juce::Slider::rotarySliderFillColourId), Palette::violet);
    EXPECT_EQ (lnf.findColour (juce::Slider::rotarySliderOutlineColourId), juce::Colour (0xff322c40));
    EXPECT_EQ (lnf.findColour (juce::PopupMenu::backgroundColourId), Palette::panel);
    EXPECT_EQ (lnf.findColour (juce::PopupMenu::highlightedBackgroundColourId), Palette::violet);
    EXPECT_EQ (lnf.findColour (juce::PopupMenu::headerTextColourId), Palette::textDim);
    EXPECT_EQ (lnf.findColour (juce::AlertWindow::backgroundColourId), Palette::panel);
    EXPECT_EQ (lnf.findColour (juce::TextEditor::focusedOutlineColourId), Palette::teal);
    EXPECT_EQ (lnf.findColour (juce::TextButton::textColourOffId), Palette::text);
    EXPECT_EQ (lnf.findColour (juce::Slider::textBoxOutlineColourId), juce::Colours::transparentBlack);
}

TEST (EditorLookAndFeel, KnobArcAndPointerFollowTheValueInTheKnobsOwnColour)
{
    QuorlLookAndFeel lnf;
    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    knob.setLookAndFeel (&lnf);
    knob.setRange (0.0, 1.0);
    const auto red = juce::Colour (0xffff0000);

    // 100 x 100: r = 47, arc radius 43.24 about (50, 50). Five o'clock is 2.8 pi, seven 1.2 pi.
    auto arcPoint = [] (float angle) {
        // Angles run clockwise from twelve o'clock, hence sine for x and minus cosine for y. 2.8
        // pi gives (75, 85) and 1.5 pi gives (7, 50).
        return juce::Point<int> ((int) std::lround (50.0f + 43.24f * std::sin (angle)),
                                 (int) std::lround (50.0f - 43.24f * std::cos (angle)));
    };
    const auto fiveOClock = arcPoint (2.8f * juce::MathConstants<float>::pi);
    const auto nineOClock = arcPoint (1.5f * juce::MathConstants<float>::pi);
    const auto track = juce::Colour (0xff2c2838);

    // A colour set on the knob itself takes precedence over the look and feel's, and red is easy
    // to tell from the violet checked further down.
    knob.setColour (juce::Slider::rotarySliderFillColourId, red);
    // At the full value the arc covers the whole sweep, so both points are lit; at zero neither
    // is. The tolerances leave room for blended pixels on the arc.
    knob.setValue (1.0);
    auto full = render (knob, 100, 100);
    EXPECT_LT (distance (full.getPixelAt (fiveOClock.x, fiveOClock.y), red), 60.0f);
    EXPECT_LT (distance (full.getPixelAt (nineOClock.x, nineOClock.y), red), 60.0f);

    knob.setValue (0.0);
    auto empty = render (knob, 100, 100);
    EXPECT_LT (distance (empty.getPixelAt (fiveOClock.x, fiveOClock.y), track), 30.0f);
    EXPECT_LT (distance (empty.getPixelAt (nineOClock.x, nineOClock.y), track), 30.0f);
    // The pointer ring at seven o'clock (1.2 pi, 0.52 r from the centre), dark in its middle.
    const float a = 1.2f * juce::MathConstants<float>::pi;
    // This puts the ring's centre at about (35.6, 69.8). The ring is sampled 2.4 to the right of
    // it, at pixel (38, 70), and its dark middle at (35, 69).
    const float px = 50.0f + 0.52f * 47.0f * std::sin (a), py = 50.0f - 0.52f * 47.0f * std::cos (a);
    EXPECT_LT (distance (empty.getPixelAt ((int) std::lround (px + 2.4f), (int) std::lround (py)), red), 120.0f);
    EXPECT_LT (distance (empty.getPixelAt ((int) px, (int) py), Palette::background), 150.0f);

    // Without a colour of its own the knob takes the look and feel's violet.
    knob.removeColour (juce::Slider::rotarySliderFillColourId);
    knob.setValue (1.0);
    auto fallback = render (knob, 100, 100);
    EXPECT_LT (distance (fallback.getPixelAt (nineOClock.x, nineOClock.y), Palette::violet), 60.0f);

    // A box 6 units high has no body: only the pointer ring, at the box's centre (10, 3).
    auto flat = render (knob, 20, 6);
    // These pixels lie seven units either side of the centre and must be exactly the ground, so
    // even a faint trace of a body fails.
    EXPECT_EQ (flat.getPixelAt (3, 3), juce::Colours::black);
    EXPECT_EQ (flat.getPixelAt (17, 3), juce::Colours::black);
    // Three units left of the centre is on the ring, and the centre itself is its dark middle. The
    // limits are wide because so small a ring is mostly blended pixels.
    EXPECT_LT (distance (flat.getPixelAt (7, 3), Palette::violet), 120.0f);
    EXPECT_LT (distance (flat.getPixelAt (10, 3), Palette::background), 120.0f);
    // Detaches the look and feel, so that the knob holds no pointer to it when the test's objects
    // are destroyed.
    knob.setLookAndFeel (nullptr);
}

TEST (EditorPills, BypassPillFillsAmberWhenEngagedAndPanelWhenNot)
{
    BypassPill pill;
    const auto ground = juce::Colours::black;
    auto off = render (pill, 84, 26, ground);
    EXPECT_LT (distance (off.getPixelAt (8, 13), Palette::panel), 4.0f);

    // dontSendNotification changes the state without calling listeners; only the drawing matters
    // here.
    pill.setToggleState (true, juce::dontSendNotification);
    auto on = render (pill, 84, 26, ground);
    // The expected colour is blended the way the pill is drawn: amber at 0.9 over black comes to
    // about (220, 202, 52).
    EXPECT_LT (distance (on.getPixelAt (8, 13), over (ground, juce::Colour (0xfff4e03a).withAlpha (0.9f))), 4.0f);
    // Outside the inset body the ground shows.
    EXPECT_LT (distance (on.getPixelAt (0, 0), ground), 1.0f);
}

TEST (EditorPills, OnPillLightsItsDotAndFillInTheAccent)
{
    OnPill pill;
    // The accent is set from outside, and both the dot and the lit fill are expected to follow it.
    pill.accent = Palette::teal;
    const auto ground = juce::Colours::black;

    // 56 x 22: r = (1, 1, 54, 20), dot of 6.8 at (6, 7.6).
    auto off = render (pill, 56, 22, ground);
    // The dot spans 6 to 12.8 across and 7.6 to 14.4 down, so (9, 11) lies inside it. Unlit, it is
    // a half transparent grey over the body, so the expected colour needs both layers.
    EXPECT_LT (distance (off.getPixelAt (9, 11), over (Palette::panel.brighter (0.08f), Palette::textDim.withAlpha (0.5f))),
               12.0f);
    // (16, 4) is on the body but clear of the dot, so it shows the fill alone.
    EXPECT_LT (distance (off.getPixelAt (16, 4), Palette::panel.brighter (0.08f)), 4.0f);

    pill.setToggleState (true, juce::dontSendNotification);
    auto on = render (pill, 56, 22, ground);
    EXPECT_LT (distance (on.getPixelAt (9, 11), Palette::teal), 12.0f);
    // Lit, the fill is a 0.22 tint straight over the ground, without the panel colour beneath it
    // that the unlit pill has.
    EXPECT_LT (distance (on.getPixelAt (16, 4), over (ground, Palette::teal.withAlpha (0.22f))), 4.0f);

    // Two units high or less: no body, no outline, no dot; only text could show.
    auto flat = render (pill, 56, 2, ground);
    // Only the left end is scanned, so that text further right cannot fail the check.
    for (int x = 0; x < 9; ++x)
        EXPECT_EQ (flat.getPixelAt (x, 1), ground) << x;
    BypassPill bypass;
    bypass.setToggleState (true, juce::dontSendNotification);
    auto flatBypass = render (bypass, 84, 2, ground);
    for (int x = 0; x < 20; ++x)
        EXPECT_EQ (flatBypass.getPixelAt (x, 1), ground) << x;
}

TEST (EditorPanel, TranslucentPlateWithItsAccentRim)
{
    SectionPanel panel;
    panel.title = "QUORL";
    panel.accent = Palette::teal;
    // White makes the translucency visible: the 28 percent of ground that shows through adds about
    // 71 to each channel.
    const auto ground = juce::Colours::white;
    auto image = render (panel, 200, 100, ground);
    EXPECT_LT (distance (image.getPixelAt (100, 80), over (ground, Palette::panel.withAlpha (0.72f))), 4.0f);
    // The rim along the bottom edge, 1.5 wide around y = 98.5.
    const auto rim = image.getPixelAt (100, 99);
    // Blended in drawing order, first the plate over the ground and then the rim over the plate.
    // The limit is wide because the thin rim need not fill a pixel.
    EXPECT_LT (distance (rim, over (over (ground, Palette::panel.withAlpha (0.72f)), Palette::teal.withAlpha (0.45f))),
               40.0f);
    // Rounded corners leave the ground showing.
    EXPECT_EQ (image.getPixelAt (0, 0), ground);
}

TEST (EditorMascot, ColoursSatellitesAndGeometryFollowTheInputs)
{
    MeltMascot m;
    // The radius and the centre expected below hold for this size: 41.04 is 0.27 and 66.88 is 0.44
    // of the height 152, and 251 is half the width.
    m.setSize (502, 152);

    EXPECT_NEAR (m.mainColour().getHue(), 0.76f, 0.005f);
    m.pitch = 1.0f;
    // Hues lie on a circle, so 0.76 raised by 0.35 passes 1 and arrives at 0.11. The shade's hue
    // lies 0.08 further on.
    EXPECT_NEAR (m.mainColour().getHue(), 0.11f, 0.005f);
    EXPECT_NEAR (m.shadeColour().getHue(), 0.19f, 0.005f);

    // The counts match five times the amount, rounded half up: 0.09 gives 0.45 and none, 0.1 gives
    // 0.5 and one, 0.5 gives 2.5 and three.
    const std::pair<float, int> satellites[] = { { 0.0f, 0 }, { 0.09f, 0 }, { 0.1f, 1 }, { 0.5f, 3 }, { 1.0f, 5 } };
    for (const auto& [amount, count] : satellites)
    {
        m.amount = amount;
        EXPECT_EQ (m.satelliteCount(), count) << "amount " << amount;
    }

    m.level = 0.0f;
    for (float phase : { 0.0f, 0.9f, 2.5f, 777.0f })
    {
        m.phase = phase;
        // The radius may vary with the phase, but by no more than about 2 percent of 41.04. The
        // large phase 777 checks that this does not grow as time passes.
        EXPECT_NEAR (m.bodyRadius(), 41.04f, 0.83f);
    }
    EXPECT_FLOAT_EQ (m.bodyCentre().x, 251.0f);
    EXPECT_NEAR (m.bodyCentre().y, 66.88f, 1e-4f);
    m.level = 1.0f;
    // At phase 0 the tolerance is tight, so this isolates the level's share: a full level enlarges
    // the body by 14 percent, to about 46.79.
    m.phase = 0.0f;
    EXPECT_NEAR (m.bodyRadius(), 41.04f * 1.14f, 1e-3f);
}

TEST (EditorMascot, DripsAreSeededSpreadAndFallOneStepPerTickUnlessFrozen)
{
    MeltMascot a, b;
    ASSERT_EQ (a.drips.size(), 7);
    for (int i = 0; i < 7; ++i)
    {
        const auto& d = a.drips.getReference (i);
        // Two separate mascots must agree exactly, which holds only if the spread comes from a
        // fixed seed.
        EXPECT_EQ (d.x, b.drips.getReference (i).x);
        // The drips sit about 0.127 apart, from 0.12 to 0.88 of the range, each shifted by at most
        // 0.03.
        EXPECT_NEAR (d.x, (float) i * 0.76f / 6.0f + 0.12f, 0.03f);
        EXPECT_GE (d.length, 10.0f);
        EXPECT_LE (d.length, 36.0f);
        EXPECT_GE (d.speed, 0.5f);
        EXPECT_LE (d.speed, 1.5f);
        EXPECT_GE (d.offset, 0.0f);
        EXPECT_LE (d.offset, 60.0f);
    }
    // Both start as true, so the checks below pass only if the call really sets them to false.
    bool clicksOnSelf = true, clicksOnChildren = true;
    a.getInterceptsMouseClicks (clicksOnSelf, clicksOnChildren);
    EXPECT_FALSE (clicksOnSelf);
    EXPECT_FALSE (clicksOnChildren);

    // Painting, however often, moves nothing: a host that repaints more shows the same fall.
    const auto before = a.drips;
    for (int i = 0; i < 5; ++i)
        render (a, 502, 152);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (a.drips.getReference (i).offset, before.getReference (i).offset);

    a.advanceDrops();
    for (int i = 0; i < 7; ++i)
    {
        const auto& d0 = before.getReference (i);
        // The step grows with blur and with the drop's own speed: at blur 0.4 and speed 1 a drop
        // falls 2.4 per tick.
        const float expected = d0.offset + (4.5f * a.blur + 0.6f) * d0.speed;
        EXPECT_FLOAT_EQ (a.drips.getReference (i).offset, expected > 110.0f ? 0.0f : expected);
    }

    a.frozen = true;
    // A copy rather than a reference, as the offsets after the tick are compared with those before
    // it.
    const auto held = a.drips;
    a.advanceDrops();
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (a.drips.getReference (i).offset, held.getReference (i).offset);

    // Past 110 a drop restarts at the tip.
    a.frozen = false;
    // Even the smallest step, 0.6 times the lowest speed 0.5, brings this to 110.2 and so past the
    // limit, whatever the seeded speed is.
    a.drips.getReference (0).offset = 109.9f;
    a.advanceDrops();
    EXPECT_EQ (a.drips.getReference (0).offset, 0.0f);
}

TEST (EditorMascot, DrawsNothingOutsideTheAreaTheTimerRepaints)
{
    // Anything drawn outside paintedArea() would be left behind on screen as a trail.
    struct Case { float amount, blur, wash, drift, level; bool frozen; };
    const Case cases[] = {
        { 0.5f, 0.4f, 0.3f, 0.2f, 0.0f, false }, // the defaults
        { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, false }, // everything at its largest
        { 1.0f, 1.0f, 0.0f, 1.0f, 1.0f, false }, // widest satellites, no halo
        { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, true },  // frost strokes and sparkles
        { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, false },
    };
    const auto ground = juce::Colours::black;

    for (const auto& c : cases)
        for (float phase : { 0.0f, 1.3f, 2.9f, 4.4f, 6.1f, 97.0f })
        {
            // A new mascot for each combination, so the drops start from the same seeded places
            // and a failure does not depend on the cases before it.
            MeltMascot m;
            m.amount = c.amount;
            m.blur = c.blur;
            m.wash = c.wash;
            m.drift = c.drift;
            m.level = c.level;
            m.frozen = c.frozen;
            m.phase = phase;
            // At full blur and speed 1 this is a fall of 204, more than one whole run to 110. A
            // frozen mascot ignores the ticks, so its drops stay at their seeded places.
            for (int i = 0; i < 40; ++i) // drops at many heights
                m.advanceDrops();

            const auto image = render (m, 502, 152, ground);
            // Asked for after render, which sets the size that the area depends on.
            const auto area = m.paintedArea();
            int outside = 0;
            // Each pixel is compared exactly with the ground, so the faint edge of a halo or a
            // blended outline counts as well. The count is reported with the inputs and the area
            // to show which part spilled over.
            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                    if (! area.contains (x, y) && image.getPixelAt (x, y) != ground)
                        ++outside;
            EXPECT_EQ (outside, 0) << "amount " << c.amount << ", wash " << c.wash << ", frozen " << c.frozen
                                   << ", phase " << phase << ", area " << area.toString();
        }

    // At the default settings that is well under half the mascot's width.
    MeltMascot m;
    m.setSize (502, 152);
    EXPECT_LT (m.paintedArea().getWidth(), 251);
}

TEST (EditorMascot, PaintsItsBodyInThePitchHueAndFrostsWhenFrozen)
{
    MeltMascot m;
    // Takes away the halo and the satellites, so that only the body's own colours reach the
    // sampled pixels.
    m.wash = 0.0f;
    m.amount = 0.0f;
    const auto ground = juce::Colours::black;

    // Just below the body's centre, between the eyes and the mouth, the fill's own colour shows.
    auto sample = [&] {
        // The lambda holds m by reference and therefore draws whatever pitch was set just before
        // the call.
        auto image = render (m, 502, 152, ground);
        const auto c = m.bodyCentre();
        return image.getPixelAt ((int) c.x - 12, (int) (c.y + 0.1f * m.bodyRadius()));
    };

    m.pitch = 0.0f;
    const auto violet = sample();
    m.pitch = 1.0f;
    const auto orange = sample();
    // The distance is taken around the hue circle, so a hue of 0.98 would be 0.22 from 0.76 and
    // one of 0.02 would be 0.26 away.
    EXPECT_LT (hueDistance (violet.getHue(), 0.76f), 0.06f) << violet.toDisplayString (false);
    EXPECT_LT (hueDistance (orange.getHue(), 0.12f), 0.06f) << orange.toDisplayString (false);

    // Frozen: the outline gains a white-blue frost band at the body's right edge.
    auto edgeBrightness = [&] (bool frozen) {
        m.frozen = frozen;
        m.pitch = 0.0f;
        auto image = render (m, 502, 152, ground);
        const auto c = m.bodyCentre();
        float best = 0.0f;
        // The frost band is thin and the edge falls between pixels, so nine pixels across it are
        // searched for the best one.
        for (int dx = -4; dx <= 4; ++dx)
        {
            const auto p = image.getPixelAt ((int) (c.x + m.bodyRadius()) + dx, (int) c.y);
            // Brightness times the missing saturation is the smallest of the three colour
            // channels: white scores 1, while black and a fully saturated violet score 0. Only a
            // pale, bright pixel passes 0.6.
            best = std::max (best, p.getBrightness() * (1.0f - p.getSaturation()));
        }
        return best;
    };
    EXPECT_GT (edgeBrightness (true), 0.6f);
    EXPECT_LT (edgeBrightness (false), 0.4f);

    // Without wash there is no halo: the ground right of the body stays untouched.
    m.frozen = false;
    auto image = render (m, 502, 152, ground);
    const auto c = m.bodyCentre();
    // 1.6 radii from the centre is well clear of the body, so with wash at 0 the pixel must equal
    // the ground exactly, and with full wash any change from it proves the halo.
    EXPECT_EQ (image.getPixelAt ((int) (c.x + 1.6f * m.bodyRadius()), (int) c.y), ground);
    m.wash = 1.0f;
    image = render (m, 502, 152, ground);
    EXPECT_NE (image.getPixelAt ((int) (c.x + 1.6f * m.bodyRadius()), (int) c.y), ground);
}
