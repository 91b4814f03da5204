#pragma once

// The names in Quorl's state tree, shared by the host state and the preset files. Stored
// sessions and preset files depend on them, so they never change.
namespace StateKeys
{
    // The tree's type: root tag of the host state and of every preset file.
    inline constexpr const char* stateType = "QuorlState";

    // One child per parameter, with its identifier and its value in the parameter's own units.
    inline constexpr const char* parameterType = "PARAM";
    inline constexpr const char* parameterId = "id";
    inline constexpr const char* parameterValue = "value";

    // Root properties: the current preset (Init at first) and the window's scale.
    inline constexpr const char* presetName = "presetName";
    inline constexpr const char* presetIsFactory = "presetIsFactory";
    inline constexpr const char* uiScale = "uiScale";

    // The range of the window's scale: what the window can be resized to, what a restored state
    // is held within and what the render tool's --scale takes. In double so the tool compares
    // typed values with the decimal the user sees; the window uses the nearest floats.
    inline constexpr double minUiScale = 0.6, maxUiScale = 1.3;
}
