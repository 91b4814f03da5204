// The window's layout in base units, its scaling, and the scale kept in the processor.

#include <gtest/gtest.h>

#include "tests/support/WindowSize.h"
#include "tests/unit/EditorTestSupport.h"

#include "params/ParameterTable.h"

using EditorTest::EditorFixture;

namespace
{
    // Where a child lands in the editor's own (real pixel) coordinates.
    juce::Rectangle<int> onScreen (QuorlAudioProcessorEditor& editor, juce::Component& c)
    {
        // getLocalArea goes up through the parents and applies their positions and transforms, so
        // the result includes the scale.
        return editor.getLocalArea (&c, c.getLocalBounds());
    }

    // Each edge of a child on screen within two pixels of its base-unit edge times the scale
    // (the framework rounds at each level of the hierarchy).
    void expectScaled (juce::Rectangle<int> actual, juce::Rectangle<int> base, float s)
    {
        // Edges are compared, not sizes, so an offset and a wrong size both show. At 725/558 a
        // right edge of 174 + 210 = 384 should land near 498.9.
        EXPECT_NEAR (actual.getX(), base.getX() * s, 2.0) << actual.toString();
        EXPECT_NEAR (actual.getY(), base.getY() * s, 2.0) << actual.toString();
        EXPECT_NEAR (actual.getRight(), base.getRight() * s, 2.0) << actual.toString();
        EXPECT_NEAR (actual.getBottom(), base.getBottom() * s, 2.0) << actual.toString();
    }
}

TEST (EditorLayout, FreshProcessorOpensAtTheDesignSizeWithEveryPartInPlace)
{
    EditorFixture f;
    auto& e = f.open();

    EXPECT_EQ (e.getWidth(), 558);
    EXPECT_EQ (e.getHeight(), 502);
    EXPECT_FLOAT_EQ (e.getScale(), 1.0f);

    EXPECT_EQ (e.getPresetBar().getBounds(), juce::Rectangle<int> (174, 16, 210, 24));
    EXPECT_EQ (e.getPresetPill().getBounds(), e.getPresetBar().getLocalBounds());
    EXPECT_EQ (e.getMainPanel().getBounds(), juce::Rectangle<int> (14, 58, 530, 330));
    EXPECT_EQ (e.getOnPill().getBounds(), juce::Rectangle<int> (468, 10, 50, 20));
    EXPECT_EQ (e.getMascot().getBounds(), juce::Rectangle<int> (14, 32, 502, 152));
    EXPECT_EQ (e.getFreezePill().getBounds(), juce::Rectangle<int> (441, 279, 56, 22));
    EXPECT_EQ (e.getBypassPill().getBounds(), juce::Rectangle<int> (440, 431, 84, 26));

    // The knob grid: depth sits before shimmer in the second row.
    struct Cell { const char* id; int x, y; };
    const Cell grid[] = {
        { ParameterTable::amount, 42, 203 }, { ParameterTable::pitch, 144, 203 }, { ParameterTable::blur, 246, 203 },
        { ParameterTable::wash, 348, 203 }, { ParameterTable::decay, 450, 203 }, { ParameterTable::depth, 42, 271 },
        { ParameterTable::shimmer, 144, 271 }, { ParameterTable::tone, 246, 271 }, { ParameterTable::drift, 348, 271 },
    };
    for (const auto& c : grid)
    {
        SCOPED_TRACE (c.id);
        EXPECT_EQ (e.getKnob (c.id)->getBounds(), juce::Rectangle<int> (c.x, c.y, 38, 38));
        EXPECT_EQ (e.getKnob (c.id)->getParentComponent(), &e.getMainPanel());
        EXPECT_EQ (e.getNameLabel (c.id)->getBounds(), juce::Rectangle<int> (c.x - 38, c.y - 15, 114, 13));
        EXPECT_EQ (e.getValueLabel (c.id)->getBounds(), juce::Rectangle<int> (c.x - 38, c.y + 40, 114, 12));
    }
    EXPECT_EQ (e.getNameLabel (ParameterTable::freeze)->getBounds(), juce::Rectangle<int> (412, 256, 114, 13));
    EXPECT_EQ (e.getValueLabel (ParameterTable::freeze)->getBounds(), juce::Rectangle<int> (412, 311, 114, 12));

    EXPECT_EQ (e.getKnob (ParameterTable::mix)->getBounds(), juce::Rectangle<int> (170, 420, 48, 48));
    EXPECT_EQ (e.getKnob (ParameterTable::gain)->getBounds(), juce::Rectangle<int> (340, 420, 48, 48));
    EXPECT_EQ (e.getNameLabel (ParameterTable::mix)->getBounds(), juce::Rectangle<int> (149, 408, 90, 12));
    EXPECT_EQ (e.getValueLabel (ParameterTable::gain)->getBounds(), juce::Rectangle<int> (319, 468, 90, 12));
    EXPECT_EQ (e.getKnob (ParameterTable::mix)->getParentComponent(), &e);

    ASSERT_NE (e.getResizer(), nullptr);
    EXPECT_EQ (e.getResizer()->getBounds(), juce::Rectangle<int> (542, 486, 16, 16));
    EXPECT_TRUE (e.getResizer()->isAlwaysOnTop());
    EXPECT_EQ (e.getChildComponent (e.getNumChildComponents() - 1), e.getResizer());
}

