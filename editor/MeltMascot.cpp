/*
 * Draws an animated blob figure whose shape, colours and extras follow a set of levels and a
 * running phase. The painting code works everything out afresh from bodyCentre() and bodyRadius(),
 * so the layers stay aligned as the blob breathes. paint() stacks them back to front: halo,
 * satellites, drips, body, frost when frozen, gloss, face. The drips alone carry state from frame
 * to frame, seeded in the constructor and moved by advanceDrops(); painting leaves them untouched,
 * so an extra repaint does not speed them up.
 */
#include "editor/MeltMascot.h"

#include "editor/Palette.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr float twoPi = juce::MathConstants<float>::twoPi;
    constexpr float pi = juce::MathConstants<float>::pi;
}

MeltMascot::MeltMascot()
{
    // A fixed seed: every new window starts with the same drips.
    juce::Random random (424242);
    // The draws come in a fixed order, so swapping or adding one changes the look of the drips
    // after it.
    for (int i = 0; i < 7; ++i)
    {
        Drip d;
        // A fraction of the body's width: seven even steps from 0.12 to 0.88, shifted by up to
        // 0.03 either way, so a drip stays between 0.09 and 0.91 and under the body.
        d.x = (random.nextFloat() - 0.5f) * 0.06f + ((float) i * 0.76f / 6.0f + 0.12f);
        d.length = random.nextFloat() * 26.0f + 10.0f;
        d.speed = random.nextFloat() + 0.5f;
        d.offset = random.nextFloat() * 60.0f;
        drips.add (d);
    }

    setInterceptsMouseClicks (false, false);
}

// Traces a circle in 72 straight steps with two ripples running round it in opposite directions.
// The ripples have whole numbers of waves (3 and 5), so the last point meets the first without a
// step. Sag stretches the lower half alone, where the sine is positive because y grows downwards:
// with blur 1 and sag 1 the bottom hangs at 1.45 times its radius.
juce::Path MeltMascot::makeBlobPath (float cx, float cy, float radius, float t, float sag) const
{
    const float sagK = (0.35f * blur + 0.1f) * sag;
    const float wob = frozen ? 0.25f : 1.0f;

    juce::Path p;
    for (int i = 0; i <= 72; ++i)
    {
        const float theta = (float) i * twoPi / 72.0f;
        const float r = radius * (1.0f + 0.05f * wob * std::sin (3.0f * theta + 1.6f * t)
                                  + 0.03f * wob * (drift + 1.0f) * std::sin (5.0f * theta - 2.3f * t));
        const float x = cx + r * std::cos (theta);
        const float y = cy + r * std::sin (theta) * (1.0f + sagK * std::max (std::sin (theta), 0.0f));
        if (i == 0)
            p.startNewSubPath (x, y);
        else
            p.lineTo (x, y);
    }
    p.closeSubPath();
    return p;
}

float MeltMascot::bodyRadius() const
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    // Level swells the body by up to 14% at 1, and the breathing adds 2% either way, or 0.4% when
    // frozen. In a 200 x 200 component, level 1 gives about 61.6 at mid-breath.
    return std::min (w, h) * 0.27f * (1.0f + 0.14f * level + 0.02f * std::sin (1.7f * phase) * (frozen ? 0.2f : 1.0f));
}

juce::Point<float> MeltMascot::bodyCentre() const
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    return { w / 2.0f, h / 2.0f - 0.06f * h };
}

juce::Colour MeltMascot::mainColour() const
{
    // The hue is a turn of the colour wheel, so it wraps: pitch 0 gives 0.76, pitch 1 gives 1.11
    // and so 0.11.
    const float hue = std::fmod (pitch * 0.35f + 0.76f, 1.0f);
    return juce::Colour::fromHSV (hue, 0.62f, 0.95f, 1.0f);
}

juce::Colour MeltMascot::shadeColour() const
{
    const float hue = std::fmod (pitch * 0.35f + 0.76f, 1.0f);
    // The shift needs a wrap of its own: pitch 0.6 gives 0.97, then 1.05, which becomes 0.05.
    return juce::Colour::fromHSV (std::fmod (hue + 0.08f, 1.0f), 0.72f, 0.65f, 1.0f);
}

int MeltMascot::satelliteCount() const
{
    // Rounds to the nearest whole number: amount 0.5 gives 3, amount 1 gives 5, and below 0.1
    // there are none.
    return (int) (amount * 5.0f + 0.5f);
}

