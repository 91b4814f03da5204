#pragma once

#include "tools/render/RenderOptions.h"

// --screenshot: opens the plug-in's window through VST3 hosting, lets it run for a moment and
// saves what the window shows as a PNG. Returns the process exit code; messages go to standard
// error.
int runScreenshot (const RenderOptions& options);
