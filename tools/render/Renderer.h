#pragma once

#include "tools/render/RenderOptions.h"

// Renders one file (or the demo) through the plug-in. Returns the process exit code; messages go
// to standard error, the closing speed line to standard output.
int runRender (const RenderOptions& options);
