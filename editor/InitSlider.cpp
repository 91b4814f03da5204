#include "editor/InitSlider.h"

void InitSlider::mouseDown (const juce::MouseEvent& e)
{
    // A menu click must neither move the knob nor open a change gesture on its parameter.
    if (e.mods.isPopupMenu())
    {
        if (onContextMenu)
            onContextMenu();
        return;
    }

    juce::Slider::mouseDown (e);
}
