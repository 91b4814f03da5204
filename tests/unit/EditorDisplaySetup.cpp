// The editor tests open real windows (dialogs, menus). Prepare the X server before anything
// in the process connects to it.

#include "support/WindowSystemSetup.h"

namespace
{
    const bool displayPrepared = [] {
        WindowSystemSetup::prepareDisplay();
        return true;
    }();
}
