#pragma once

#include "tools/render/RenderOptions.h"

// --list-params and --list-presets: what a user needs to drive the tool, printed to standard
// output without loading the plug-in. Returns the process exit code.
int runListings (const RenderOptions& options);
