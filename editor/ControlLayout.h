#pragma once

#include <juce_graphics/juce_graphics.h>

#include "params/ParameterTable.h"

#include <algorithm>
#include <array>

// Where each parameter's control sits in the window and the word above it. This is layout, not
// a fact about the parameter, so it lives with the editor; everything else about a control
// (range, switch or knob, how its value reads) comes from ParameterTable::table. Bypass has no
// entry: it is the footer's BYPASS pill.
namespace ControlLayout
{
    enum class Area { panel, footer };

    struct Place
    {
        const char* parameterId;
        const char* text;
        Area area;
    };

    // The panel's controls in grid order, five to a row (depth comes before shimmer on the
    // second row), then the footer's knobs from left to right.
    inline constexpr std::array<Place, 12> places { {
        { ParameterTable::amount,  "QUORL",   Area::panel },
        { ParameterTable::pitch,   "PITCH",   Area::panel },
        { ParameterTable::blur,    "BLUR",    Area::panel },
        { ParameterTable::wash,    "WASH",    Area::panel },
        { ParameterTable::decay,   "DECAY",   Area::panel },
        { ParameterTable::depth,   "DEPTH",   Area::panel },
        { ParameterTable::shimmer, "SHIMMER", Area::panel },
        { ParameterTable::tone,    "TONE",    Area::panel },
        { ParameterTable::drift,   "DRIFT",   Area::panel },
        { ParameterTable::freeze,  "FREEZE",  Area::panel },
        { ParameterTable::mix,     "MIX",     Area::footer },
        { ParameterTable::gain,    "OUT",     Area::footer },
    } };

    // A control's rectangle and its two labels', in its parent's base units.
    struct Cell
    {
        juce::Rectangle<int> control, name, value;
    };

    // Grid cell `index` of `count` in a panel `panelWidth` wide: rows of five from y = 188,
    // 68 apart; the cells of a row share the width. Knobs are 38 square; a switch is a 56 x 22
    // pill centred where a knob would be.
    inline Cell panelCell (int index, int count, int panelWidth, bool isSwitch)
    {
        constexpr int columns = 5, top = 188, rowPitch = 68, knobSize = 38;
        const int row = index / columns;
        const int col = index % columns;
        const int itemsInRow = std::min (count - row * columns, columns);
        const int cell = (panelWidth - 20) / itemsInRow;
        const int y = top + row * rowPitch;
        const int centreX = col * cell + 10 + cell / 2;

        Cell c;
        c.name = { col * cell + 4, y, cell + 12, 13 };
        c.control = isSwitch ? juce::Rectangle<int> (centreX - 28, y + (knobSize - 22) / 2 + 15, 56, 22)
                             : juce::Rectangle<int> (centreX - knobSize / 2, y + 15, knobSize, knobSize);
        c.value = { col * cell + 4, y + knobSize + 17, cell + 12, 12 };
        return c;
    }

    // Footer knob `index`: 48 square, 170 apart from x = 170, labels above and below.
    inline Cell footerCell (int index)
    {
        const int x = 170 + 170 * index;
        return { { x, 420, 48, 48 }, { x - 21, 408, 90, 12 }, { x - 21, 468, 90, 12 } };
    }
}