TEST (EditorLayout, ChildrenScaleAboutTheTopLeftWhileTheResizerStaysSixteenPixels)
{
    EditorFixture f;
    auto& e = f.open();
    e.setSize (725, 653);

    EXPECT_FLOAT_EQ (e.getScale(), 725.0f / 558.0f);
    expectScaled (onScreen (e, e.getPresetPill()), { 174, 16, 210, 24 }, e.getScale());
    expectScaled (onScreen (e, e.getFreezePill()), { 14 + 441, 58 + 279, 56, 22 }, e.getScale());
    expectScaled (onScreen (e, *e.getKnob (ParameterTable::gain)), { 340, 420, 48, 48 }, e.getScale());

    e.setSize (335, 301);
    EXPECT_FLOAT_EQ (e.getScale(), 335.0f / 558.0f);
    expectScaled (onScreen (e, e.getMascot()), { 14 + 14, 58 + 32, 502, 152 }, 335.0f / 558.0f);
    expectScaled (onScreen (e, e.getBypassPill()), { 440, 431, 84, 26 }, 335.0f / 558.0f);
    EXPECT_EQ (e.getResizer()->getBounds(), juce::Rectangle<int> (319, 285, 16, 16));
    EXPECT_TRUE (e.getResizer()->getTransform().isIdentity());
}

TEST (EditorLayout, TheWholeDesignFitsTheWindowCentredInWhatIsLeft)
{
    // A host may give the window any shape: the design is drawn at the largest scale at which
    // it fits (within the limits), in the middle of the room left over (on whole pixels).
    struct Case { int width, height; float scale, x, y; };
    const Case cases[] = {
        { 558, 502, 1.0f, 0, 0 }, { 335, 301, 335.0f / 558.0f, 0, 0 }, { 725, 653, 725.0f / 558.0f, 0, 0 },
        { 418, 376, 418.0f / 558.0f, 0, 0 },          // the design's shape, rounded: the width's scale
        { 700, 502, 1.0f, 71, 0 },                    // wider than the design: the height decides
        { 420, 355, 355.0f / 502.0f, 12, 0 },
        { 558, 800, 1.0f, 0, 149 },                   // taller: the width decides
        { 900, 300, 0.6f, 282, 0 },                   // below the smallest scale: cut at the bottom
        { 200, 900, 0.6f, 0, 299 },
        { 900, 900, 1.3f, 87, 123 },
    };

    EditorFixture f;
    auto& e = f.open();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        e.setBounds (0, 0, c.width, c.height); // a host forcing a size, bypassing the constrainer
        EXPECT_FLOAT_EQ (e.getScale(), c.scale);
        EXPECT_FLOAT_EQ (f.processor->uiScale.load(), c.scale);
        EXPECT_NEAR (e.getDesignOrigin().x, c.x, 1.0e-3f);
        EXPECT_NEAR (e.getDesignOrigin().y, c.y, 1.0e-3f);
        const auto pill = onScreen (e, e.getBypassPill()).toFloat();
        EXPECT_NEAR (pill.getX(), c.x + 440 * c.scale, 1.0f);
        EXPECT_NEAR (pill.getBottom(), c.y + (431 + 26) * c.scale, 1.0f);
        EXPECT_EQ (e.getResizer()->getBounds(), juce::Rectangle<int> (c.width - 16, c.height - 16, 16, 16));
    }
}

