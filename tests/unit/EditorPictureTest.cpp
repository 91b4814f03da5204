// The whole window rendered to images, as it looks in its main states. The images are written
// to $QUORL_EDITOR_PICTURES when set (for looking at); the checks are on pixel facts that catch
// real faults, not on whole-image equality.

#include <gtest/gtest.h>

#include "tests/unit/ColourDistance.h"
#include "tests/unit/EditorTestSupport.h"

#include "editor/Palette.h"
#include "params/ParameterTable.h"

#include <cmath>

using EditorTest::EditorFixture;

namespace
{
    juce::Image snapshot (QuorlAudioProcessorEditor& e, const juce::String& name)
    {
        e.timerCallback();
        auto image = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);

        if (auto* folder = std::getenv ("QUORL_EDITOR_PICTURES"))
        {
            juce::File dir (folder);
            dir.createDirectory();
            auto file = dir.getChildFile (name + ".png");
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat().writeImageToStream (image, out);
        }
        return image;
    }

    using EditorTest::distance;
    using EditorTest::hueDistance;

    // Where a point of the design lands in the window at its current scale.
    juce::Point<int> at (QuorlAudioProcessorEditor& e, float x, float y)
    {
        return { (int) std::floor (x * e.getScale()), (int) std::floor (y * e.getScale()) };
    }

    juce::Colour pixel (const juce::Image& image, juce::Point<int> p) { return image.getPixelAt (p.x, p.y); }

    // The brightest pixel of a region, by brightness.
    float brightestIn (const juce::Image& image, juce::Rectangle<int> area)
    {
        float best = 0.0f;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                best = std::max (best, image.getPixelAt (x, y).getBrightness());
        return best;
    }
}

TEST (EditorPicture, DefaultWindowAtBothEndsOfTheScale)
{
    for (float s : { 1.0f, 0.6f })
    {
        SCOPED_TRACE (s);
        EditorFixture f;
        auto& e = f.openAt (s);
        const auto image = snapshot (e, s == 1.0f ? "editor-default-1.0" : "editor-default-0.6");
        ASSERT_EQ (image.getWidth(), s == 1.0f ? 558 : 335);
        ASSERT_EQ (image.getHeight(), s == 1.0f ? 502 : 301);

        // The backdrop runs from 0xff1a1722 at the top to 0xff100e16 at the bottom, at any scale.
        // (The faint speckles move a pixel by a few levels at most.)
        const juce::Colour top (0xff1a1722), bottom (0xff100e16);
        for (int x : { 1, image.getWidth() - 24 }) // clear of the corner resizer
        {
            EXPECT_LT (distance (image.getPixelAt (x, 0), top), 12.0f) << x;
            EXPECT_LT (distance (image.getPixelAt (x, image.getHeight() - 1), bottom), 12.0f) << x;
        }
        const auto middle = image.getPixelAt (4, image.getHeight() / 2);
        EXPECT_LT (distance (middle, top.interpolatedWith (bottom, 0.5f)), 12.0f);

        // The footer plate: translucent panel over the backdrop, inside (14, 400, 530, 88).
        const auto plate = pixel (image, at (e, 100.0f, 480.0f));
        const auto backdropThere = top.interpolatedWith (bottom, 480.0f / 502.0f);
        EXPECT_LT (distance (plate, backdropThere.overlaidWith (Palette::panel.withAlpha (0.72f))), 12.0f);

        // The main panel's violet rim along its left edge (x = 14 + 0.75 ... 14 + 2.25).
        const auto rim = pixel (image, at (e, 15.5f, 200.0f));
        EXPECT_GT (rim.getBlue(), rim.getGreen() + 20) << rim.toDisplayString (false);

        // The mascot in its pitch-0 violet at the body's centre-left.
        const auto body = pixel (image, at (e, 14.0f + 14.0f + 251.0f - 12.0f, 58.0f + 32.0f + 71.0f));
        EXPECT_LT (hueDistance (body.getHue(), 0.76f), 0.06f) << body.toDisplayString (false);
        EXPECT_GT (body.getSaturation(), 0.3f);
    }
}