juce::Rectangle<int> MeltMascot::paintedArea() const
{
    // Reach from the centre, in body radii: the outermost halo ring (1 + 1.4 wash + 0.03), the
    // satellites (orbit 0.75 plus radius 0.97) and the rippled body (1.11). The units added
    // cover the frost's 7-unit stroke, the sparkles, the drips' width and the antialiasing.
    const auto centre = bodyCentre();
    const float R = bodyRadius();
    // The halo sets the reach once wash passes about 0.51; below that the satellites do. The
    // radius moves with level and phase, so an area taken before they change may be smaller than
    // the one needed after.
    const float reach = R * std::max (1.03f + 1.4f * wash, 1.75f) + 6.0f;

    // The bottom edge is the component's own, since the drops fall that far.
    return juce::Rectangle<float>::leftTopRightBottom (centre.x - reach, centre.y - reach, centre.x + reach,
                                                      (float) getHeight())
        .getSmallestIntegerContainer()
        .getIntersection (getLocalBounds());
}

void MeltMascot::advanceDrops()
{
    // Frozen drops hold where they are and fall on from there when the freeze ends.
    if (frozen)
        return;

    for (auto& d : drips)
    {
        // The step is per call, not per unit of time, so the caller's rate sets the pace. At speed
        // 1 a fall from 0 takes 184 calls with blur 0 and 22 with blur 1. The jump back to the top
        // goes unseen because paintDrips() has faded the drop out by 110.
        d.offset += (4.5f * blur + 0.6f) * d.speed;
        if (d.offset > 110.0f)
            d.offset = 0.0f;
    }
}

void MeltMascot::paint (juce::Graphics& g)
{
    const auto centre = bodyCentre();
    const float R = bodyRadius();
    const auto main = mainColour();
    const auto shade = shadeColour();

    paintHalo (g, centre, R, main);
    paintSatellites (g, centre, R, main);
    paintDrips (g, centre, R, shade);

    // Body, drawn over the drips' tops.
    const float cx = centre.x, cy = centre.y;
    // Built once and handed to paintFrost() too, so the frost follows this very outline.
    const auto body = makeBlobPath (cx, cy, R, phase, 1.0f);
    g.setGradientFill (juce::ColourGradient (main.brighter (0.2f), cx - 0.4f * R, cy - 0.7f * R,
                                             shade, cx + 0.3f * R, cy + 0.9f * R, true));
    g.fillPath (body);
    g.setColour (shade.darker (0.4f).withAlpha (0.9f));
    g.strokePath (body, juce::PathStrokeType (2.2f));
    if (frozen)
        paintFrost (g, body, centre, R);

    g.setColour (Palette::white.withAlpha (frozen ? 0.35f : 0.22f));
    g.fillEllipse (cx - 0.55f * R, cy - 0.72f * R, 0.85f * R, 0.42f * R);

    paintFace (g, centre, R);
}

void MeltMascot::paintHalo (juce::Graphics& g, juce::Point<float> centre, float R, juce::Colour main) const
{
    // Four rings, largest first, growing with wash.
    if (wash <= 0.01f)
        return;
    g.setColour (main.withAlpha (wash * 0.1f));
    // The discs overlap, so their faint alpha adds up towards the centre: at wash 1, four layers
    // of 0.1 come to about 0.34.
    for (int n = 4; n >= 1; --n)
    {
        const float q = R * (1.0f + 0.35f * wash * (float) n + 0.03f * std::sin ((float) n + phase));
        g.fillEllipse (centre.x - q, centre.y - q, 2.0f * q, 2.0f * q);
    }
}

void MeltMascot::paintSatellites (juce::Graphics& g, juce::Point<float> centre, float R, juce::Colour main) const
{
    // On squashed orbits, the outer ones smaller.
    const int count = satelliteCount();
    g.setColour (main.withAlpha (amount * 0.1f + 0.1f));
    for (int k = count; k >= 1; --k)
    {
        const float fk = (float) k;
        const float a = (0.9f * drift + 0.4f) * phase + 2.2f * fk;
        // The orbits are smaller than the body, which is painted over them later, so mostly the
        // satellites' rims show. With drift 0 the fifth reaches about 0.48 + 0.67 = 1.15 radii
        // sideways.
        const float e = R * (0.18f + 0.06f * fk) * (1.0f + 0.55f * drift * std::sin (0.9f * phase + fk));
        const float sx = centre.x + e * std::cos (a);
        const float sy = centre.y + 0.6f * e * std::sin (0.8f * a);
        g.fillPath (makeBlobPath (sx, sy, (0.92f - 0.05f * fk) * R, 1.3f * fk + phase, 0.9f));
    }
}