TEST (EditorLayout, StoredScaleSizesTheNextWindowAndRoundTripsThroughTheProcessor)
{
    struct Case { float stored; int width, height; float after; };
    const Case cases[] = {
        { 1.0f, 558, 502, 1.0f },
        { 1.3f, 725, 653, 725.0f / 558.0f },
        { 0.6f, 335, 301, 335.0f / 558.0f },
        { 0.75f, 418, 376, 418.0f / 558.0f }, // 418.5 rounds to even; the new scale comes from the width
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        EditorFixture f;
        auto& e = f.openAt (c.stored);
        EXPECT_EQ (e.getWidth(), c.width);
        EXPECT_EQ (e.getHeight(), c.height);
        EXPECT_FLOAT_EQ (f.processor->uiScale.load(), c.after);

        // Resize, close, reopen: the new window comes back at the size the old one had.
        e.setSize (446, 401);
        const float kept = f.processor->uiScale.load();
        EXPECT_FLOAT_EQ (kept, 446.0f / 558.0f);
        f.close();
        auto& again = f.open();
        EXPECT_EQ (again.getWidth(), 446);
        EXPECT_EQ (again.getHeight(), 401);
    }
}

TEST (EditorLayout, CornerResizingKeepsTheRatioAndTheLimits)
{
    EditorFixture f;
    auto& e = f.open();
    auto* constrainer = e.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_TRUE (e.isResizable());
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 558.0 / 502.0);
    EXPECT_EQ (constrainer->getMinimumWidth(), 335);
    EXPECT_EQ (constrainer->getMinimumHeight(), 301);
    EXPECT_EQ (constrainer->getMaximumWidth(), 725);
    EXPECT_EQ (constrainer->getMaximumHeight(), 653);

    for (auto wanted : { juce::Rectangle<int> (0, 0, 2000, 400), juce::Rectangle<int> (0, 0, 100, 100),
                         juce::Rectangle<int> (0, 0, 640, 700) })
    {
        e.setBoundsConstrained (wanted);
        SCOPED_TRACE (e.getBounds().toString());
        TestSupport::expectWithinWindowLimits (e.getBounds());
    }
}
TEST (EditorLayout, UnderAnLv2HostTheWindowTakesTheSizeTheHostGivesAndTheCornerKeepsTheShape)
{
    // JUCE's LV2 client puts the window into the host's size through the window's limits, and
    // an LV2 host cannot be told a shape: any size from the smallest up is taken as it is.
    EditorFixture f;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
    f.processor = std::make_unique<QuorlAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    auto& e = f.open();

    struct Case { int width, height, takenWidth, takenHeight; };
    const Case cases[] = { { 450, 375, 450, 375 }, { 800, 675, 800, 675 }, { 200, 200, 335, 301 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        e.setBoundsConstrained ({ 0, 0, c.width, c.height });
        EXPECT_EQ (e.getWidth(), c.takenWidth);
        EXPECT_EQ (e.getHeight(), c.takenHeight);
    }

    // Dragged by its corner, the window keeps the design's shape and limits.
    juce::Component* corner = e.getResizer();
    ASSERT_NE (corner, nullptr);
    e.setBounds (0, 0, 558, 502);
    const auto grip = corner->getLocalBounds().getCentre().toFloat();
    auto event = [&] (juce::Point<float> at, bool dragged) {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 corner, corner, now, grip, now, 1, dragged);
    };
    corner->mouseDown (event (grip, false));
    auto drag = [&] (juce::Point<float> by) { corner->mouseDrag (event (grip + by, true)); };
    drag ({ -150.0f, -20.0f });
    EXPECT_NEAR ((double) e.getWidth() / e.getHeight(), 558.0 / 502.0, 0.01) << e.getBounds().toString();
    EXPECT_GE (e.getWidth(), 335);
    drag ({ 600.0f, 600.0f });
    EXPECT_EQ (e.getWidth(), 725);
    EXPECT_NEAR (e.getHeight(), 653, 1);   // the ratio, rounded
}
