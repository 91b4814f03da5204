#pragma once

#include "tools/render/RenderOptions.h"

// --list-params and --list-presets: what a user needs to drive the tool, printed to standard
// output without loading the plug-in. Returns the process exit code.
int runListings (const RenderOptions& options);

// The file of the preset --list-presets shows under that name: the name itself, or the name as
// the list prints it, with its control characters escaped. A non-existent file when none.
juce::File presetListedAs (const juce::String& name);

// Puts the factory presets in place, as the plug-in does when its window opens (a render may well
// come before that), and makes the user's preset folder. What keeps either from being listed,
// each naming the path at fault and the system's reason, control characters escaped; empty when
// nothing does.
juce::StringArray preparePresetFolders();
