#pragma once

#include "tools/render/RenderOptions.h"

// Renders through the plug-in: one file (or the demo) into one output, or, given an output
// folder, a batch of files into it, several at once. Returns the process exit code; messages go
// to standard error, the closing line (the speed, or how many files a batch rendered) to
// standard output.
int runRender (const RenderOptions& options);