TEST (EditorPicture, BypassDimsTheWholePanelToFortyFivePercent)
{
    EditorFixture f;
    auto& e = f.open();
    const auto normal = snapshot (e, "editor-default-again");

    f.set (ParameterTable::bypass, 1.0f);
    const auto dimmed = snapshot (e, "editor-bypass-1.0");
    e.getMainPanel().setVisible (false);
    const auto without = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
    e.getMainPanel().setVisible (true);

    // On the QUORL knob's arc, the panel's frame and the mascot: the dimmed pixel lies 45 % of
    // the way from what is behind the panel to the undimmed pixel.
    const juce::Point<int> spots[] = { { 60, 280 }, { 15, 200 }, { 14 + 14 + 239, 58 + 32 + 71 } };
    for (auto p : spots)
    {
        SCOPED_TRACE (p.toString());
        const auto n = normal.getPixelAt (p.x, p.y), d = dimmed.getPixelAt (p.x, p.y), b = without.getPixelAt (p.x, p.y);
        ASSERT_GT (distance (n, b), 60.0f); // something bright is drawn there
        const auto expected = b.interpolatedWith (n, 0.45f);
        EXPECT_LT (distance (d, expected), 4.0f) << d.toDisplayString (false) << " vs " << expected.toDisplayString (false);
    }

    // The footer is not dimmed: the bypass pill glows amber.
    const auto amber = dimmed.getPixelAt (450, 444);
    EXPECT_LT (distance (amber, juce::Colour (0xfff4e03a)), 80.0f) << amber.toDisplayString (false);
}

TEST (EditorPicture, FreezeFrostsTheMascotAndPitchTurnsItsHue)
{
    EditorFixture f;
    auto& e = f.open();
    const float cx = 14.0f + 14.0f + 251.0f, cy = 58.0f + 32.0f + 66.88f;

    // The frost band around the outline: whitish pixels at the body's right edge.
    auto edgeWhiteness = [&] (const juce::Image& image) {
        float best = 0.0f;
        const float R = e.getMascot().bodyRadius();
        for (int dx = -5; dx <= 5; ++dx)
        {
            const auto p = image.getPixelAt ((int) (cx + R) + dx, (int) cy);
            best = std::max (best, p.getBrightness() * (1.0f - p.getSaturation()));
        }
        return best;
    };
    const auto plain = snapshot (e, "editor-plain-for-freeze");
    EXPECT_LT (edgeWhiteness (plain), 0.45f);

    f.set (ParameterTable::freeze, 1.0f);
    const auto frozen = snapshot (e, "editor-freeze-1.0");
    EXPECT_GT (edgeWhiteness (frozen), 0.6f);
    EXPECT_EQ (e.getValueLabel (ParameterTable::freeze)->getText(), "ON");

    f.set (ParameterTable::freeze, 0.0f);
    f.set (ParameterTable::pitch, 1.0f);
    const auto orange = snapshot (e, "editor-pitch-1.0");
    const auto body = orange.getPixelAt ((int) cx - 12, (int) (cy + 4));
    EXPECT_LT (hueDistance (body.getHue(), 0.12f), 0.06f) << body.toDisplayString (false);
}

TEST (EditorPicture, AnEditedUserPresetDimsTheNameOnThePill)
{
    for (float s : { 1.0f, 0.6f })
    {
        SCOPED_TRACE (s);
        EditorFixture f;
        auto& e = f.openAt (s);
        e.getPresetBar().handleSaveDialogResult (1, "Velvet Fog");
        const auto clean = snapshot (e, s == 1.0f ? "editor-user-preset-1.0" : "editor-user-preset-0.6");

        f.set (ParameterTable::blur, 0.9f);
        const auto edited = snapshot (e, s == 1.0f ? "editor-user-preset-edited-1.0" : "editor-user-preset-edited-0.6");
        EXPECT_EQ (e.getPresetPill().displayName, "VELVET FOG");

        // The name's brightest pixels drop to about 72 % of the way from the pill's fill.
        const auto textArea = juce::Rectangle<float> (174.0f + 40.0f, 16.0f + 4.0f, 130.0f, 16.0f)
                                  .transformedBy (juce::AffineTransform::scale (e.getScale()))
                                  .getSmallestIntegerContainer();
        const float full = brightestIn (clean, textArea);
        const float dim = brightestIn (edited, textArea);
        const float fill = Palette::panel.getBrightness();
        EXPECT_GT (full, 0.8f);
        EXPECT_NEAR ((dim - fill) / (full - fill), 0.72f, 0.08f);
    }
}