void MeltMascot::paintDrips (juce::Graphics& g, juce::Point<float> centre, float R, juce::Colour shade) const
{
    // They hang from just inside the lower edge, each with its drop below it.
    const float h = (float) getHeight();
    const float cx = centre.x, cy = centre.y;
    for (const auto& d : drips)
    {
        const float dx = cx - R + 2.0f * R * d.x;
        // The height of the circle's lower edge at this x, pulled in by 8% so the body covers the
        // drip's root. The clamp keeps the root real if x falls outside the circle.
        const float top = cy + 0.92f * std::sqrt (std::max (R * R - (dx - cx) * (dx - cx), 0.0f));
        const float len = (1.3f * blur + 0.4f) * d.length;
        const float hw = 3.0f * blur + 3.0f;

        juce::Path drip;
        drip.startNewSubPath (dx - hw, top - 2.0f);
        // The curve stops short of its control points: with len 20 its tip is 10 below top, while
        // the drop starts at 20, which leaves a gap between them.
        drip.cubicTo (dx - 0.7f * hw, top + 0.7f * len, dx + 0.7f * hw, top + 0.7f * len, dx + hw, top - 2.0f);
        drip.closeSubPath();
        g.setColour (shade.withAlpha (0.85f));
        g.fillPath (drip);

        const float dropY = top + len + d.offset;
        if (dropY < h - 4.0f)
        {
            const float s = 1.8f * blur + 2.2f;
            g.setColour (shade.withAlpha (juce::jlimit (0.0f, 1.0f, 1.0f - d.offset / 110.0f)));
            g.fillEllipse (dx - s / 2.0f, dropY, s, 1.4f * s);
        }
    }
}

void MeltMascot::paintFrost (juce::Graphics& g, const juce::Path& body, juce::Point<float> centre, float R) const
{
    g.setColour (Palette::white.withAlpha (0.75f));
    g.strokePath (body, juce::PathStrokeType (3.4f));
    g.setColour (Palette::frost.withAlpha (0.55f));
    g.strokePath (body, juce::PathStrokeType (7.0f));

    // Seeded afresh on every paint so the sparkles stay where they are.
    juce::Random random (99);
    g.setColour (Palette::white.withAlpha (0.8f));
    for (int i = 0; i < 14; ++i)
    {
        const float angle = random.nextFloat() * twoPi;
        // From 0.3 to 1.05 radii, so a few sparkles can sit just off the edge. They scale with R
        // and so breathe with the body.
        const float distance = (random.nextFloat() * 0.75f + 0.3f) * R;
        const float x = centre.x + distance * std::cos (angle);
        const float y = centre.y + 0.9f * distance * std::sin (angle);
        const float z = random.nextFloat() * 2.5f + 1.5f;
        g.drawLine (x - z, y, x + z, y, 1.1f);
        g.drawLine (x, y - z, x, y + z, 1.1f);
    }
}

void MeltMascot::paintFace (juce::Graphics& g, juce::Point<float> centre, float R) const
{
    // Eyes stretch with level and blur, the smile opens with the level.
    const float cx = centre.x, cy = centre.y;
    g.setColour (Palette::ink);
    const float ey = cy - 0.12f * R;
    // In pixels, not body radii. The eyes grow downwards by this much and the mouth drops by 0.4
    // of it to keep clear: level 1 and blur 1 give 8, so eyes 17 high and a mouth 3.2 lower.
    const float v = 3.0f * level + 5.0f * blur;
    if (frozen)
    {
        for (const float ex : { cx - 0.3f * R, cx + 0.3f * R })
        {
            g.drawLine (ex - 4.0f, ey - 4.0f, ex + 4.0f, ey + 4.0f, 2.2f);
            g.drawLine (ex - 4.0f, ey + 4.0f, ex + 4.0f, ey - 4.0f, 2.2f);
        }
    }
    else
    {
        g.fillEllipse (cx - 0.3f * R - 4.5f, ey - 4.5f, 9.0f, 9.0f + v);
        g.fillEllipse (cx + 0.3f * R - 4.5f, ey - 4.5f, 9.0f, 9.0f + v);
    }

    juce::Path mouth;
    // Arc angles run clockwise from the top, so 0.6 pi to 1.4 pi is the stretch around the bottom,
    // which reads as a smile.
    mouth.addCentredArc (cx, cy + 0.28f * R + 0.4f * v, 0.2f * R, (0.1f + 0.14f * level) * R, 0.0f,
                         0.6f * pi, 1.4f * pi, true);
    g.strokePath (mouth, juce::PathStrokeType (2.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
