#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The animated blob above the knobs: a picture of the current settings. Amount sets how many
// satellites orbit it, pitch its hue, blur how much it sags and drips, wash the halo, drift the
// speed and roughness of its wobble, the output level how much it swells; freeze ices it over.
// The editor's timer writes the inputs, advances the clock and lets the drops fall, once per
// tick: the animation runs on the timer's time, so a host that repaints more or less often
// shows the same motion. Painting changes nothing.
class MeltMascot : public juce::Component
{
public:
    struct Drip
    {
        float x;      // position across the body, 0 ... 1
        float length; // length factor, 10 ... 36
        float speed;  // fall speed factor, 0.5 ... 1.5
        float offset; // how far the drop has fallen below the tip, 0 ... 110
    };

    MeltMascot();
    ~MeltMascot() override = default;

    void paint (juce::Graphics& g) override;

    // Where paint can draw for the current size and inputs, in the mascot's own coordinates: a
    // strip around the body, from above the halo down to the bottom, where the drops fall. The
    // timer repaints only this (with the previous tick's), not the whole component.
    juce::Rectangle<int> paintedArea() const;

    // One tick of the drops' fall: each unfrozen drop moves down by its step and starts again
    // at its drip's tip once it has fallen past 110.
    void advanceDrops();

    // The closed outline of one blob around (cx, cy); sag stretches its lower half downwards.
    juce::Path makeBlobPath (float cx, float cy, float radius, float t, float sag) const;

    // The body's centre and radius for the current size and inputs (what paint uses).
    float bodyRadius() const;
    juce::Point<float> bodyCentre() const;
    // Main and shade colours for the current pitch.
    juce::Colour mainColour() const;
    juce::Colour shadeColour() const;
    int satelliteCount() const;

    float amount = 0.5f;
    float pitch = 0.0f;
    float blur = 0.4f;
    float wash = 0.3f;
    float drift = 0.2f;
    float level = 0.0f;
    bool frozen = false;
    float phase = 0.0f;
    juce::Array<Drip> drips;

private:
    // The layers paint draws, back to front around the body's centre and radius: the halo, the
    // satellites, the drips and their drops, then the body with the frost over it when frozen,
    // and the face.
    void paintHalo (juce::Graphics& g, juce::Point<float> centre, float R, juce::Colour main) const;
    void paintSatellites (juce::Graphics& g, juce::Point<float> centre, float R, juce::Colour main) const;
    void paintDrips (juce::Graphics& g, juce::Point<float> centre, float R, juce::Colour shade) const;
    void paintFrost (juce::Graphics& g, const juce::Path& body, juce::Point<float> centre, float R) const;
    void paintFace (juce::Graphics& g, juce::Point<float> centre, float R) const;
};
